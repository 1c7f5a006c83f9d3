// The C interface at several thread counts: the same stream bytes and the
// same progress reports as one thread, through a writer and through caller
// buffers, plain and tar-aware; restoring at every count, pulled and pushed;
// failures of the caller's writer and reader, damaged streams and contexts
// freed in the middle of a stream, with every thread stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "threaded_runs.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

// Compares the work of several threads with a run of one thread, which is the reference for bytes,
// progress lines and status. compressAt and compressIntoBuffersAt make streams, decompressFromAt
// and decompressPushedAt restore them, and each creates and frees its own context, so runs share
// nothing but their input. Captured is the opaque pointer behind both the writer and the progress
// callback, and Reader feeds the pulling calls and can fail at a chosen offset. The failure tests
// drive contexts directly, because they reuse one after an error or free it before its stream is
// over.
const unsigned COMPARED_COUNTS[] = {2, 3, 8, 0};  // 0: every processor

struct Captured {
    std::string bytes;
    // Progress reports as text, in the order they came. The library reports
    // one at a time, so the test takes no lock: the thread sanitizer sees to it.
    std::vector<std::string> progress;
    int writes = 0;
    int failOnWrite = -1;  // the writer fails on this call (counted from 0)
    // The writer also fails on the call that would bring what it holds to
    // this many bytes (the last call of a stream of that length, whichever
    // it is: how restored blocks are grouped into calls depends on timing).
    size_t failReaching = SIZE_MAX;
    int failedOn = -1;  // the call it failed on
};

int captureBytes(void* opaque, const void* data, size_t size) {
    Captured* captured = static_cast<Captured*>(opaque);
    const int call = captured->writes++;
    if (call == captured->failOnWrite || captured->bytes.size() + size >= captured->failReaching) {
        captured->failedOn = call;
        return 1;
    }
    captured->bytes.append(static_cast<const char*>(data), size);
    return 0;
}

void captureProgress(void* opaque, const vesk_progress* p) {
    Captured* captured = static_cast<Captured*>(opaque);
    std::string line =
        std::to_string(p->stage) + " " + std::to_string(p->block) + "/" + std::to_string(p->blocks);
    // The member may be null, and appending a null char pointer to a string is undefined, hence
    // the test first.
    if (p->member != nullptr) line += std::string(" ") + p->member;
    captured->progress.push_back(line);
}

struct Reader {
    const std::string* bytes;
    size_t at = 0;
    size_t piece = 7777;
    // With SIZE_MAX the check in readPieces cannot be met, so a default Reader does not fail.
    size_t failAt = SIZE_MAX;  // the read that would pass this offset fails
};

// Returns the count of bytes copied, 0 once the data is used up and -1 for a failure; a failing
// read copies nothing and leaves the offset where it was.
long readPieces(void* opaque, void* into, size_t size) {
    Reader* reader = static_cast<Reader*>(opaque);
    // The smallest of the request, the piece size and what is left. With the default piece, a
    // request of 10000 at the start gets 7777, so the library has to cope with short reads.
    size_t take = std::min({size, reader->piece, reader->bytes->size() - reader->at});
    // Reading exactly up to failAt still succeeds. With failAt 20 and the offset at 13, a request
    // for 7 bytes passes and one for 8 fails.
    if (reader->at + take > reader->failAt) return -1;
    std::memcpy(into, reader->bytes->data() + reader->at, take);
    reader->at += take;
    return static_cast<long>(take);
}

