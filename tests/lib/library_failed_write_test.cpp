// A compression stream whose writer fails at byte N: the vesk_compress_write
// call (or the finish) in which the writer failed is the one that returns
// VESK_ERROR_WRITE, at one thread and at several, and the writer is not
// called again. A call that fails ends the stream (vesk.h): the context's
// settings may then be changed, the ended stream takes no more input and no
// finish, and a new stream begun on it comes out whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "program_runner.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

// Takes bytes up to `limit` in all; the call that would pass it fails.
struct FailingWriter {
    size_t limit = SIZE_MAX;
    std::string bytes;
    const int* call = nullptr;  // the test's count of its calls so far
    int failedInCall = -1;      // the test's call in which the writer failed
    int callsAfterFailure = 0;
};

int writeUpToTheLimit(void* opaque, const void* data, size_t size) {
    FailingWriter* writer = static_cast<FailingWriter*>(opaque);
    if (writer->failedInCall >= 0) {
        ++writer->callsAfterFailure;
        return 1;
    }
    if (size > writer->limit - writer->bytes.size()) {
        writer->failedInCall = *writer->call;
        return 1;
    }
    writer->bytes.append(static_cast<const char*>(data), size);
    return 0;
}

void ignoreProgress(void*, const vesk_progress*) {}

const size_t PIECE = 100000;

// Gives the input in pieces, then finishes; the calls are counted from 0
// (the finish is the call after the last piece). Returns the first status
// that is not VESK_OK, and in *failedCall the call that gave it.
int compressInPieces(vesk_cctx* ctx, const std::string& input, unsigned flags, uint32_t blockSize, int* call,
                     int* failedCall) {
    *call = 0;
    *failedCall = -1;
    int status = vesk_compress_begin(ctx, input.size(), flags, blockSize);
    if (status != VESK_OK) return status;
    for (size_t at = 0; at < input.size(); at += PIECE, ++*call) {
        status = vesk_compress_write(ctx, input.data() + at, std::min(PIECE, input.size() - at));
        if (status != VESK_OK) {
            *failedCall = *call;
            return status;
        }
    }
    status = vesk_compress_finish(ctx);
    if (status != VESK_OK) *failedCall = *call;
    return status;
}

std::string compressedWhole(const std::string& data, unsigned flags, uint32_t blockSize);

// After a failed call the stream is over; the context codes the next (a
// short one).
void expectTheContextTakesANewStream(vesk_cctx* ctx, unsigned flags) {
    const std::string input = textLike(100000, 90);
    EXPECT_EQ(vesk_compress_write(ctx, input.data(), 1), VESK_ERROR_STAGE)
        << "input taken by an ended stream";
    EXPECT_EQ(vesk_compress_finish(ctx), VESK_ERROR_STAGE) << "an ended stream finished";
    EXPECT_EQ(vesk_cctx_set_threads(ctx, 2), VESK_OK);
    EXPECT_EQ(vesk_cctx_set_progress(ctx, ignoreProgress, nullptr), VESK_OK);
    FailingWriter next;
    int call = 0, failedCall = -1;
    next.call = &call;
    ASSERT_EQ(vesk_cctx_set_writer(ctx, writeUpToTheLimit, &next), VESK_OK);
    EXPECT_EQ(compressInPieces(ctx, input, flags, 65536, &call, &failedCall), VESK_OK);
    EXPECT_TRUE(next.bytes == compressedWhole(input, flags, 65536)) << "the next stream differs";
}

std::string compressedWhole(const std::string& data, unsigned flags, uint32_t blockSize) {
    std::string packed(vesk_compress_bound(data.size(), flags, blockSize), '\0');
    size_t size = 0;
    EXPECT_EQ(vesk_compress(&packed[0], packed.size(), &size, data.data(), data.size(), flags, blockSize),
              VESK_OK);
    packed.resize(size);
    return packed;
}

TEST(LibraryFailedWrite, TheCallInWhichTheWriterFailsReturnsTheFailure) {
    // About 4.2 MB that compress little: the library writes pieces of a
    // megabyte while the input still comes, also on two threads, whose
    // window of batches in flight (two per worker and one, of half a MiB or
    // more each) is full long before the end.
    const std::string input = randomBytes(3900000, 91) + textLike(300000, 92);
    const struct {
        unsigned flags, threads;
    } cases[] = {{0, 1}, {0, 2}, {VESK_FLAGS_MAX_COMPRESSION | VESK_CHECKSUM, 2}};
    std::string reference;
    for (const auto& c : cases) {
        if (c.threads == 1 || c.flags != 0) reference = compressedWhole(input, c.flags, 65536);
        ASSERT_GT(reference.size(), 3900000u);
        for (size_t limit : {size_t(0), size_t(1500000), reference.size() - 1}) {
            SCOPED_TRACE("flags " + std::to_string(c.flags) + ", " + std::to_string(c.threads) +
                         " threads, the writer fails past byte " + std::to_string(limit));
            vesk_cctx* ctx = vesk_cctx_create();
            ASSERT_EQ(vesk_cctx_set_threads(ctx, c.threads), VESK_OK);
            int call = 0, failedCall = -1;
            FailingWriter writer;
            writer.limit = limit;
            writer.call = &call;
            ASSERT_EQ(vesk_cctx_set_writer(ctx, writeUpToTheLimit, &writer), VESK_OK);
            EXPECT_EQ(compressInPieces(ctx, input, c.flags, 65536, &call, &failedCall), VESK_ERROR_WRITE);
            ASSERT_GE(writer.failedInCall, 0) << "the writer never failed";
            EXPECT_EQ(failedCall, writer.failedInCall)
                << "the failure came out in call " << failedCall << ", the writer failed in call "
                << writer.failedInCall << " (call " << (input.size() + PIECE - 1) / PIECE
                << " is the finish)";
            if (limit == 0) {
                EXPECT_LT(writer.failedInCall, static_cast<int>(input.size() / PIECE))
                    << "nothing written before the finish: the test tests nothing";
            }
            EXPECT_EQ(writer.callsAfterFailure, 0) << "written to after the failure";
            EXPECT_TRUE(writer.bytes == reference.substr(0, writer.bytes.size()));
            expectTheContextTakesANewStream(ctx, c.flags);
            vesk_cctx_free(ctx);
        }
    }
}

TEST(LibraryFailedWrite, InputPastTheAnnouncedLengthEndsTheStream) {
    const std::string input = textLike(300000, 93);
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        vesk_cctx* ctx = vesk_cctx_create();
        ASSERT_EQ(vesk_cctx_set_threads(ctx, threads), VESK_OK);
        FailingWriter writer;
        int call = 0;
        writer.call = &call;
        ASSERT_EQ(vesk_cctx_set_writer(ctx, writeUpToTheLimit, &writer), VESK_OK);
        ASSERT_EQ(vesk_compress_begin(ctx, input.size() - 1, 0, 65536), VESK_OK);
        EXPECT_EQ(vesk_compress_write(ctx, input.data(), input.size()), VESK_ERROR_LENGTH);
        expectTheContextTakesANewStream(ctx, 0);
        vesk_cctx_free(ctx);
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
