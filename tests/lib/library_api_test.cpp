// The library's C interface: round trips one-shot and streaming in every
// switch set, the same bytes as the program's files, tar-aware and checksum
// streams, the size bound, damaged and stray input, small output buffers,
// argument and order errors, and contexts on several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "io/crc32c.h"
#include "program_runner.h"
#include "sanitized_build.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

// Every flags word: the switches give 0, 1, 2, 3 and 11; the max bit also
// stands without the range coder or the run-length stage.
const unsigned ALL_FLAGS[] = {0, 1, 2, 3, 8, 9, 10, 11};
// The sizes range from many small blocks to few large ones: the 150000-byte sample makes 150
// blocks at 1000, 37 at 4096 and 3 at 65536. Since 1000 is no power of two, block edges also fall
// at uneven offsets.
const uint32_t BLOCK_SIZES[] = {1000, 4096, 65536, VESK_DEFAULT_BLOCK_SIZE};

// Labels a case in SCOPED_TRACE, so that a failure deep in nested loops names the combination that
// caused it.
std::string describe(unsigned flags, uint32_t blockSize) {
    return "flags " + std::to_string(flags) + ", block size " + std::to_string(blockSize);
}

// Text, then runs, then noise: something for every stage to do.
std::string sampleData(size_t n, uint32_t seed) {
    // Both the text and the generator take the seed, so equal arguments give equal data. Tests
    // rely on this when they compress the same sample twice or compare it with the program's file.
    std::string data = textLike(n / 2, seed);
    std::mt19937 random(seed);
    while (data.size() < n * 3 / 4) data.append(1 + random() % 300, static_cast<char>('a' + random() % 3));
    // The last run can overshoot three quarters of n by up to 299 bytes, and for a small n even
    // pass n itself. With n = 700 the runs stop at 525 or later and may reach 824. The min keeps
    // the unsigned subtraction from wrapping round to a huge count.
    data += randomBytes(n - std::min(n, data.size()), seed, 16);
    // Cuts off the overshoot of a small n, so the result has exactly n bytes.
    data.resize(n);
    return data;
}

// One-shot compression into a buffer of the announced bound, then cut to the real size. Most tests
// take its result as the reference that streaming, writer and threaded output must equal byte for
// byte.
std::string compressed(const std::string& data, unsigned flags, uint32_t blockSize) {
    std::string out(vesk_compress_bound(data.size(), flags, blockSize), '\0');
    size_t size = 0;
    int status = vesk_compress(&out[0], out.size(), &size, data.data(), data.size(), flags, blockSize);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // stand in a function that returns a string. Going on is harmless: size began as 0.
    EXPECT_EQ(status, VESK_OK) << vesk_status_name(status);
    out.resize(size);
    return out;
}

// The outcome of a decompression. Tests on damaged input read the status, so the helpers return it
// instead of asserting success.
struct Restored {
    int status;
    std::string data;
};

// One-shot decompression into a given capacity. Callers pass a capacity of their own when the
// header cannot be relied on to give the length, as with truncated or bit-flipped streams.
Restored decompressed(const std::string& packed, size_t capacity) {
    std::unique_ptr<char[]> room(new char[capacity + 1]);  // never null
    // An arbitrary nonzero value. If the library left it alone on failure, the check for 0 below
    // would notice.
    size_t size = 12345;
    int status = vesk_decompress(room.get(), capacity, &size, packed.data(), packed.size());
    if (status != VESK_OK) {
        EXPECT_EQ(size, 0u);
    }
    // After a failure the data is empty: whatever the call may have put into the buffer is not
    // handed on.
    return {status, std::string(room.get(), status == VESK_OK ? size : 0)};
}

// Sizes the buffer from the header's length. An unreadable header gives capacity 0, and the
// decompression itself then has to report the error. The length is that of the first stream alone,
// even if more bytes follow it.
Restored decompressed(const std::string& packed) {
    vesk_header header;
    size_t capacity =
        vesk_read_header(packed.data(), packed.size(), &header) == VESK_OK ? header.uncompressed_length : 0;
    return decompressed(packed, capacity);
}

// The piece sizes of a streaming call: fixed, or drawn at random.
using Pieces = std::function<size_t()>;
// The same size at each call. It must not be 0 for input pieces, or the loops that draw on it
// would stop moving forward.
Pieces fixed(size_t n) {
    return [n] { return n; };
}
// Sizes from 1 to `most`, so a piece is never empty. The sequence follows from the seed and is the
// same on each run.
Pieces randomPieces(uint32_t seed, size_t most) {
    // Pieces objects are passed by value, and copying a std::function copies what it holds. The
    // shared pointer lets the copies draw on one generator, so a table entry used in several
    // rounds goes on through the sequence and cuts the data differently each time.
    auto random = std::make_shared<std::mt19937>(seed);
    return [random, most] { return 1 + (*random)() % most; };
}

// Streaming compression into caller buffers: input in pieces, output taken
// in buffers of `dstPieces` bytes.
std::string compressStreaming(vesk_cctx* ctx, const std::string& data, unsigned flags, uint32_t blockSize,
                              Pieces srcPieces, Pieces dstPieces) {
    // The total length is announced before any input is given. Feeding more or less than this ends
    // in VESK_ERROR_LENGTH, as CallsOutOfOrder checks.
    EXPECT_EQ(vesk_compress_begin(ctx, data.size(), flags, blockSize), VESK_OK);
    std::string out;
    size_t at = 0;
    // The loop runs on after the input is used up: with small output buffers the library needs
    // more calls, with `give` at 0, to hand over what it still holds.
    for (int calls = 0;; ++calls) {
        size_t give = std::min(srcPieces(), data.size() - at);
        // A fresh buffer of exactly the drawn size for each call, so that a sanitizer can catch a
        // write even one byte beyond it.
        std::vector<char> dst(dstPieces());
        size_t used = 0, written = 0;
        // Says that the offered piece reaches the end of the input, not that it will be consumed.
        // It therefore stays true over repeated calls while the rest is taken and the output
        // drained.
        const bool last = at + give == data.size();
        int status =
            vesk_compress_stream(ctx, data.data() + at, give, &used, dst.data(), dst.size(), &written, last);
        EXPECT_LE(used, give);
        EXPECT_LE(written, dst.size());
        // Moves on by what was consumed, not by what was offered. With `give` 7 and `used` 3, the
        // other 4 bytes are offered again at the start of the next piece.
        at += used;
        out.append(dst.data(), written);
        if (status == VESK_STREAM_END) break;
        EXPECT_EQ(status, VESK_OK) << vesk_status_name(status);
        // The call limit turns a stream that makes no progress into an end of the loop instead of
        // a hanging test run.
        if (status != VESK_OK || calls > 100000000) break;
    }
    EXPECT_EQ(at, data.size());
    // Holds after the end of the stream: the context still reports the size of the stream it has
    // just finished.
    EXPECT_EQ(vesk_compressed_size(ctx), out.size());
    return out;
}

// The same with a context of its own for one stream, for tests that set no threads and do not
// reuse contexts.
std::string compressStreaming(const std::string& data, unsigned flags, uint32_t blockSize, Pieces srcPieces,
                              Pieces dstPieces) {
    vesk_cctx* ctx = vesk_cctx_create();
    std::string out = compressStreaming(ctx, data, flags, blockSize, srcPieces, dstPieces);
    vesk_cctx_free(ctx);
    return out;
}

// Streaming decompression from caller buffers. Returns the last status
// (VESK_STREAM_END when sound) and what was restored.
Restored decompressStreaming(vesk_dctx* ctx, const std::string& packed, Pieces srcPieces, Pieces dstPieces) {
    // Status starts as VESK_OK, the value that means "call again". No begin call is needed here: a
    // decompressing context starts a stream with the first bytes it gets.
    Restored result{VESK_OK, std::string()};
    size_t at = 0;
    for (long calls = 0;; ++calls) {
        size_t give = std::min(srcPieces(), packed.size() - at);
        std::vector<char> dst(dstPieces());
        size_t used = 0, written = 0;
        // The last argument tells the library that no input follows this piece. Without it a
        // truncated stream would look like one still waiting for bytes. For empty input it is true
        // at the first call, since 0 + 0 equals the size.
        result.status = vesk_decompress_stream(ctx, packed.data() + at, give, &used, dst.data(), dst.size(),
                                               &written, at + give == packed.size());
        EXPECT_LE(used, give);
        EXPECT_LE(written, dst.size());
        at += used;
        result.data.append(dst.data(), written);
        // Leaves on the end of the stream and on an error alike. Nothing is expected of the status
        // here, because many callers pass damaged input on purpose; they get the data restored up
        // to that point along with it.
        if (result.status != VESK_OK) break;
        // Damaged input must not keep the decoder busy for ever, so running into the limit counts
        // as a failure in its own right.
        if (calls > 100000000) {
            ADD_FAILURE() << "no end";
            break;
        }
    }
    return result;
}

// The same with a fresh context for one stream.
Restored decompressStreaming(const std::string& packed, Pieces srcPieces, Pieces dstPieces) {
    vesk_dctx* ctx = vesk_dctx_create();
    Restored result = decompressStreaming(ctx, packed, srcPieces, dstPieces);
    vesk_dctx_free(ctx);
    return result;
}

