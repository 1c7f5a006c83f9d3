// What a caller used to libzstd looks for: resetting a context part way
// through a stream (its setters then work again and the next stream is
// whole), the program's levels as settings, memory estimates that hold for
// both directions, and suggested streaming buffer sizes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "program_runner.h"
#include "counting_hook.h"
#include "vesk.h"
#include "string_callbacks.h"

namespace vesk {
namespace test {
namespace {

// The one-shot stream that the streaming tests compare with or feed back. The block size is a
// parameter, as it must match the one given to the stream being compared.
std::string pack(const std::string& data, unsigned flags, uint32_t block) {
    std::string out(vesk_compress_bound(data.size(), flags, block), '\0');
    size_t size = 0;
    EXPECT_EQ(vesk_compress(&out[0], out.size(), &size, data.data(), data.size(), flags, block), VESK_OK);
    out.resize(size);
    return out;
}

// Drops a stream half way, then runs a second one with other data, flags and thread count on the
// same context. Anything kept from the first would show in the status or in the bytes.
TEST(LibraryControls, ADecompressionContextResetMidStreamTakesNewSettingsAndAWholeNewStream) {
    const std::string first = textLike(300000, 91), second = textLike(200000, 92);
    const std::string packedFirst = pack(first, VESK_FLAGS_MAX_COMPRESSION, 65536);
    const std::string packedSecond = pack(second, VESK_FLAG_RLE | VESK_CHECKSUM, 65536);
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        vesk_dctx* ctx = vesk_dctx_create();
        vesk_dctx_set_threads(ctx, threads);
        std::string written;
        ASSERT_EQ(vesk_dctx_set_writer(ctx, appendToString, &written), VESK_OK);
        size_t used = 0, out = 0;
        ASSERT_EQ(vesk_decompress_stream(ctx, packedFirst.data(), packedFirst.size() / 2, &used, nullptr, 0,
                                         &out, 0),
                  VESK_OK);
        // Makes sure that the reset interrupts a stream which has already written, not one still
        // waiting for its first block.
        EXPECT_FALSE(written.empty()) << "part of the first stream came out";
        // While the stream is open the settings are locked. The same two setters succeed after the
        // reset, which shows that it was the open stream that blocked them.
        EXPECT_EQ(vesk_dctx_set_threads(ctx, 2), VESK_ERROR_STAGE);
        EXPECT_EQ(vesk_dctx_set_memory_limit(ctx, 1u << 30), VESK_ERROR_STAGE);

        ASSERT_EQ(vesk_dctx_reset(ctx), VESK_OK);
        // The length the first stream had reached. The check after the second stream compares with
        // it to show that the old writer got nothing more.
        const size_t before = written.size();
        std::string second_written;
        EXPECT_EQ(vesk_dctx_set_writer(ctx, appendToString, &second_written), VESK_OK);
        EXPECT_EQ(vesk_dctx_set_threads(ctx, threads + 1), VESK_OK);
        EXPECT_EQ(vesk_dctx_set_memory_limit(ctx, 1u << 30), VESK_OK);
        vesk_header header;
        EXPECT_EQ(vesk_dctx_header(ctx, &header), VESK_ERROR_STAGE) << "no stream after a reset";
        // The whole second stream in one call with the end mark set; its output goes to the new
        // writer, so the null buffer is enough.
        EXPECT_EQ(
            vesk_decompress_stream(ctx, packedSecond.data(), packedSecond.size(), &used, nullptr, 0, &out, 1),
            VESK_STREAM_END);
        EXPECT_EQ(written.size(), before) << "nothing more of the dropped stream";
        EXPECT_TRUE(second_written == second);
        EXPECT_EQ(vesk_dctx_reset(ctx), VESK_OK) << "also between streams";
        vesk_dctx_free(ctx);
    }
    EXPECT_EQ(vesk_dctx_reset(nullptr), VESK_ERROR_ARGUMENT);
}

TEST(LibraryControls, ACompressionContextResetMidStreamStartsCleanly) {
    const std::string data = textLike(400000, 93);
    const std::string expected = pack(data, VESK_FLAG_RLE, 65536);
    vesk_cctx* ctx = vesk_cctx_create();
    std::vector<char> room(vesk_cstream_out_size());
    size_t used = 0, written = 0;
    // Announces 800000 bytes but gives at most 400000, so the stream cannot be complete at the
    // reset. The output room of only 100 bytes lets little of it out.
    ASSERT_EQ(vesk_compress_begin(ctx, data.size() * 2, VESK_FLAGS_MAX_COMPRESSION, 65536), VESK_OK);
    ASSERT_EQ(vesk_compress_stream(ctx, data.data(), data.size(), &used, room.data(), 100, &written, 0),
              VESK_OK);
    EXPECT_EQ(vesk_cctx_set_threads(ctx, 4), VESK_ERROR_STAGE);
    ASSERT_EQ(vesk_cctx_reset(ctx), VESK_OK);
    EXPECT_EQ(vesk_cctx_set_threads(ctx, 4), VESK_OK);
    EXPECT_EQ(vesk_cctx_set_segment_size(ctx, 0), VESK_OK);
    // A reset drops the begin as well: compressing needs a new vesk_compress_begin, while the
    // decompression context above takes its next stream directly.
    EXPECT_EQ(vesk_compress_stream(ctx, data.data(), 1, &used, room.data(), room.size(), &written, 0),
              VESK_ERROR_STAGE)
        << "no stream under way after a reset";
    ASSERT_EQ(vesk_compress_begin(ctx, data.size(), VESK_FLAG_RLE, 65536), VESK_OK);
    std::string packed;
    size_t at = 0;
    int status = VESK_OK;
    // Offers all remaining input with the end mark on every turn and empties the room after each.
    // VESK_OK means that output is still to come, even once `at` has reached the end.
    while (status == VESK_OK) {
        status = vesk_compress_stream(ctx, data.data() + at, data.size() - at, &used, room.data(),
                                      room.size(), &written, 1);
        at += used;
        packed.append(room.data(), written);
    }
    EXPECT_EQ(status, VESK_STREAM_END);
    // Other flags than in the dropped stream were used, so equality with the one-shot result also
    // shows that the old coding settings are gone.
    EXPECT_TRUE(packed == expected);
    vesk_cctx_free(ctx);
    EXPECT_EQ(vesk_cctx_reset(nullptr), VESK_ERROR_ARGUMENT);
}

TEST(LibraryControls, LevelSettingsGiveTheProgramsFiles) {
    TempDir dir;
    const std::string data = textLike(150000, 94);
    const std::string in = dir.file("data.txt");
    writeFile(in, data);
    for (int level = VESK_MIN_LEVEL; level <= VESK_MAX_LEVEL; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        unsigned flags = 0;
        uint32_t block = 0, segment = 0;
        ASSERT_EQ(vesk_level_settings(level, &flags, &block, &segment), VESK_OK);
        // Every level turns on both the checksum and segments, so both bits must be present,
        // whatever other flags the level adds.
        EXPECT_EQ(flags & (VESK_CHECKSUM | VESK_SEGMENTS), VESK_CHECKSUM | VESK_SEGMENTS);
        EXPECT_GE(segment, VESK_DEFAULT_SEGMENT_SIZE);
        // A segment must hold at least one whole block, also at levels whose blocks are larger
        // than the default segment.
        EXPECT_GE(segment, block);
        const std::string out = dir.file("level" + std::to_string(level) + ".vesk");
        ProgramResult run = runVesk({"-" + std::to_string(level), "-q", "-o", out, in});
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        vesk_params params;
        vesk_params_init(&params);
        // The segment size has no argument of its own in vesk_compress_ex and travels in the
        // params. Left out, the result could differ from the program's file at levels with another
        // segment size.
        params.segment_size = segment;
        // The bound is asked for without the segment size, so some extra room is added on top of
        // it.
        std::string packed(vesk_compress_bound(data.size(), flags, block) + 4096, '\0');
        size_t size = 0;
        ASSERT_EQ(vesk_compress_ex(&packed[0], packed.size(), &size, data.data(), data.size(), flags, block,
                                   &params),
                  VESK_OK);
        packed.resize(size);
        // Compares whole files, so the three settings must be everything that a level decides
        // about the output.
        EXPECT_TRUE(packed == readFile(out));
    }
    EXPECT_EQ(vesk_level_settings(VESK_DEFAULT_LEVEL, nullptr, nullptr, nullptr), VESK_OK);
    // The values just outside the range on both sides, and a negative one. The null outputs are
    // not the cause of the refusal, as the line above passes them with a valid level.
    for (int bad : {0, -1, 10})
        EXPECT_EQ(vesk_level_settings(bad, nullptr, nullptr, nullptr), VESK_ERROR_ARGUMENT);
}

TEST(LibraryControls, MemoryEstimatesHoldBothWays) {
    const uint32_t block = 1u << 20;
    // Three whole blocks and a partial fourth of 777 bytes, 3146505 bytes in all, so several
    // blocks can be in work at once at three threads.
    const std::string data = textLike(3 * block + 777, 95);
    for (unsigned flags : {0u, unsigned(VESK_FLAGS_MAX_COMPRESSION)}) {
        for (unsigned threads : {1u, 3u}) {
            SCOPED_TRACE("flags " + std::to_string(flags) + ", " + std::to_string(threads) + " threads");
            const uint64_t compressing = vesk_compress_memory(data.size(), flags, block, 0, threads);
            CountingHook counting;
            vesk_params params;
            vesk_params_init(&params);
            params.threads = threads;
            params.allocator = &counting.hook;
            std::string packed(vesk_compress_bound(data.size(), flags, block), '\0');
            size_t size = 0;
            ASSERT_EQ(vesk_compress_ex(&packed[0], packed.size(), &size, data.data(), data.size(), flags,
                                       block, &params),
                      VESK_OK);
            packed.resize(size);
            // Zero is the answer for settings that are refused, so a real estimate must be above
            // it.
            EXPECT_GT(compressing, 0u);
            // The peak is the most memory held at one time through the hook, not the total asked
            // for. The estimate may be too high but never too low.
            EXPECT_LE(counting.peak.load(), compressing);

            // Decompressing: the estimate is what the memory limit weighs,
            // so it is the smallest limit the stream is taken at (on one
            // thread), and the memory taken stays within it.
            vesk_header header;
            ASSERT_EQ(vesk_read_header(packed.data(), packed.size(), &header), VESK_OK);
            const uint64_t decompressing = vesk_decompress_memory(&header, threads);
            // A fresh hook, so that the peak of the compression does not count against the smaller
            // or larger estimate for restoring.
            CountingHook decoding;
            params.allocator = &decoding.hook;
            params.memory_limit = decompressing;
            std::string restored(data.size(), '\0');
            ASSERT_EQ(vesk_decompress_ex(&restored[0], restored.size(), &size, packed.data(), packed.size(),
                                         &params),
                      VESK_OK);
            EXPECT_TRUE(restored == data);
            EXPECT_LE(decoding.peak.load(), decompressing);
            if (threads == 1) {
                // The limit is inclusive: the exact estimate was accepted above, and one byte less
                // must be refused.
                params.memory_limit = decompressing - 1;
                EXPECT_EQ(vesk_decompress_ex(&restored[0], restored.size(), &size, packed.data(),
                                             packed.size(), &params),
                          VESK_ERROR_MEMORY_LIMIT);
            }
        }
    }
    // Segments: each in flight with its bytes.
    EXPECT_GT(vesk_compress_memory(VESK_LENGTH_UNKNOWN, VESK_SEGMENTS, block, 0, 2),
              vesk_compress_memory(VESK_LENGTH_UNKNOWN, VESK_SEGMENTS, block, 0, 1));
    EXPECT_EQ(vesk_compress_memory(100, 0x4u, block, 0, 1), 0u) << "what vesk_compress_check refuses";
    // Without a header there is nothing to estimate; the answer is 0, as for refused settings,
    // rather than a crash.
    EXPECT_EQ(vesk_decompress_memory(nullptr, 1), 0u);
}

TEST(LibraryControls, SuggestedBufferSizesStreamAWholeFile) {
    const std::string data = textLike(900000, 96);
    // Blocks of 200000 bytes make five of 900000, the last half full, so the suggested sizes are
    // tried on blocks that are not a power of two.
    const std::string packed = pack(data, VESK_FLAGS_MAX_COMPRESSION | VESK_CHECKSUM, 200000);
    ASSERT_GT(vesk_cstream_in_size(), 0u);
    ASSERT_GT(vesk_cstream_out_size(), 0u);
    std::vector<char> in(vesk_dstream_in_size()), out(vesk_dstream_out_size());
    ASSERT_FALSE(in.empty());
    ASSERT_FALSE(out.empty());
    vesk_dctx* ctx = vesk_dctx_create();
    std::string restored;
    size_t at = 0;
    int status = VESK_OK;
    while (status == VESK_OK) {
        const size_t give = std::min(in.size(), packed.size() - at);
        // Copies each piece into a buffer of exactly the suggested size, as a caller reading a
        // file would, instead of pointing into the packed string.
        std::memcpy(in.data(), packed.data() + at, give);
        size_t used = 0, written = 0;
        status = vesk_decompress_stream(ctx, in.data(), give, &used, out.data(), out.size(), &written,
                                        at + give == packed.size());
        // This needs the output buffer to hold whatever one piece of input brings out. Otherwise
        // the call would have to stop early and leave input unused.
        EXPECT_EQ(used, give) << "a piece of the suggested size is taken whole";
        at += used;
        restored.append(out.data(), written);
    }
    EXPECT_EQ(status, VESK_STREAM_END);
    EXPECT_TRUE(restored == data);
    vesk_dctx_free(ctx);
}

}  // namespace
}  // namespace test
}  // namespace vesk