// Through a writer, the input given in pieces of 30000 bytes.
Captured compressAt(unsigned threads, const std::string& input, unsigned options, uint32_t blockSize) {
    Captured captured;
    vesk_cctx* ctx = vesk_cctx_create();
    EXPECT_EQ(vesk_cctx_set_threads(ctx, threads), VESK_OK);
    EXPECT_EQ(vesk_cctx_set_writer(ctx, captureBytes, &captured), VESK_OK);
    EXPECT_EQ(vesk_cctx_set_progress(ctx, captureProgress, &captured), VESK_OK);
    EXPECT_EQ(vesk_compress_begin(ctx, input.size(), options, blockSize), VESK_OK);
    // An input of 400000 bytes goes in as 13 pieces of 30000 and one of 10000. An empty input
    // makes no write call at all, only begin and finish.
    for (size_t at = 0; at < input.size(); at += 30000) {
        size_t size = std::min<size_t>(30000, input.size() - at);
        EXPECT_EQ(vesk_compress_write(ctx, input.data() + at, size), VESK_OK);
    }
    EXPECT_EQ(vesk_compress_finish(ctx), VESK_OK);
    EXPECT_EQ(vesk_compressed_size(ctx), captured.bytes.size());
    // The context holds the address of the local Captured, so it is freed before that object is
    // returned.
    vesk_cctx_free(ctx);
    return captured;
}

// Through caller buffers: 20000 bytes of input at a time, 3000 of output.
std::string compressIntoBuffersAt(unsigned threads, const std::string& input, unsigned options,
                                  uint32_t blockSize) {
    vesk_cctx* ctx = vesk_cctx_create();
    EXPECT_EQ(vesk_cctx_set_threads(ctx, threads), VESK_OK);
    EXPECT_EQ(vesk_compress_begin(ctx, input.size(), options, blockSize), VESK_OK);
    std::string out;
    char buffer[3000];
    size_t at = 0;
    // The bound on calls turns a library that stops making progress into a failed comparison
    // instead of a hung test.
    for (int calls = 0; calls < 10000000; ++calls) {
        size_t give = std::min<size_t>(20000, input.size() - at), used = 0, written = 0;
        // The last argument says that the input ends with this piece. It becomes true once 20000
        // bytes or fewer remain, and stays true on the calls that only drain output.
        int status = vesk_compress_stream(ctx, input.data() + at, give, &used, buffer, sizeof buffer,
                                          &written, at + give == input.size());
        // The library may take less than it was given; advancing by what was used offers the rest
        // again on the next call.
        at += used;
        out.append(buffer, written);
        // Has to come before the check for VESK_OK, because the end of the stream is a status of
        // its own and would count as a failure there.
        if (status == VESK_STREAM_END) break;
        EXPECT_EQ(status, VESK_OK);
        if (status != VESK_OK) break;
    }
    vesk_cctx_free(ctx);
    return out;
}

// Pulled through a reader; the status of vesk_decompress_from.
int decompressFromAt(unsigned threads, const std::string& packed, Captured* restored,
                     Reader reader = Reader{}) {
    vesk_dctx* ctx = vesk_dctx_create();
    EXPECT_EQ(vesk_dctx_set_threads(ctx, threads), VESK_OK);
    EXPECT_EQ(vesk_dctx_set_writer(ctx, captureBytes, restored), VESK_OK);
    EXPECT_EQ(vesk_dctx_set_progress(ctx, captureProgress, restored), VESK_OK);
    // The reader is passed by value and gets its data here, so callers set only the failure offset
    // and can use the same Reader for another run.
    reader.bytes = &packed;
    int status = vesk_decompress_from(ctx, readPieces, &reader);
    vesk_dctx_free(ctx);
    return status;
}

// Pushed in pieces of 10000 bytes into output buffers of 5000; the last
// status: VESK_STREAM_END when the stream was whole.
int decompressPushedAt(unsigned threads, const std::string& packed, std::string* restored) {
    vesk_dctx* ctx = vesk_dctx_create();
    EXPECT_EQ(vesk_dctx_set_threads(ctx, threads), VESK_OK);
    char buffer[5000];
    size_t at = 0;
    int status = VESK_OK;
    for (int calls = 0; calls < 10000000; ++calls) {
        size_t give = std::min<size_t>(10000, packed.size() - at), used = 0, written = 0;
        status = vesk_decompress_stream(ctx, packed.data() + at, give, &used, buffer, sizeof buffer, &written,
                                        at + give == packed.size());
        at += used;
        restored->append(buffer, written);
        // Leaves on the end of the stream as well as on an error, so the status tells the two
        // apart. Running out of calls returns VESK_OK, which the tests for whole streams do not
        // accept.
        if (status != VESK_OK) break;
    }
    vesk_dctx_free(ctx);
    return status;
}