// Through a context inverting on three threads.
Restored decompressThreaded(const std::string& packed) {
    vesk_dctx* ctx = vesk_dctx_create();
    // Set before the first input, since settings are fixed once a stream is under way. The small
    // input pieces and larger output buffers of the next line make a block's input arrive over
    // several calls.
    vesk_dctx_set_threads(ctx, 3);
    Restored result = decompressStreaming(ctx, packed, fixed(300), fixed(5000));
    vesk_dctx_free(ctx);
    return result;
}

// A writer for both kinds of context: `opaque` is the string to append to. Returning 0 means
// success; `refuse` further down returns 1 and makes the library report VESK_ERROR_WRITE.
int appendTo(void* opaque, const void* data, size_t size) {
    static_cast<std::string*>(opaque)->append(static_cast<const char*>(data), size);
    return 0;
}

// Compression through a writer: input handed over in pieces.
std::string compressWithWriter(const std::string& data, unsigned flags, uint32_t blockSize, Pieces pieces) {
    std::string out;
    vesk_cctx* ctx = vesk_cctx_create();
    // The writer must be in place before begin, as a running stream refuses to have it changed.
    // The library writes into `out`, which therefore has to outlive the stream.
    EXPECT_EQ(vesk_cctx_set_writer(ctx, appendTo, &out), VESK_OK);
    EXPECT_EQ(vesk_compress_begin(ctx, data.size(), flags, blockSize), VESK_OK);
    // Empty data makes no write call at all, and finish alone completes the stream.
    for (size_t at = 0; at < data.size();) {
        size_t give = std::min(pieces(), data.size() - at);
        // Unlike the buffer style, a write takes the whole piece or fails, so there is no count of
        // consumed bytes to go by.
        EXPECT_EQ(vesk_compress_write(ctx, data.data() + at, give), VESK_OK);
        at += give;
    }
    EXPECT_EQ(vesk_compress_finish(ctx), VESK_OK);
    EXPECT_EQ(vesk_compressed_size(ctx), out.size());
    vesk_cctx_free(ctx);
    return out;
}

// A read callback over memory giving at most `most` bytes a call, often
// fewer.
struct ShortReader {
    const std::string* data;
    // Position of the next byte to give. It stays where the last read left it, so a reader used
    // for a second stream has to be set back to 0 first.
    size_t at;
    std::mt19937 random;
    size_t most;
    static long read(void* opaque, void* into, size_t size) {
        ShortReader* self = static_cast<ShortReader*>(opaque);
        // The smallest of the room offered, the bytes left and a random cap from 1 to `most`. Once
        // the data is used up this is 0, which tells the library that the input has ended. With
        // `most` 1 each call before that gives a single byte.
        size_t give = std::min({size, self->data->size() - self->at, 1 + self->random() % self->most});
        std::memcpy(into, self->data->data() + self->at, give);
        self->at += give;
        return static_cast<long>(give);
    }
};

// Decompression by callbacks at both ends. The library pulls input through the reader and pushes
// output into result.data, so a single call handles the whole stream.
Restored decompressFrom(const std::string& packed, size_t most) {
    Restored result{VESK_OK, std::string()};
    vesk_dctx* ctx = vesk_dctx_create();
    EXPECT_EQ(vesk_dctx_set_writer(ctx, appendTo, &result.data), VESK_OK);
    // Seeding with the stream's size keeps the pattern of short reads the same from run to run.
    ShortReader reader{&packed, 0, std::mt19937(static_cast<uint32_t>(packed.size())), most};
    // Success is VESK_OK here, not VESK_STREAM_END as in decompressStreaming: the call returns
    // only when all is done, so there is no "call again" to tell apart.
    result.status = vesk_decompress_from(ctx, ShortReader::read, &reader);
    vesk_dctx_free(ctx);
    return result;
}

// ---- Round trips -----------------------------------------------------

TEST(LibraryApi, OneShotRoundTripsInEverySwitchSetAndBlockSize) {
    // Nothing, a single byte, and a mixture large enough to fill several blocks at the three
    // smaller block sizes.
    const std::string inputs[] = {std::string(), std::string("x"), sampleData(150000, 1)};
    for (const std::string& data : inputs) {
        for (unsigned flags : ALL_FLAGS) {
            for (uint32_t blockSize : BLOCK_SIZES) {
                SCOPED_TRACE(describe(flags, blockSize) + ", " + std::to_string(data.size()) + " bytes");
                const std::string packed = compressed(data, flags, blockSize);
                vesk_header header;
                ASSERT_EQ(vesk_read_header(packed.data(), packed.size(), &header), VESK_OK);
                // The flags must come back from the header as given, since decompression takes no
                // flags and has only the stream to go by.
                EXPECT_EQ(header.flags, flags);
                EXPECT_EQ(header.uncompressed_length, data.size());
                const Restored restored = decompressed(packed);
                ASSERT_EQ(restored.status, VESK_OK) << vesk_status_name(restored.status);
                // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both strings,
                // 150000 bytes of largely unreadable data, on a failure.
                EXPECT_TRUE(restored.data == data);
            }
        }
    }
}

// Streaming with buffers gives exactly the one-shot stream, and restores
// it, whatever the sizes of the pieces and buffers.
TEST(LibraryApi, StreamingWithBuffersInPiecesOfEverySize) {
    // One-byte pieces take at least one call for each byte and are repeated for each flags word
    // and block size, so they get the short sample; the larger pieces get the long one.
    const std::string small = sampleData(6000, 2);
    const std::string large = sampleData(300000, 3);
    const std::string empty, one("!");
    const struct {
        const char* name;
        const std::string* data;
        Pieces src;
        Pieces dst;
    } cases[] = {
        {"empty", &empty, fixed(1), fixed(1)},
        {"one byte", &one, fixed(1), fixed(1)},
        {"1-byte pieces, 1-byte buffers", &small, fixed(1), fixed(1)},
        {"7-byte pieces, 13-byte buffers", &small, fixed(7), fixed(13)},
        {"64 KiB pieces and buffers", &large, fixed(65536), fixed(65536)},
        {"random pieces, random buffers", &large, randomPieces(4, 20000), randomPieces(5, 5000)},
        {"the whole input, odd buffers", &large, fixed(300000), fixed(4097)},
    };
    // The piece sizes serve twice in each round, once to compress and once to decompress. In the
    // random case the generators run on from round to round, so each round meets other cuts.
    for (const auto& c : cases) {
        for (unsigned flags : ALL_FLAGS) {
            for (uint32_t blockSize : {4096u, 65536u, VESK_DEFAULT_BLOCK_SIZE}) {
                SCOPED_TRACE(std::string(c.name) + ", " + describe(flags, blockSize));
                const std::string oneShot = compressed(*c.data, flags, blockSize);
                const std::string streamed = compressStreaming(*c.data, flags, blockSize, c.src, c.dst);
                EXPECT_TRUE(streamed == oneShot);
                // Decompresses the one-shot stream rather than the streamed one, so a fault in
                // streaming compression does not show up here as one in decompression.
                const Restored restored = decompressStreaming(oneShot, c.src, c.dst);
                EXPECT_EQ(restored.status, VESK_STREAM_END) << vesk_status_name(restored.status);
                EXPECT_TRUE(restored.data == *c.data);
            }
        }
    }
}

TEST(LibraryApi, StreamingWithCallbacks) {
    const std::string data = sampleData(200000, 6);
    for (unsigned flags : ALL_FLAGS) {
        for (uint32_t blockSize : {1000u, 65536u}) {
            SCOPED_TRACE(describe(flags, blockSize));
            const std::string oneShot = compressed(data, flags, blockSize);
            // Pieces of 7 bytes divide neither block size, so writes straddle block edges. The
            // random pieces of the next line go up to 70000 bytes, so one write can span more than
            // a whole block.
            EXPECT_TRUE(compressWithWriter(data, flags, blockSize, fixed(7)) == oneShot);
            EXPECT_TRUE(compressWithWriter(data, flags, blockSize, randomPieces(7, 70000)) == oneShot);
            for (size_t most : {1u, 13u, 100000u}) {
                const Restored restored = decompressFrom(oneShot, most);
                EXPECT_EQ(restored.status, VESK_OK) << vesk_status_name(restored.status);
                EXPECT_TRUE(restored.data == data);
            }
        }
    }
    // The decompressing context's writer also serves vesk_decompress_stream.
    const std::string packed = compressed(data, 3, 65536);
    // With a writer set, restored bytes go there and the caller passes no output buffer, so
    // `written` must stay 0 while `restored` grows.
    std::string restored;
    vesk_dctx* ctx = vesk_dctx_create();
    ASSERT_EQ(vesk_dctx_set_writer(ctx, appendTo, &restored), VESK_OK);
    size_t at = 0;
    int status = VESK_OK;
    // VESK_OK means that more input is wanted. The end of the stream and any error both leave the
    // loop, and the check after it tells them apart.
    while (status == VESK_OK) {
        size_t give = std::min<size_t>(999, packed.size() - at), used = 0, written = 0;
        status = vesk_decompress_stream(ctx, packed.data() + at, give, &used, nullptr, 0, &written,
                                        at + give == packed.size());
        EXPECT_EQ(written, 0u);
        at += used;
    }
    EXPECT_EQ(status, VESK_STREAM_END);
    EXPECT_TRUE(restored == data);
    vesk_dctx_free(ctx);
}

// ---- The program's bytes -----------------------------------------------

