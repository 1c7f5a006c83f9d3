// The memory of decoding a file of independent segments, counted through the
// allocator hook: segments decoded side by side share a few inverse
// transforms instead of making one each, and a segment's block buffer
// becomes its restored bytes instead of being copied, so that at four
// threads the file takes no more than one stream of the same blocks decoded
// on one thread (which every thread count of that stream takes at least)
// plus a stated margin of blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "lib/decompressor.h"
#include "counting_hook.h"
#include "program_runner.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

constexpr uint32_t BLOCK = 2u << 20;
constexpr unsigned SEGMENTS = 8;

std::string pack(const std::string& data, unsigned flags, uint32_t segmentSize) {
    vesk_params params;
    vesk_params_init(&params);
    params.threads = 4;
    params.segment_size = segmentSize;
    std::string out(vesk_compress_bound(data.size(), flags, BLOCK) + (1u << 16), '\0');
    size_t size = 0;
    EXPECT_EQ(vesk_compress_ex(&out[0], out.size(), &size, data.data(), data.size(), flags, BLOCK, &params),
              VESK_OK);
    out.resize(size);
    return out;
}

// The peak of what decoding `packed` on `threads` threads takes through the
// hook; the restored bytes are checked.
size_t peakOf(const std::string& packed, const std::string& data, unsigned threads) {
    CountingHook counting;
    vesk_params params;
    vesk_params_init(&params);
    params.threads = threads;
    params.allocator = &counting.hook;
    std::string restored(data.size(), '\0');
    size_t size = 0;
    EXPECT_EQ(vesk_decompress_ex(&restored[0], restored.size(), &size, packed.data(), packed.size(), &params),
              VESK_OK);
    EXPECT_TRUE(size == data.size() && restored == data);
    EXPECT_EQ(counting.live.load(), 0u);
    return counting.peak.load();
}

class SegmentMemory : public ::testing::TestWithParam<unsigned> {};

TEST_P(SegmentMemory, FourThreadsOnSegmentsTakeAboutWhatOneStreamTakes) {
    const std::string data = textLike(SEGMENTS * BLOCK, 61);
    const unsigned flags = GetParam();
    const std::string segmented = pack(data, flags | VESK_SEGMENTS, BLOCK);
    const std::string oneStream = pack(data, flags, 0);
    const size_t one = peakOf(oneStream, data, 1);
    const size_t segments = peakOf(segmented, data, 4);
    // At most five segments in memory (four decoded, one more read or
    // written), each with its coded bytes and one block's buffer (that of
    // its decoding, then its restored bytes: the same buffer), beside a
    // stream buffer and coder tables for each of the four, and the tables
    // of two shared inverse transforms (about five blocks each) where the
    // one stream has one: at most fourteen blocks more than the stream on
    // one thread (measured: ten to eleven and a half). Before, each of the
    // four segments under way held an inverse of its own and copied its
    // block into a second buffer (measured: sixteen to eighteen and a half
    // more, without the restored and coded bytes, which the hook did not
    // see then).
    const size_t margin = 14 * size_t(BLOCK);
    EXPECT_LE(segments, one + margin) << "one stream on one thread: " << one;
    // Any thread count of the one stream takes at least its one thread's.
    EXPECT_LE(segments, peakOf(oneStream, data, 4) + margin);
}

// Under a memory limit the segments decoded at once are fewer, and what they
// take stays within it: from the least a segment's stream needs on one
// thread to room for several segments.
TEST_P(SegmentMemory, AMemoryLimitBoundsThePeak) {
    const std::string data = textLike(SEGMENTS * BLOCK, 67);
    const std::string segmented = pack(data, GetParam() | VESK_SEGMENTS, BLOCK);
    const uint64_t one = Decompressor::memoryNeeded(BLOCK, 1);
    for (uint64_t limit : {one, 2 * one, 4 * one}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        CountingHook counting;
        vesk_params params;
        vesk_params_init(&params);
        params.threads = 4;
        params.memory_limit = limit;
        params.allocator = &counting.hook;
        std::string restored(data.size(), '\0');
        size_t size = 0;
        ASSERT_EQ(vesk_decompress_ex(&restored[0], restored.size(), &size, segmented.data(), segmented.size(),
                                     &params),
                  VESK_OK);
        EXPECT_TRUE(size == data.size() && restored == data);
        EXPECT_LE(counting.peak.load(), limit);
    }
}

// The program's default mode, and raw packing (cheap enough for the thread
// sanitizer).
INSTANTIATE_TEST_SUITE_P(Modes, SegmentMemory,
                         ::testing::Values(VESK_FLAGS_MAX_COMPRESSION | VESK_CHECKSUM, 0u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return std::string(info.param == 0 ? "Raw" : "MaxCompression");
                         });

}  // namespace
}  // namespace test
}  // namespace vesk