// 400 KB of text, random bytes and runs: 400 blocks of 1000 bytes.
std::string libraryInput() {
    std::string runs;
    // Runs of 1 to 53 bytes, alternating between x and y. The 2000 runs add up to 53727 bytes,
    // enough for the 50000 taken from them below.
    for (int i = 0; i < 2000; ++i) runs += std::string(1 + i % 53, static_cast<char>('x' + i % 2));
    return textLike(150000, 91) + randomBytes(60000, 92) + runs.substr(0, 50000) + randomBytes(40000, 93, 3) +
           textLike(100000, 94);
}

class LibraryThreads : public ::testing::TestWithParam<unsigned> {};

TEST_P(LibraryThreads, SameStreamAndProgressAtEveryThreadCount) {
    const unsigned flags = GetParam();
    TempDir dir;
    const std::string plain = libraryInput(), archive = makeTarArchive(dir.path, false);
    ASSERT_FALSE(archive.empty()) << "tar failed";
    const struct {
        const char* name;
        const std::string* input;
        unsigned options;
        uint32_t blockSize;
    } cases[] = {
        {"plain, 1000", &plain, flags, 1000},
        {"plain, 4 KiB", &plain, flags, 4096},
        {"plain, 64 KiB", &plain, flags, 65536},
        {"tar, 4 KiB", &archive, flags | VESK_TAR, 4096},
        {"tar, default", &archive, flags | VESK_TAR, VESK_DEFAULT_BLOCK_SIZE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Captured one = compressAt(1, *c.input, c.options, c.blockSize);
        // Guards the index 12 on the next line; a shorter stream would be read out of bounds.
        ASSERT_GE(one.bytes.size(), 13u);
        // Byte 12 tells the kind of stream, 1 for tar-aware and 0 for plain. This shows that the
        // tar cases really run the tar path.
        EXPECT_EQ(one.bytes[12], (c.options & VESK_TAR) ? 1 : 0);
        Captured oneRestored;
        ASSERT_EQ(decompressFromAt(1, one.bytes, &oneRestored), VESK_OK);
        ASSERT_TRUE(oneRestored.bytes == *c.input);
        for (unsigned threads : COMPARED_COUNTS) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            const Captured many = compressAt(threads, *c.input, c.options, c.blockSize);
            EXPECT_TRUE(many.bytes == one.bytes) << "stream differs from the one-thread stream";
            // Compares the reports as an ordered list, so threads that finish blocks out of turn
            // must still report them in the order of a single thread.
            EXPECT_EQ(many.progress, one.progress);

            Captured restored;
            // Restores the one-thread stream, not the one just made, so a fault in compression
            // does not show up here as one in decompression.
            EXPECT_EQ(decompressFromAt(threads, one.bytes, &restored), VESK_OK);
            EXPECT_TRUE(restored.bytes == *c.input);
            EXPECT_EQ(restored.progress, oneRestored.progress);
        }
        // The buffers cut the input and output differently from the writer path, yet the bytes
        // must match: piece sizes must not reach the stream.
        EXPECT_TRUE(compressIntoBuffersAt(8, *c.input, c.options, c.blockSize) == one.bytes);
        std::string pushed;
        EXPECT_EQ(decompressPushedAt(8, one.bytes, &pushed), VESK_STREAM_END);
        EXPECT_TRUE(pushed == *c.input);
    }
}

INSTANTIATE_TEST_SUITE_P(EverySwitchSet, LibraryThreads,
                         ::testing::Values(0u, VESK_FLAG_RANGE_CODER, VESK_FLAG_RLE,
                                           VESK_FLAG_RANGE_CODER | VESK_FLAG_RLE, VESK_FLAGS_MAX_COMPRESSION),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ within the suite; the number of the flags gives both.
                             return "flags_" + std::to_string(info.param);
                         });