const struct {
    // Switches of the command line and the flags word each must amount to. Two spellings give 2,
    // and -m gives 11, that is 8 + 2 + 1. The flags that no switch gives, 8, 9 and 10, have no
    // program output to compare with.
    const char* switches;
    unsigned flags;
} SWITCH_SETS[] = {{"", 0}, {"-a", 1}, {"-r", 2}, {"-f", 2}, {"-ar", 3}, {"-m", 11}};

// Runs the program on the data and returns the file it wrote. The input's name matters to callers:
// the tar tests name it .tar and pass no switch that asks for tar.
std::string programFile(const TempDir& dir, const std::string& inputName, const std::string& data,
                        const char* switches, const char* blockSize) {
    const std::string in = dir.file(inputName), out = dir.file("packed.vesk");
    writeFile(in, data);
    // The same output name serves each call on a directory. Without removing the old file, a run
    // that wrote nothing could pass with the result of the run before.
    unlink(out.c_str());
    std::vector<std::string> args{"e"};
    // An empty string stands for "not given" and is left out, as passing it on would add an empty
    // argument to the command line.
    if (*switches) args.push_back(switches);
    if (*blockSize) args.push_back(blockSize);
    args.push_back(in);
    args.push_back(out);
    ProgramResult run = runVesk(args);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    return readFile(out);
}

TEST(LibraryApi, SameBytesAsTheProgram) {
    TempDir dir;
    const std::string data = sampleData(120000, 8);
    // Pairs the argument as typed with its value in bytes: "64k" is 64 * 1024 = 65536, and no
    // argument must mean the library's default.
    const struct {
        const char* argument;
        uint32_t blockSize;
    } blockSizes[] = {{"", VESK_DEFAULT_BLOCK_SIZE}, {"1000", 1000}, {"64k", 65536}};
    for (const auto& set : SWITCH_SETS) {
        for (const auto& block : blockSizes) {
            SCOPED_TRACE(std::string(set.switches) + " " + block.argument);
            const std::string file = programFile(dir, "data.bin", data, set.switches, block.argument);
            EXPECT_TRUE(compressed(data, set.flags, block.blockSize) == file);
        }
    }
    // Empty input still makes a file, and the program and the library must agree on it too.
    EXPECT_TRUE(compressed(std::string(), 0, VESK_DEFAULT_BLOCK_SIZE) ==
                programFile(dir, "empty.bin", std::string(), "", ""));
}

// ---- Tar-aware compression -------------------------------------------

// A GNU tar archive of a few files made by `tar` in the directory.
std::string makeArchive(const TempDir& dir) {
    // The members are chosen for their edges: one longer than a block of 4096, one without data,
    // one of a single byte that needs 511 bytes of padding, and one of exactly 1024 bytes that
    // needs none.
    const std::string tree = dir.file("tree");
    std::string command = "mkdir -p '" + tree + "/sub'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    writeFile(tree + "/text.txt", textLike(70000, 9));
    writeFile(tree + "/empty", "");
    writeFile(tree + "/sub/one", "1");
    writeFile(tree + "/sub/noise", randomBytes(5000, 10));
    writeFile(tree + "/sub/exact", std::string(1024, 'z'));
    // A tar header has 100 bytes for a name. For 120 characters the GNU format puts an extra
    // member with the long name before the real one, and the library's walk has to pass over it.
    writeFile(tree + "/sub/" + std::string(120, 'n'), textLike(3000, 11));  // a long name
    const std::string archive = dir.file("archive.tar");
    // Archiving "." from inside the tree makes the member names start with "./", which
    // TarAwareRefusesWhatIsNoArchive searches for.
    command = "tar --format=gnu -cf '" + archive + "' -C '" + tree + "' . 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return readFile(archive);
}

TEST(LibraryApi, TarArchivesRoundTripAsTheProgramCodesThem) {
    TempDir dir;
    const std::string archive = makeArchive(dir);
    // Guards the test itself: a tar that failed or left files out would give a small or empty
    // archive, and an empty one would pass as a valid archive and prove little.
    ASSERT_GT(archive.size(), 80000u);
    ASSERT_EQ(archive.size() % 512, 0u);
    EXPECT_EQ(vesk_is_tar_archive(archive.data(), archive.size()), 1);
    for (const auto& set : SWITCH_SETS) {
        for (const char* blockSize : {"", "4096"}) {
            SCOPED_TRACE(std::string(set.switches) + " " + blockSize);
            const uint32_t maxBlock = *blockSize ? 4096 : VESK_DEFAULT_BLOCK_SIZE;
            const unsigned flags = set.flags | VESK_TAR;
            const std::string packed = compressed(archive, flags, maxBlock);
            // The library needs VESK_TAR to be told of an archive, while the program is given only
            // the file archive.tar. Both must arrive at the same bytes.
            EXPECT_TRUE(packed == programFile(dir, "archive.tar", archive, set.switches, blockSize));
            vesk_header header;
            ASSERT_EQ(vesk_read_header(packed.data(), packed.size(), &header), VESK_OK);
            EXPECT_EQ(header.archive_kind, static_cast<uint32_t>(VESK_ARCHIVE_TAR));
            // VESK_TAR is not stored among the flags but shows as the archive kind, so the header
            // gives back set.flags without it.
            EXPECT_EQ(header.flags, set.flags);

            // The flag is the same for streaming, where the library cannot look at the whole
            // archive in advance but has to follow the members as they arrive in pieces of up to
            // 3000 bytes.
            EXPECT_TRUE(compressStreaming(archive, flags, maxBlock, randomPieces(12, 3000), fixed(777)) ==
                        packed);
            EXPECT_TRUE(compressWithWriter(archive, flags, maxBlock, fixed(7)) == packed);
            const Restored restored = decompressed(packed);
            ASSERT_EQ(restored.status, VESK_OK);
            EXPECT_TRUE(restored.data == archive);
            const Restored streamed = decompressStreaming(packed, randomPieces(13, 2000), fixed(4096));
            EXPECT_EQ(streamed.status, VESK_STREAM_END);
            EXPECT_TRUE(streamed.data == archive);

            // With several threads a context, the same.
            vesk_cctx* ctx = vesk_cctx_create();
            // Threads are set before compressStreaming calls begin, because a begun stream refuses
            // the change.
            vesk_cctx_set_threads(ctx, 4);
            EXPECT_TRUE(compressStreaming(ctx, archive, flags, maxBlock, fixed(65536), fixed(65536)) ==
                        packed);
            vesk_cctx_free(ctx);
            vesk_dctx* dctx = vesk_dctx_create();
            vesk_dctx_set_threads(dctx, 4);
            const Restored threaded = decompressStreaming(dctx, packed, fixed(65536), fixed(65536));
            vesk_dctx_free(dctx);
            EXPECT_EQ(threaded.status, VESK_STREAM_END);
            EXPECT_TRUE(threaded.data == archive);
        }
    }
}

// An empty archive and one of only end records are tar archives too.
TEST(LibraryApi, EmptyTarArchives) {
    TempDir dir;
    for (const std::string& archive : {std::string(), std::string(1024, '\0')}) {
        for (const auto& set : SWITCH_SETS) {
            SCOPED_TRACE(std::to_string(archive.size()) + " bytes " + set.switches);
            const std::string packed = compressed(archive, set.flags | VESK_TAR, VESK_DEFAULT_BLOCK_SIZE);
            EXPECT_TRUE(packed == programFile(dir, "empty.tar", archive, set.switches, ""));
            ASSERT_GE(packed.size(), 13u);
            // The kind is the 13th byte of the header, behind three words of 4 bytes each. The
            // size check before this line keeps the index in range.
            EXPECT_EQ(packed[12], VESK_ARCHIVE_TAR);
            const Restored restored = decompressed(packed);
            EXPECT_EQ(restored.status, VESK_OK);
            EXPECT_TRUE(restored.data == archive);
            EXPECT_EQ(decompressStreaming(packed, fixed(1), fixed(1)).status, VESK_STREAM_END);
        }
    }
}

TEST(LibraryApi, TarAwareRefusesWhatIsNoArchive) {
    TempDir dir;
    std::string archive = makeArchive(dir);
    std::string overlong = archive;
    // Offset 124 of a tar header holds the member's size as octal text. These 11 digits stand for
    // 8^8 - 1 = 16777215 bytes, far more than the archive has.
    std::memcpy(&overlong[124], "00077777777", 11);  // the first member runs past the end
    const size_t text = archive.find("./text.txt");
    // A member's name is the first field of its header, so the match must lie on a record
    // boundary. If it did not, the text would have been found inside a member's data, and the cut
    // below would fall in the wrong place.
    ASSERT_EQ(text % 512, 0u);
    const struct {
        const char* name;
        std::string data;
    } cases[] = {
        {"length not a whole record", archive.substr(0, archive.size() - 1)},
        {"member past the end", overlong},
        {"cut in a member", archive.substr(0, text + 1024)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The quick test and the compression must agree: what the one calls no archive the other
        // has to refuse.
        EXPECT_EQ(vesk_is_tar_archive(c.data.data(), c.data.size()), 0);
        std::string out(vesk_compress_bound(c.data.size(), VESK_TAR, 4096), '\0');
        size_t size = 1;
        EXPECT_EQ(vesk_compress(&out[0], out.size(), &size, c.data.data(), c.data.size(), VESK_TAR, 4096),
                  VESK_ERROR_NOT_TAR);
        // Streaming finds out when the walk breaks, at the latest at the end.
        std::string sink;
        vesk_cctx* ctx = vesk_cctx_create();
        vesk_cctx_set_writer(ctx, appendTo, &sink);
        // The error may come from any of the three calls, so each runs only if the one before
        // succeeded. A length that is no multiple of 512 can be refused at begin, while a bad
        // member shows only once its header has been given.
        int status = vesk_compress_begin(ctx, c.data.size(), VESK_TAR, 4096);
        if (status == VESK_OK) status = vesk_compress_write(ctx, c.data.data(), c.data.size());
        if (status == VESK_OK) status = vesk_compress_finish(ctx);
        EXPECT_EQ(status, VESK_ERROR_NOT_TAR);
        vesk_cctx_free(ctx);
    }
    EXPECT_EQ(vesk_is_tar_archive(nullptr, 0), 1);
}

// ---- Checksum ----------------------------------------------------------

TEST(LibraryApi, ChecksumTrailerIsAppendedAndVerified) {
    const std::string data = sampleData(50000, 14);
    // The checksum covers the original data, not the compressed bytes, and is computed here apart
    // from the compressor so that the trailer can be built by hand.
    const uint32_t crc = crc32cUpdate(0, data.data(), data.size());
    for (unsigned flags : ALL_FLAGS) {
        SCOPED_TRACE(describe(flags, 4096));
        const std::string plain = compressed(data, flags, 4096);
        const std::string checked = compressed(data, flags | VESK_CHECKSUM, 4096);
        std::string trailer = "VKCS";
        // The CRC follows the four magic letters with its lowest byte first: the shifts are 0, 8,
        // 16 and 24 bits. The trailer is 8 bytes in all.
        for (int i = 0; i < 4; ++i) trailer += static_cast<char>(crc >> (8 * i));
        // Asking for a checksum changes nothing before the trailer. In particular the header does
        // not record VESK_CHECKSUM, so both streams share the same leading bytes.
        EXPECT_TRUE(checked == plain + trailer);
        EXPECT_TRUE(compressStreaming(data, flags | VESK_CHECKSUM, 4096, fixed(7), fixed(3)) == checked);

        Restored restored = decompressed(checked);
        EXPECT_EQ(restored.status, VESK_OK);
        EXPECT_TRUE(restored.data == data);
        EXPECT_EQ(decompressStreaming(checked, fixed(1000), fixed(1000)).status, VESK_STREAM_END);
        EXPECT_EQ(decompressStreaming(checked, fixed(1), fixed(7)).status, VESK_STREAM_END);

        // Data that decodes but does not match: the stored CRC flipped.
        for (size_t bit : {0u, 9u, 31u}) {
            std::string wrong = checked;
            // The CRC is the last 4 bytes, so bit 9 is bit 1 of the byte at size - 3, and bit 31
            // is the top bit of the very last byte. All three ways to decompress must report the
            // checksum, not general damage.
            wrong[wrong.size() - 4 + bit / 8] ^= static_cast<char>(1 << (bit % 8));
            EXPECT_EQ(decompressed(wrong).status, VESK_ERROR_CHECKSUM);
            EXPECT_EQ(decompressStreaming(wrong, fixed(333), fixed(5000)).status, VESK_ERROR_CHECKSUM);
            EXPECT_EQ(decompressFrom(wrong, 100).status, VESK_ERROR_CHECKSUM);
        }
        // A damaged magic is stray bytes.
        std::string badMagic = checked;
        // The byte at plain.size() is the first of the trailer. Once the magic is broken there is
        // no checksum to compare, which is why the result differs from the flipped CRC above.
        badMagic[plain.size()] ^= 1;
        EXPECT_EQ(decompressed(badMagic).status, VESK_ERROR_DAMAGED);
    }
}

// ---- The size bound ----------------------------------------------------

// Two interleaved ramps: no runs and no repeated contexts.
std::string alternating(size_t n) {
    std::string s(n, '\0');
    // Even positions count down and odd ones up: the first bytes are 255, 1, 253, 3. Neighbouring
    // bytes differ at each step, so the run-length stage has nothing to shorten.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 2 ? i : 255 - i % 256);
    return s;
}

TEST(LibraryApi, CompressBoundHoldsInEveryMode) {
    // Incompressible and awkward inputs; the tar ones are archives of many
    // small members of noise.
    std::string tinyMembers;
    // Builds 60 members by hand, each with a 512-byte header. Sizes go round 0, 1, 2, 3, 4, and a
    // member with data gets a whole record of noise, padding included. With 48 such records and
    // two end records this makes 110 records, or 56320 bytes.
    for (int i = 0; i < 60; ++i) {
        std::string record(512, '\0');
        std::snprintf(&record[0], 100, "m%d", i);
        // Eleven octal digits and the closing zero byte fill the 12 bytes of the size field
        // exactly.
        std::snprintf(&record[124], 12, "%011o", i % 5);
        tinyMembers += record + randomBytes(i % 5 ? 512 : 0, static_cast<uint32_t>(i));
    }
    tinyMembers += std::string(1024, '\0');
    const struct {
        const char* name;
        std::string data;
        bool tar;
    } inputs[] = {
        {"one byte", "q", false},
        {"two bytes", "qz", false},
        {"noise 511", randomBytes(511, 15), false},
        {"noise 4097", randomBytes(4097, 16), false},
        {"noise 300000", randomBytes(300000, 17), false},
        {"alternating", alternating(70000), false},
        {"tiny tar members", tinyMembers, true},
    };
    // The closest approach to the bound over all cases. It is printed and recorded for the reader
    // and decides nothing: only a size above the bound or a failed call fails the test.
    double worst = 0;
    std::string worstCase;
    for (const auto& input : inputs) {
        for (unsigned flags : ALL_FLAGS) {
            for (uint32_t blockSize : {1u, 3u, 1000u, 65536u, VESK_DEFAULT_BLOCK_SIZE}) {
                // Blocks of 1 or 3 bytes turn long input into a vast number of blocks, 300000 for
                // the longest noise, so those sizes are tried only on inputs up to 5000 bytes.
                if (blockSize < 1000 && input.data.size() > 5000) continue;
                for (unsigned extra : {0u, static_cast<unsigned>(VESK_CHECKSUM)}) {
                    // VESK_TAR goes only with the input that is an archive; the others would be
                    // refused with VESK_ERROR_NOT_TAR before any size could be measured.
                    const unsigned options = flags | extra | (input.tar ? VESK_TAR : 0);
                    SCOPED_TRACE(std::string(input.name) + ", " + describe(options, blockSize));
                    const size_t bound = vesk_compress_bound(input.data.size(), options, blockSize);
                    // The buffer is exactly as long as the bound, so a bound that is too low shows
                    // either as an error from the call or, with a sanitizer, as a write past the
                    // end.
                    std::unique_ptr<char[]> out(new char[bound]);
                    size_t size = 0;
                    ASSERT_EQ(vesk_compress(out.get(), bound, &size, input.data.data(), input.data.size(),
                                            options, blockSize),
                              VESK_OK);
                    EXPECT_LE(size, bound);
                    const double ratio = static_cast<double>(size) / static_cast<double>(bound);
                    if (ratio > worst) {
                        worst = ratio;
                        worstCase = std::string(input.name) + ", " + describe(options, blockSize) + ": " +
                                    std::to_string(size) + " of " + std::to_string(bound);
                    }
                }
            }
        }
    }
    std::printf("worst compressed size / bound: %.3f (%s)\n", worst, worstCase.c_str());
    RecordProperty("worst_bound_ratio", std::to_string(worst));
}

// ---- Damaged and stray input -------------------------------------------

// A small tar archive: a member of 700 bytes, an empty one, end records.
std::string smallArchive() {
    // Written by hand rather than by tar, so that its size is small and fixed. The cuts in
    // EveryTruncationIsAnError then stay few enough to try with each flags word.
    std::string archive;
    for (uint32_t size : {700u, 0u}) {
        std::string record(512, '\0');
        std::snprintf(&record[0], 100, "member%u", size);
        std::snprintf(&record[124], 12, "%011o", size);
        archive += record + sampleData(size, size);
        // Pads to a whole record with zeros. After the first member 512 + 700 = 1212 bytes become
        // (1212 + 511) / 512 = 3 records, or 1536; the second adds only its header, giving 2048,
        // which stays as it is.
        archive.resize((archive.size() + 511) / 512 * 512, '\0');
    }
    return archive + std::string(1024, '\0');
}

TEST(LibraryApi, EveryTruncationIsAnError) {
    const std::string plain = sampleData(3000, 18), archive = smallArchive();
    for (const std::string* data : {&plain, &archive}) {
        for (unsigned flags : ALL_FLAGS) {
            // A checksum is part of each stream here, so cuts within the trailer are tried as
            // well.
            const unsigned options = flags | VESK_CHECKSUM | (data == &archive ? VESK_TAR : 0);
            SCOPED_TRACE(describe(options, 1000));
            const std::string packed = compressed(*data, options, 1000);
            // The trailer is 4 bytes of magic and 4 of CRC. A cut right before it leaves a
            // complete stream that decompresses well, so this one cut cannot be expected to fail.
            const size_t withoutTrailer = packed.size() - 8;
            for (size_t cut = 0; cut < packed.size(); cut = nextCase(cut, packed.size(), 3, 20)) {
                if (cut == withoutTrailer) continue;  // a sound stream without a checksum
                const std::string prefix = packed.substr(0, cut);
                // Gives the room the full data needs instead of asking the header, so a refusal
                // comes from the missing bytes and not from a buffer that is too small.
                const Restored restored = decompressed(prefix, data->size());
                // Error codes are negative, while VESK_OK and VESK_STREAM_END are not. Which error
                // a cut gives is left open. The fatal ASSERT stops at the first bad cut instead of
                // repeating the message for each one.
                ASSERT_LT(restored.status, 0) << "cut to " << cut;
                // The slower streaming and threaded paths are tried at cuts divisible by 97 and at
                // the last 19 before the full length, where the end of the last block and the
                // trailer lie.
                if (cut % 97 == 0 || cut + 20 > packed.size()) {
                    EXPECT_LT(decompressStreaming(prefix, fixed(50), fixed(700)).status, 0)
                        << "cut to " << cut;
                    EXPECT_LT(decompressThreaded(prefix).status, 0) << "cut to " << cut;
                }
            }
        }
    }
}

TEST(LibraryApi, BitFlipsNeverGiveTheWrongLength) {
    const std::string data = sampleData(2500, 19);
    std::mt19937 random(20);
    for (unsigned flags : ALL_FLAGS) {
        for (unsigned extra : {0u, static_cast<unsigned>(VESK_CHECKSUM)}) {
            SCOPED_TRACE(describe(flags | extra, 1000));
            const std::string packed = compressed(data, flags | extra, 1000);
            int refused = 0;
            // The first 104 trials flip each bit of the 13-byte header once, and the other 196
            // pick a bit anywhere. Bit 32, for example, is the lowest bit of the length and turns
            // 2500 into 2501.
            for (int trial = 0; trial < 300; ++trial) {
                std::string damaged = packed;
                // Every bit of the header, then bits anywhere.
                const size_t bit = trial < 13 * 8 ? trial : random() % (packed.size() * 8);
                damaged[bit / 8] ^= static_cast<char>(1 << (bit % 8));
                // Room for the length the header now claims (bounded).
                const Restored restored = decompressed(damaged, data.size() + 4096);
                if (restored.status == VESK_OK) {
                    // Without a checksum a flipped bit may decode to other content unnoticed, so
                    // only the length is promised. A header that claims another length must
                    // therefore be refused, not followed.
                    EXPECT_EQ(restored.data.size(), data.size()) << "bit " << bit;
                } else {
                    EXPECT_LT(restored.status, 0);
                    ++refused;
                }
                // Decoding and inverting on several threads stops as cleanly.
                if (trial % 10 == 0) {
                    // Only every tenth trial runs the threaded path, 30 in each round, as each of
                    // them makes a new context with three threads.
                    const Restored threaded = decompressThreaded(damaged);
                    if (threaded.status == VESK_STREAM_END) {
                        EXPECT_EQ(threaded.data.size(), data.size()) << "bit " << bit;
                    } else {
                        EXPECT_LT(threaded.status, 0) << "bit " << bit;
                    }
                }
            }
            // Keeps the loop from passing emptily: if no flip at all were refused, the damage
            // would not be reaching the decoder.
            EXPECT_GT(refused, 0);
        }
    }
}

TEST(LibraryApi, BytesAfterTheStreamAreDamage) {
    const std::string data = sampleData(20000, 21);
    for (unsigned flags : ALL_FLAGS) {
        SCOPED_TRACE(describe(flags, 8192));
        const std::string packed = compressed(data, flags, 8192);
        const std::string checked = compressed(data, flags | VESK_CHECKSUM, 8192);
        // Whole streams after the first are joined to it; a cut one, or
        // zeros (empty streams after the first), are not.
        const std::string cases[] = {
            packed + packed.substr(0, packed.size() - 1),
            packed + std::string(1, '\0'),
            packed + std::string(8, '\0'),
            packed + std::string(13, '\0'),
            packed + std::string(4096, '\0'),
            checked + checked.substr(0, checked.size() - 4),
            checked + std::string(1, '\0'),
        };
        // Each case goes through the one-shot, buffer and callback styles, since each of them
        // learns in its own way that the input has ended.
        for (const std::string& stray : cases) {
            SCOPED_TRACE(std::to_string(stray.size()) + " bytes");
            // The buffer has room for the first stream alone, as its size comes from the first
            // header. What follows must still be reported as damage and not as a buffer too small.
            EXPECT_EQ(decompressed(stray).status, VESK_ERROR_DAMAGED);
            EXPECT_EQ(decompressStreaming(stray, fixed(4000), fixed(65536)).status, VESK_ERROR_DAMAGED);
            EXPECT_EQ(decompressFrom(stray, 1000).status, VESK_ERROR_DAMAGED);
        }
    }
}

// ---- Output buffers too small ------------------------------------------

TEST(LibraryApi, OutputBufferOneByteShort) {
    const std::string data = sampleData(40000, 22);
    for (unsigned flags : ALL_FLAGS) {
        for (unsigned extra : {0u, static_cast<unsigned>(VESK_CHECKSUM)}) {
            SCOPED_TRACE(describe(flags | extra, 4096));
            const std::string packed = compressed(data, flags | extra, 4096);
            // Buffers of exactly the size: the sanitizer build catches any
            // write beyond them.
            for (size_t capacity : {packed.size() - 1, packed.size()}) {
                // A capacity of just the compressed size has to be enough. vesk_compress_bound
                // tells how much room will do in any case; it is not a minimum that the call
                // demands.
                std::unique_ptr<char[]> out(new char[capacity]);
                size_t size = 777;
                const int status =
                    vesk_compress(out.get(), capacity, &size, data.data(), data.size(), flags | extra, 4096);
                if (capacity < packed.size()) {
                    EXPECT_EQ(status, VESK_ERROR_DST_TOO_SMALL);
                    // The size is set to 0 on failure; the starting value of 777 shows that the
                    // library did so.
                    EXPECT_EQ(size, 0u);
                } else {
                    ASSERT_EQ(status, VESK_OK);
                    EXPECT_EQ(std::string(out.get(), size), packed);
                }
            }
            // The same pair of capacities on the way back. With the checksum the data itself may
            // be complete when the room runs out, yet a buffer one byte short must not pass.
            for (size_t capacity : {data.size() - 1, data.size()}) {
                std::unique_ptr<char[]> out(new char[capacity]);
                size_t size = 777;
                const int status = vesk_decompress(out.get(), capacity, &size, packed.data(), packed.size());
                if (capacity < data.size()) {
                    EXPECT_EQ(status, VESK_ERROR_DST_TOO_SMALL);
                    EXPECT_EQ(size, 0u);
                } else {
                    ASSERT_EQ(status, VESK_OK);
                    EXPECT_EQ(std::string(out.get(), size), data);
                }
            }
        }
    }
    // Nothing fits in no buffer at all.
    size_t size = 1;
    // A null buffer of capacity 0 is a valid argument that simply has no room. A null buffer with
    // a capacity above 0 is an argument error instead, as ArgumentErrors checks.
    EXPECT_EQ(vesk_compress(nullptr, 0, &size, "abc", 3, 0, 1000), VESK_ERROR_DST_TOO_SMALL);
    const std::string packed = compressed("abc", 0, 1000);
    EXPECT_EQ(vesk_decompress(nullptr, 0, &size, packed.data(), packed.size()), VESK_ERROR_DST_TOO_SMALL);
    const std::string empty = compressed("", 0, 1000);
    // An empty stream restores to nothing, so no buffer is enough for it, and the size is set to
    // 0.
    EXPECT_EQ(vesk_decompress(nullptr, 0, &size, empty.data(), empty.size()), VESK_OK);
    EXPECT_EQ(size, 0u);
}

// ---- Headers, names, arguments, order ----------------------------------

std::string headerBytes(uint32_t maxBlockSize, uint32_t length, uint32_t flags, uint8_t kind) {
    // Builds a header by hand, 13 bytes in all: three words with the lowest byte first, then the
    // kind. A block size of 3000, or 0xBB8, is stored as B8 0B 00 00. This allows headers that the
    // compressor would not write.
    std::string bytes;
    for (uint32_t word : {maxBlockSize, length, flags})
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>(word >> (8 * i));
    bytes += static_cast<char>(kind);
    return bytes;
}

TEST(LibraryApi, ReadHeader) {
    const std::string packed = compressed(sampleData(5000, 23), 11, 3000);
    vesk_header header;
    ASSERT_EQ(vesk_read_header(packed.data(), packed.size(), &header), VESK_OK);
    EXPECT_EQ(header.max_block_size, 3000u);
    EXPECT_EQ(header.uncompressed_length, 5000u);
    EXPECT_EQ(header.flags, 11u);
    EXPECT_EQ(header.archive_kind, static_cast<uint32_t>(VESK_ARCHIVE_PLAIN));
    // max_block_size repeats the stored word, while block_size is what the data really needs: the
    // smaller of that word and the length. Here both are 3000, as 5000 bytes are longer than a
    // block.
    EXPECT_EQ(header.block_size, 3000u);
    // The header alone is enough.
    ASSERT_EQ(vesk_read_header(packed.data(), VESK_HEADER_SIZE, &header), VESK_OK);
    EXPECT_EQ(header.uncompressed_length, 5000u);

    const struct {
        const char* name;
        std::string bytes;
        int status;
        // The expected block_size, the smaller of the two words: a maximum of 8 MiB with 1000
        // bytes of data gives 1000. It is checked even for refused headers, so the fields must be
        // filled in before the status is decided.
        uint32_t blockSize;
    } cases[] = {
        {"short input", headerBytes(1000, 1000, 0, 0).substr(0, 12), VESK_ERROR_DAMAGED, 0},
        {"nothing", std::string(), VESK_ERROR_DAMAGED, 0},
        {"block size above the length", headerBytes(8u << 20, 1000, 1, 0), VESK_OK, 1000},
        {"unknown flag bit", headerBytes(1000, 1000, 4, 0), VESK_ERROR_DAMAGED, 1000},
        {"high flag bit", headerBytes(1000, 1000, 0x100, 0), VESK_ERROR_DAMAGED, 1000},
        {"block size 0 with data", headerBytes(0, 1000, 0, 0), VESK_ERROR_DAMAGED, 0},
        {"empty with block size 0", headerBytes(0, 0, 0, 0), VESK_OK, 0},
        {"tar of odd length", headerBytes(4096, 1000, 0, 1), VESK_ERROR_DAMAGED, 1000},
        {"tar", headerBytes(4096, 10240, 3, 1), VESK_OK, 4096},
        {"block too large", headerBytes(VESK_MAX_BLOCK_SIZE + 1, 0xFFFFFFFFu, 0, 0),
         VESK_ERROR_BLOCK_SIZE_TOO_LARGE, VESK_MAX_BLOCK_SIZE + 1},
        {"largest block", headerBytes(VESK_MAX_BLOCK_SIZE, 0xFFFFFFFFu, 0, 0), VESK_OK, VESK_MAX_BLOCK_SIZE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vesk_header read;
        // Fills the struct with a pattern, so that a field the library leaves unset cannot match
        // by chance.
        std::memset(&read, 0xAB, sizeof read);
        EXPECT_EQ(vesk_read_header(c.bytes.data(), c.bytes.size(), &read), c.status);
        // Shorter input has no complete header to fill the fields from, so only its status is
        // checked.
        if (c.bytes.size() >= VESK_HEADER_SIZE) {
            EXPECT_EQ(read.block_size, c.blockSize);
            // The inner cast to uint8_t keeps a kind byte above 127 from turning into a huge
            // number by sign extension.
            EXPECT_EQ(read.archive_kind, static_cast<uint32_t>(static_cast<uint8_t>(c.bytes[12])));
        }
        // Decompression refuses the header the same way.
        if (c.status != VESK_OK) {
            // With capacity 0 a buffer too small would also be a possible answer. The header's own
            // error has to come first.
            EXPECT_EQ(decompressed(c.bytes, 0).status, c.status);
        }
    }
    EXPECT_EQ(vesk_read_header(packed.data(), packed.size(), nullptr), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_read_header(nullptr, 13, &header), VESK_ERROR_ARGUMENT);
}

TEST(LibraryApi, StatusNamesAndVersion) {
    const int codes[] = {VESK_OK,
                         VESK_STREAM_END,
                         VESK_ERROR_DAMAGED,
                         VESK_ERROR_CHECKSUM,
                         VESK_ERROR_BLOCK_SIZE_ZERO,
                         VESK_ERROR_BLOCK_SIZE_TOO_LARGE,
                         VESK_ERROR_INPUT_TOO_LARGE,
                         VESK_ERROR_NOT_TAR,
                         VESK_ERROR_LENGTH,
                         VESK_ERROR_DST_TOO_SMALL,
                         VESK_ERROR_READ,
                         VESK_ERROR_WRITE,
                         VESK_ERROR_MEMORY,
                         VESK_ERROR_ARGUMENT,
                         VESK_ERROR_STAGE};
    // Codes outside the list share one fallback name, from below and from above. The loop uses it
    // to notice a code whose name has not been added.
    const std::string unknown = vesk_status_name(-99);
    EXPECT_FALSE(unknown.empty());
    EXPECT_EQ(unknown, vesk_status_name(2));
    std::vector<std::string> names;
    for (int code : codes) {
        // Comes before the string is built, because constructing a std::string from a null pointer
        // is undefined.
        ASSERT_NE(vesk_status_name(code), nullptr);
        const std::string name = vesk_status_name(code);
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name, unknown) << code;
        // `names` holds only the codes handled so far, so a count above 0 means that two codes
        // share a name.
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
        names.push_back(name);
    }
    EXPECT_EQ(std::string(vesk_version()), std::to_string(VESK_VERSION_MAJOR) + "." +
                                               std::to_string(VESK_VERSION_MINOR) + "." +
                                               std::to_string(VESK_VERSION_PATCH));
    EXPECT_EQ(vesk_version_number(), static_cast<unsigned>(VESK_VERSION_NUMBER));
}

TEST(LibraryApi, ArgumentErrors) {
    char out[256];
    size_t size = 0;
    // The calls break one argument each. Null is an error only where bytes are claimed: a null
    // source with length 3 is refused, while one with length 0 compresses as empty input.
    EXPECT_EQ(vesk_compress(out, sizeof out, nullptr, "abc", 3, 0, 1000), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_compress(nullptr, 10, &size, "abc", 3, 0, 1000), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_compress(out, sizeof out, &size, nullptr, 3, 0, 1000), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_compress(out, sizeof out, &size, nullptr, 0, 0, 1000), VESK_OK);
    EXPECT_EQ(vesk_decompress(out, sizeof out, nullptr, "abc", 3), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_decompress(out, sizeof out, &size, nullptr, 3), VESK_ERROR_ARGUMENT);

    const struct {
        const char* name;
        // 64 bits wide so that 4 GiB can be asked for at all. The header stores the length in 32
        // bits, so 2^32 - 1 is the most that fits and 2^32 is refused.
        uint64_t length;
        unsigned flags;
        // A block size of 0 is an error only when there is data to split; with length 0 it passes.
        // The sound case has length 1024 because VESK_TAR demands a multiple of 512.
        uint32_t blockSize;
        int status;
    } checks[] = {
        {"sound", 1024, 11 | VESK_TAR | VESK_CHECKSUM, 1000, VESK_OK},
        {"flag bit 2", 1000, 4, 1000, VESK_ERROR_ARGUMENT},
        {"unknown option", 1000, 0x800, 1000, VESK_ERROR_ARGUMENT},
        {"high bit", 1000, 0x80000000u, 1000, VESK_ERROR_ARGUMENT},
        {"block size 0", 1000, 0, 0, VESK_ERROR_BLOCK_SIZE_ZERO},
        {"block size 0, empty", 0, 0, 0, VESK_OK},
        {"block too large", 1ull << 31, 0, 0xFFFFFFFFu, VESK_ERROR_BLOCK_SIZE_TOO_LARGE},
        {"largest block", 1ull << 31, 0, VESK_MAX_BLOCK_SIZE, VESK_OK},
        {"4 GiB", 1ull << 32, 0, 1000, VESK_ERROR_INPUT_TOO_LARGE},
        {"4 GiB less a byte", (1ull << 32) - 1, 0, 1000, VESK_OK},
        {"tar of odd length", 1000, VESK_TAR, 1000, VESK_ERROR_NOT_TAR},
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(c.name);
        // vesk_compress_check judges the numbers alone, without a context. The begin call below
        // must give the same answer, so a caller can rely on the check beforehand.
        EXPECT_EQ(vesk_compress_check(c.length, c.flags, c.blockSize), c.status);
        // Beginning a sound stream takes memory for a block: only small ones.
        if (c.status == VESK_OK && c.blockSize > 65536) continue;
        vesk_cctx* ctx = vesk_cctx_create();
        EXPECT_EQ(vesk_compress_begin(ctx, c.length, c.flags, c.blockSize), c.status);
        vesk_cctx_free(ctx);
    }
    std::string data(1000, 'a');
    // The one-shot call applies the same rules and returns the same codes.
    EXPECT_EQ(vesk_compress(out, sizeof out, &size, data.data(), data.size(), 4, 1000), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_compress(out, sizeof out, &size, data.data(), data.size(), 0, 0),
              VESK_ERROR_BLOCK_SIZE_ZERO);

    // Null contexts and arguments.
    size_t used, written;
    EXPECT_EQ(vesk_cctx_set_threads(nullptr, 1), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_cctx_set_writer(nullptr, appendTo, nullptr), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_cctx_set_progress(nullptr, nullptr, nullptr), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_compress_begin(nullptr, 0, 0, 1000), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_compress_write(nullptr, "a", 1), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_compress_finish(nullptr), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_compress_stream(nullptr, "a", 1, &used, out, 1, &written, 1), VESK_ERROR_ARGUMENT);
    // This call returns a size and has no way to report an error, so a null context counts as 0
    // bytes.
    EXPECT_EQ(vesk_compressed_size(nullptr), 0u);
    EXPECT_EQ(vesk_dctx_set_threads(nullptr, 1), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_dctx_set_writer(nullptr, appendTo, nullptr), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_dctx_set_progress(nullptr, nullptr, nullptr), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_decompress_from(nullptr, ShortReader::read, nullptr), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_decompress_stream(nullptr, "a", 1, &used, out, 1, &written, 1), VESK_ERROR_ARGUMENT);
    vesk_header header;
    EXPECT_EQ(vesk_dctx_header(nullptr, &header), VESK_ERROR_ARGUMENT);
    // Freeing null does nothing, as with free(), so clean-up code needs no test of its own.
    vesk_cctx_free(nullptr);
    vesk_dctx_free(nullptr);

    vesk_cctx* cctx = vesk_cctx_create();
    // Begins a sound stream first, so that the missing pointer is the only thing wrong with each
    // call that follows and cannot be mistaken for a call out of order.
    ASSERT_EQ(vesk_compress_begin(cctx, 1, 0, 1000), VESK_OK);
    EXPECT_EQ(vesk_compress_stream(cctx, nullptr, 1, &used, out, 1, &written, 1), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_compress_stream(cctx, "a", 1, nullptr, out, 1, &written, 1), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_compress_stream(cctx, "a", 1, &used, nullptr, 1, &written, 1), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_compress_stream(cctx, "a", 1, &used, out, 1, nullptr, 1), VESK_ERROR_ARGUMENT);
    vesk_cctx_free(cctx);
    vesk_dctx* dctx = vesk_dctx_create();
    EXPECT_EQ(vesk_decompress_from(dctx, nullptr, nullptr), VESK_ERROR_ARGUMENT);
    // A fresh decompressing context takes input at once, so no begin is needed before these
    // checks.
    EXPECT_EQ(vesk_decompress_stream(dctx, nullptr, 1, &used, out, 1, &written, 1), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_decompress_stream(dctx, "a", 1, &used, nullptr, 1, &written, 1), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_dctx_header(dctx, nullptr), VESK_ERROR_ARGUMENT);
    vesk_dctx_free(dctx);
}

// A writer that fails: any data it is given is turned down with a nonzero return.
int refuse(void*, const void*, size_t) { return 1; }
// A negative return from a reader means failure and must give VESK_ERROR_READ.
long failRead(void*, void*, size_t) { return -1; }
// Claims one byte more than there was room for. The library has to reject the count, since using
// it would mean reading beyond its own buffer.
long readTooMuch(void*, void*, size_t size) { return static_cast<long>(size) + 1; }
// Returns 0, the sign for the end of input, at once. That is no read error but an empty stream
// without a header, hence VESK_ERROR_DAMAGED.
long readNothing(void*, void*, size_t) { return 0; }

TEST(LibraryApi, CallsOutOfOrder) {
    char out[4096];
    size_t used, written;
    std::string sink;

    // Compression: nothing before begin; the writer decides the style.
    vesk_cctx* ctx = vesk_cctx_create();
    EXPECT_EQ(vesk_compress_write(ctx, "a", 1), VESK_ERROR_STAGE);
    EXPECT_EQ(vesk_compress_finish(ctx), VESK_ERROR_STAGE);
    EXPECT_EQ(vesk_compress_stream(ctx, "a", 1, &used, out, sizeof out, &written, 1), VESK_ERROR_STAGE);
    ASSERT_EQ(vesk_compress_begin(ctx, 3, 0, 1000), VESK_OK);
    EXPECT_EQ(vesk_compress_write(ctx, "a", 1), VESK_ERROR_ARGUMENT);  // no writer: a missing argument
    // Threads, writer and progress are fixed from begin to the end of the stream; changing them in
    // between is refused and leaves the stream usable, as the next compression call shows.
    EXPECT_EQ(vesk_cctx_set_threads(ctx, 2), VESK_ERROR_STAGE);
    EXPECT_EQ(vesk_cctx_set_writer(ctx, appendTo, &sink), VESK_ERROR_STAGE);
    EXPECT_EQ(vesk_cctx_set_progress(ctx, nullptr, nullptr), VESK_ERROR_STAGE);
    EXPECT_EQ(vesk_compress_stream(ctx, "abc", 3, &used, out, sizeof out, &written, 1), VESK_STREAM_END);
    // The end of a stream returns the context to its idle state, so even an empty call is out of
    // order until the next begin.
    EXPECT_EQ(vesk_compress_stream(ctx, "", 0, &used, out, sizeof out, &written, 1), VESK_ERROR_STAGE);

    // Accepted again, because the stream before has ended. From here on the context works in the
    // writer style.
    ASSERT_EQ(vesk_cctx_set_writer(ctx, appendTo, &sink), VESK_OK);
    EXPECT_EQ(vesk_compress_write(ctx, "a", 1), VESK_ERROR_STAGE);  // no stream begun
    ASSERT_EQ(vesk_compress_begin(ctx, 3, 0, 1000), VESK_OK);
    // With a writer set, the buffer style is refused, as the output has somewhere else to go. The
    // write that follows reaches the length check, so the refusal has not ended the stream.
    EXPECT_EQ(vesk_compress_stream(ctx, "abc", 3, &used, out, sizeof out, &written, 1), VESK_ERROR_STAGE);
    // Four bytes against three announced fail at the write itself. Too few can only be noticed at
    // finish, as the next stream shows.
    EXPECT_EQ(vesk_compress_write(ctx, "abcd", 4), VESK_ERROR_LENGTH);
    // A failed stream needs no clean-up: begin starts a new one on the same context.
    ASSERT_EQ(vesk_compress_begin(ctx, 3, 0, 1000), VESK_OK);
    EXPECT_EQ(vesk_compress_write(ctx, "ab", 2), VESK_OK);
    EXPECT_EQ(vesk_compress_finish(ctx), VESK_ERROR_LENGTH);
    ASSERT_EQ(vesk_compress_begin(ctx, 3, 0, 1000), VESK_OK);
    EXPECT_EQ(vesk_compress_write(ctx, "abc", 3), VESK_OK);
    EXPECT_EQ(vesk_compress_finish(ctx), VESK_OK);
    EXPECT_EQ(vesk_compress_finish(ctx), VESK_ERROR_STAGE);
    EXPECT_EQ(vesk_compress_write(ctx, "a", 1), VESK_ERROR_STAGE);
    vesk_cctx_free(ctx);

    // Buffer style: more input than announced, or too little at the end.
    ctx = vesk_cctx_create();
    ASSERT_EQ(vesk_compress_begin(ctx, 3, 0, 1000), VESK_OK);
    EXPECT_EQ(vesk_compress_stream(ctx, "abcd", 4, &used, out, sizeof out, &written, 1), VESK_ERROR_LENGTH);
    ASSERT_EQ(vesk_compress_begin(ctx, 3, 0, 1000), VESK_OK);
    EXPECT_EQ(vesk_compress_stream(ctx, "ab", 2, &used, out, sizeof out, &written, 1), VESK_ERROR_LENGTH);
    vesk_cctx_free(ctx);

    // A failing writer.
    ctx = vesk_cctx_create();
    vesk_cctx_set_writer(ctx, refuse, nullptr);
    // Noise does not shrink, so 3000 blocks of it make about as much output as input. That is far
    // more than needed for the refusing writer to be called.
    const std::string data = randomBytes(3000000, 24);
    ASSERT_EQ(vesk_compress_begin(ctx, data.size(), 0, 1000), VESK_OK);
    int status = vesk_compress_write(ctx, data.data(), data.size());
    // The failure may appear at the write or only at finish, depending on when output is passed
    // on, so the test accepts either.
    if (status == VESK_OK) status = vesk_compress_finish(ctx);
    EXPECT_EQ(status, VESK_ERROR_WRITE);
    vesk_cctx_free(ctx);

    // Decompression: the callback style wants a writer; the header is known
    // once read.
    const std::string packed = compressed("hello", 1, 1000);
    vesk_dctx* dctx = vesk_dctx_create();
    vesk_header header;
    EXPECT_EQ(vesk_dctx_header(dctx, &header), VESK_ERROR_STAGE);
    ShortReader reader{&packed, 0, std::mt19937(1), 3};
    // No writer is set, so there is nowhere to put the output: a missing argument, not a wrong
    // order.
    EXPECT_EQ(vesk_decompress_from(dctx, ShortReader::read, &reader), VESK_ERROR_ARGUMENT);
    // Five of the header's 13 bytes: enough to start a stream, too few to know anything from the
    // header.
    size_t give = 5;
    EXPECT_EQ(vesk_decompress_stream(dctx, packed.data(), give, &used, out, sizeof out, &written, 0),
              VESK_OK);
    EXPECT_EQ(vesk_dctx_header(dctx, &header), VESK_ERROR_STAGE);
    EXPECT_EQ(vesk_dctx_set_writer(dctx, appendTo, &sink), VESK_ERROR_STAGE);  // mid-stream
    // Goes on in the same stream from the first byte not yet consumed. The refused calls in
    // between must not have disturbed it.
    Restored rest = decompressStreaming(dctx, packed.substr(used), fixed(1), fixed(1));
    EXPECT_EQ(rest.status, VESK_STREAM_END);
    EXPECT_EQ(rest.data, "hello");
    // The header stays readable after the stream has ended, until another one starts.
    ASSERT_EQ(vesk_dctx_header(dctx, &header), VESK_OK);
    EXPECT_EQ(header.uncompressed_length, 5u);
    EXPECT_EQ(header.flags, 1u);

    // Failing callbacks.
    ASSERT_EQ(vesk_dctx_set_writer(dctx, refuse, nullptr), VESK_OK);
    // The reader is set back to the start, so that the next call sees a whole stream and the
    // writer is what fails.
    reader.at = 0;
    EXPECT_EQ(vesk_decompress_from(dctx, ShortReader::read, &reader), VESK_ERROR_WRITE);
    // Each failed call ends its stream, so the next one starts afresh and reports its own error
    // instead of the one before.
    EXPECT_EQ(vesk_decompress_from(dctx, failRead, nullptr), VESK_ERROR_READ);
    EXPECT_EQ(vesk_decompress_from(dctx, readTooMuch, nullptr), VESK_ERROR_READ);
    EXPECT_EQ(vesk_decompress_from(dctx, readNothing, nullptr), VESK_ERROR_DAMAGED);
    status = VESK_OK;
    // The refusing writer also counts for the streaming call. Sound input keeps giving VESK_OK
    // until the first output is passed on, so the loop ends with the writer's error.
    for (size_t at = 0; status == VESK_OK;) {
        status = vesk_decompress_stream(dctx, packed.data() + at, packed.size() - at, &used, nullptr, 0,
                                        &written, 1);
        at += used;
    }
    EXPECT_EQ(status, VESK_ERROR_WRITE);
    vesk_dctx_free(dctx);
}

// ---- Contexts and threads ----------------------------------------------

TEST(LibraryApi, ContextsAreReusedStreamAfterStream) {
    const std::string first = sampleData(90000, 25), second = sampleData(20000, 26);
    vesk_cctx* ctx = vesk_cctx_create();
    vesk_dctx* dctx = vesk_dctx_create();
    // The contexts go from large blocks to small ones and back, with other flags and a checksum in
    // between. The second round shows that nothing left over from the small stream harms the large
    // one.
    for (int round = 0; round < 2; ++round) {
        const std::string a = compressStreaming(ctx, first, 11, 65536, fixed(5000), fixed(4096));
        // Compared with a one-shot result, which does not depend on what the context did before.
        EXPECT_TRUE(a == compressed(first, 11, 65536));
        const std::string b = compressStreaming(ctx, second, 2 | VESK_CHECKSUM, 1000, fixed(999), fixed(50));
        EXPECT_TRUE(b == compressed(second, 2 | VESK_CHECKSUM, 1000));

        Restored restored = decompressStreaming(dctx, a, fixed(3000), fixed(10000));
        EXPECT_EQ(restored.status, VESK_STREAM_END);
        EXPECT_TRUE(restored.data == first);
        // After an error the next call starts a new stream.
        EXPECT_EQ(decompressStreaming(dctx, b + "x", fixed(3000), fixed(10000)).status, VESK_ERROR_DAMAGED);
        restored = decompressStreaming(dctx, b, fixed(3000), fixed(10000));
        EXPECT_EQ(restored.status, VESK_STREAM_END);
        EXPECT_TRUE(restored.data == second);
        vesk_header header;
        // Describes the latest stream, with 20000 bytes, not the first or the failed one.
        ASSERT_EQ(vesk_dctx_header(dctx, &header), VESK_OK);
        EXPECT_EQ(header.uncompressed_length, second.size());
    }
    // A stream abandoned midway is replaced by the next begin.
    ASSERT_EQ(vesk_compress_begin(ctx, first.size(), 0, 1000), VESK_OK);
    char out[100];
    size_t used, written;
    // `last` is 0, so the stream remains open with input taken and perhaps output pending when the
    // next begin comes.
    EXPECT_EQ(vesk_compress_stream(ctx, first.data(), 5000, &used, out, sizeof out, &written, 0), VESK_OK);
    EXPECT_TRUE(compressStreaming(ctx, second, 1, 1000, fixed(100), fixed(100)) ==
                compressed(second, 1, 1000));
    vesk_cctx_free(ctx);
    vesk_dctx_free(dctx);
}

TEST(LibraryApi, ContextsOnSeveralThreadsAtOnce) {
    const std::string data = sampleData(400000, 27);
    const std::string expected = compressed(data, 11, 65536);

    // One thread compressing while another decompresses.
    std::string packed;
    // Each thread writes to a variable of its own, and both only read the shared inputs. Their
    // results are looked at only after the joins.
    Restored restored{VESK_OK, std::string()};
    std::thread compressing([&] { packed = compressStreaming(data, 11, 65536, fixed(10000), fixed(3000)); });
    std::thread decompressing([&] { restored = decompressStreaming(expected, fixed(7000), fixed(9000)); });
    compressing.join();
    decompressing.join();
    EXPECT_TRUE(packed == expected);
    EXPECT_EQ(restored.status, VESK_STREAM_END);
    EXPECT_TRUE(restored.data == data);

    // The same data on four threads at once: the same bytes, one-shot and
    // streaming, with one and with several threads per context.
    for (unsigned threadsEach : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(threadsEach) + " threads a context");
        // Sized before the threads start, so each writes to its own element and the vector does
        // not move while they run.
        std::vector<std::string> results(4);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            // `i` is captured by value because the loop changes it while the thread runs; the rest
            // is shared by reference and outlives the joins.
            threads.emplace_back([&, i] {
                // The one-shot call has no context on which to set a thread count, so it takes
                // part only in the round with one thread each, on threads 0 and 2. With three
                // threads each, all four stream.
                if (i % 2 == 0 && threadsEach == 1) {
                    results[i] = compressed(data, 11, 65536);
                    return;
                }
                vesk_cctx* ctx = vesk_cctx_create();
                vesk_cctx_set_threads(ctx, threadsEach);
                results[i] = compressStreaming(ctx, data, 11, 65536, fixed(12345), fixed(65536));
                vesk_cctx_free(ctx);
            });
        }
        for (std::thread& t : threads) t.join();
        for (const std::string& result : results) EXPECT_TRUE(result == expected);
    }
}