TEST(LibraryThreadFailures, WriterFailureEndsTheStreamAndTheContextCodesTheNext) {
    // The library writes in pieces of a megabyte: random bytes give a few.
    const std::string input = randomBytes(2300000, 95);
    for (unsigned flags : {0u, VESK_FLAG_RANGE_CODER}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        const Captured whole = compressAt(1, input, flags, 65536);
        const std::string& reference = whole.bytes;
        ASSERT_GE(whole.writes, 3);
        Captured captured;
        vesk_cctx* ctx = vesk_cctx_create();
        vesk_cctx_set_threads(ctx, 8);
        vesk_cctx_set_writer(ctx, captureBytes, &captured);
        for (int failOn : {0, 1, whole.writes - 1}) {
            SCOPED_TRACE("writer fails on call " + std::to_string(failOn));
            captured = Captured();
            captured.failOnWrite = failOn;
            ASSERT_EQ(vesk_compress_begin(ctx, input.size(), flags, 65536), VESK_OK);
            int status = VESK_OK;
            for (size_t at = 0; at < input.size() && status == VESK_OK; at += 30000)
                status =
                    vesk_compress_write(ctx, input.data() + at, std::min<size_t>(30000, input.size() - at));
            if (status == VESK_OK) status = vesk_compress_finish(ctx);
            EXPECT_EQ(status, VESK_ERROR_WRITE);
            EXPECT_EQ(captured.writes, failOn + 1) << "written to after the failure";
        }
        // The failed stream is over: the context takes a new writer, and
        // the next stream on it is whole.
        Captured next;
        captured = Captured();
        ASSERT_EQ(vesk_cctx_set_writer(ctx, captureBytes, &next), VESK_OK);
        ASSERT_EQ(vesk_compress_begin(ctx, input.size(), flags, 65536), VESK_OK);
        ASSERT_EQ(vesk_compress_write(ctx, input.data(), input.size()), VESK_OK);
        ASSERT_EQ(vesk_compress_finish(ctx), VESK_OK);
        EXPECT_TRUE(next.bytes == reference);
        EXPECT_EQ(captured.writes, 0) << "the old writer was used again";
        vesk_cctx_free(ctx);

        Captured wholeRestored;
        ASSERT_EQ(decompressFromAt(8, reference, &wholeRestored), VESK_OK);
        ASSERT_GE(wholeRestored.writes, 3);
        // On eight threads the restored blocks go out in calls whose number
        // depends on when each is ready: the first, the second and the last
        // call fail (the last found by the bytes it would complete).
        for (int failOn : {0, 1, -1}) {
            SCOPED_TRACE("restoring, writer fails on call " + (failOn < 0 ? "the last" : std::to_string(failOn)));
            Captured restored;
            restored.failOnWrite = failOn;
            if (failOn < 0) restored.failReaching = input.size();
            EXPECT_EQ(decompressFromAt(8, reference, &restored), VESK_ERROR_WRITE);
            EXPECT_EQ(restored.writes, restored.failedOn + 1) << "written to after the failure";
            if (failOn >= 0) {
                EXPECT_EQ(restored.failedOn, failOn);
            }
        }
    }
}