// The bytes never depend on the threads a context uses.
TEST(LibraryApi, ThreadCountDoesNotChangeTheBytes) {
    // 300000 bytes in blocks of 20000 make 15 blocks, more than the four threads asked for, so
    // blocks wait their turn and could come out in the wrong order if nothing kept it.
    const std::string data = sampleData(300000, 28);
    for (unsigned flags : ALL_FLAGS) {
        SCOPED_TRACE(describe(flags, 20000));
        const std::string expected = compressed(data, flags, 20000);
        // A count of 0 is accepted as well and must give the same bytes.
        for (unsigned threads : {2u, 4u, 0u}) {
            vesk_cctx* ctx = vesk_cctx_create();
            ASSERT_EQ(vesk_cctx_set_threads(ctx, threads), VESK_OK);
            EXPECT_TRUE(compressStreaming(ctx, data, flags, 20000, fixed(65536), fixed(65536)) == expected);
            vesk_cctx_free(ctx);
            vesk_dctx* dctx = vesk_dctx_create();
            ASSERT_EQ(vesk_dctx_set_threads(dctx, threads), VESK_OK);
            Restored restored = decompressStreaming(dctx, expected, fixed(65536), fixed(65536));
            EXPECT_EQ(restored.status, VESK_STREAM_END);
            EXPECT_TRUE(restored.data == data);
            vesk_dctx_free(dctx);
        }
    }
}

// Progress is reported block by block, in order, for every stage.
void recordProgress(void* opaque, const vesk_progress* progress) {
    // Copies each report into the vector, so the checks after the stream do not depend on the
    // pointer that was passed in.
    static_cast<std::vector<vesk_progress>*>(opaque)->push_back(*progress);
}

TEST(LibraryApi, ProgressCallbacks) {
    const std::string data = sampleData(2500, 29);
    std::vector<vesk_progress> seen;
    vesk_cctx* ctx = vesk_cctx_create();
    vesk_cctx_set_progress(ctx, recordProgress, &seen);
    const std::string packed = compressStreaming(ctx, data, 0, 1000, fixed(100), fixed(100));
    vesk_cctx_free(ctx);
    // 2500 bytes in blocks of 1000 make three blocks of 1000, 1000 and 500. Each is reported once
    // for each of its two stages, which gives 6 reports.
    ASSERT_EQ(seen.size(), 6u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].stage, i % 2 == 0 ? VESK_STAGE_TRANSFORM : VESK_STAGE_ENCODE);
        // Blocks count from 1: reports 0 and 1 belong to block 1, and reports 4 and 5 to block 3.
        EXPECT_EQ(seen[i].block, i / 2 + 1);
        EXPECT_EQ(seen[i].blocks, 3u);
        // Plain data has no archive members to name.
        EXPECT_EQ(seen[i].member, nullptr);
    }
    seen.clear();
    vesk_dctx* dctx = vesk_dctx_create();
    vesk_dctx_set_progress(dctx, recordProgress, &seen);
    EXPECT_EQ(decompressStreaming(dctx, packed, fixed(100), fixed(100)).status, VESK_STREAM_END);
    vesk_dctx_free(dctx);
    ASSERT_EQ(seen.size(), 6u);
    for (size_t i = 0; i < seen.size(); ++i) {
        // Decompression takes the stages in reverse, decoding a block before inverting it, and
        // again finishes one block before it reports the next.
        EXPECT_EQ(seen[i].stage, i % 2 == 0 ? VESK_STAGE_DECODE : VESK_STAGE_INVERSE);
        EXPECT_EQ(seen[i].block, i / 2 + 1);
        EXPECT_EQ(seen[i].blocks, 3u);
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