TEST(LibraryThreadFailures, ReaderFailureAndDamageGiveTheOneThreadStatus) {
    const std::string input = libraryInput();
    for (unsigned flags : {0u, VESK_FLAG_RLE, VESK_FLAGS_MAX_COMPRESSION}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        const std::string packed = compressAt(1, input, flags, 4096).bytes;
        // Offsets inside the 13-byte header, just after it, midway and shortly before the end, so
        // the failure meets the library in different states.
        for (size_t failAt : {size_t(5), size_t(20), packed.size() / 2, packed.size() - 10}) {
            SCOPED_TRACE("reader fails at " + std::to_string(failAt));
            Captured restored;
            Reader reader;
            reader.failAt = failAt;
            EXPECT_EQ(decompressFromAt(8, packed, &restored, reader), VESK_ERROR_READ);
        }
        std::vector<std::string> damaged;
        // These cuts become files 0 to 2, the changed copies files 3 to 6 and the stray tail file
        // 7. The check on the index below depends on this order.
        for (size_t cut : {size_t(13), packed.size() / 3, packed.size() - 1})
            damaged.push_back(packed.substr(0, cut));
        for (size_t at : {size_t(30), packed.size() / 4, packed.size() / 2, packed.size() - 20}) {
            std::string changed = packed;
            // XOR with a nonzero value is sure to change each of the three bytes, whatever they
            // held.
            for (size_t i = at; i < at + 3; ++i) changed[i] = static_cast<char>(changed[i] ^ 0xA5);
            damaged.push_back(changed);
        }
        damaged.push_back(packed + "stray");
        for (size_t i = 0; i < damaged.size(); ++i) {
            SCOPED_TRACE("damaged file " + std::to_string(i));
            Captured one;
            const int oneStatus = decompressFromAt(1, damaged[i], &one);
            std::string onePushed;
            const int onePushStatus = decompressPushedAt(1, damaged[i], &onePushed);
            // Only the cuts and the stray tail have a fixed status. A changed byte may lead to
            // another error or go unnoticed, so those files are only compared with one thread.
            if (i < 3 || i + 1 == damaged.size()) {
                EXPECT_EQ(oneStatus, VESK_ERROR_DAMAGED);
            }
            for (unsigned threads : {3u, 8u}) {
                Captured many;
                EXPECT_EQ(decompressFromAt(threads, damaged[i], &many), oneStatus);
                if (oneStatus == VESK_OK) {
                    EXPECT_TRUE(many.bytes == one.bytes);
                }
                std::string pushed;
                // Compared with the pushed run of one thread, not the pulled one, because a whole
                // stream ends in VESK_STREAM_END here and in VESK_OK there.
                EXPECT_EQ(decompressPushedAt(threads, damaged[i], &pushed), onePushStatus);
            }
        }
    }
}

TEST(LibraryThreadFailures, ContextsFreedInTheMiddleOfAStreamStopTheirThreads) {
    const std::string input = libraryInput();
    const std::string packed = compressAt(1, input, VESK_FLAGS_MAX_COMPRESSION, 1000).bytes;
    for (unsigned flags : {0u, VESK_FLAGS_MAX_COMPRESSION}) {
        // With blocks of 1000 bytes these leave a block barely begun, five blocks given, half the
        // input and all of it, so the free meets idle, busy and nearly finished threads.
        for (size_t given : {size_t(1), size_t(5000), input.size() / 2, input.size()}) {
            SCOPED_TRACE("compressing, " + std::to_string(given) + " bytes given");
            // Declared before the context and alive past its free, since the writer may still be
            // called with this address until the threads have stopped.
            Captured captured;
            vesk_cctx* ctx = vesk_cctx_create();
            vesk_cctx_set_threads(ctx, 8);
            vesk_cctx_set_writer(ctx, captureBytes, &captured);
            ASSERT_EQ(vesk_compress_begin(ctx, input.size(), flags, 1000), VESK_OK);
            EXPECT_EQ(vesk_compress_write(ctx, input.data(), given), VESK_OK);
            vesk_cctx_free(ctx);  // without a finish
        }
    }
    // The header alone, a few blocks and half the stream. All are shorter than the whole, so
    // VESK_OK is the only status expected in the loop.
    for (size_t given : {size_t(13), size_t(5000), packed.size() / 2}) {
        SCOPED_TRACE("restoring, " + std::to_string(given) + " bytes pushed");
        vesk_dctx* ctx = vesk_dctx_create();
        vesk_dctx_set_threads(ctx, 8);
        std::vector<char> buffer(4096);
        size_t at = 0;
        while (at < given) {
            size_t used = 0, written = 0;
            // The final 0 says that more input may follow; with 1 the library would have to treat
            // the missing rest as damage. Output is overwritten on each call, as only the state of
            // the context matters.
            int status = vesk_decompress_stream(ctx, packed.data() + at, given - at, &used, buffer.data(),
                                                buffer.size(), &written, 0);
            ASSERT_EQ(status, VESK_OK);
            at += used;
        }
        vesk_dctx_free(ctx);  // the stream not ended, output not taken
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
