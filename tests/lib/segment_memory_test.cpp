// The memory of decoding a file of independent segments, counted through the
// allocator hook: segments decoded side by side share a few inverse
// transforms instead of making one each, so that at four threads the file
// takes no more than one stream of the same blocks decoded on one thread
// (which every thread count of that stream takes at least) plus a stated
// margin of blocks; before, each of the four segments under way held tables
// of about five blocks of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "program_runner.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

// Counts the bytes live through it and their peak.
struct Counting {
    std::atomic<size_t> live{0}, peak{0};
    vesk_allocator hook{&Counting::allocate, &Counting::release, this};

    static void* allocate(void* opaque, size_t size) {
        Counting* self = static_cast<Counting*>(opaque);
        size_t* block = static_cast<size_t*>(std::malloc(size + 16));
        if (block == nullptr) return nullptr;
        block[0] = size;
        const size_t now = self->live += size;
        size_t seen = self->peak.load();
        while (now > seen && !self->peak.compare_exchange_weak(seen, now)) {
        }
        return block + 2;
    }
    static void release(void* opaque, void* address) {
        size_t* block = static_cast<size_t*>(address) - 2;
        static_cast<Counting*>(opaque)->live -= block[0];
        std::free(block);
    }
};

constexpr uint32_t BLOCK = 1u << 20;
constexpr unsigned SEGMENTS = 12;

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
    Counting counting;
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

TEST(SegmentMemory, FourThreadsOnSegmentsTakeAboutWhatOneStreamTakes) {
    const std::string data = textLike(SEGMENTS * BLOCK, 61);
    for (unsigned flags : {VESK_FLAGS_MAX_COMPRESSION | VESK_CHECKSUM, 0u}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        const std::string segmented = pack(data, flags | VESK_SEGMENTS, BLOCK);
        const std::string oneStream = pack(data, flags, 0);
        const size_t one = peakOf(oneStream, data, 1);
        const size_t segments = peakOf(segmented, data, 4);
        // Four segments under way, and one more read or restored, each with
        // its coded bytes, its block and its restored bytes (beside the
        // stream buffer and coder tables of each), and the tables of two
        // inverse transforms where the one stream has one: under fifteen
        // blocks more than the stream's one thread. Four inverses of their
        // own would be five blocks each.
        const size_t margin = 15 * size_t(BLOCK);
        EXPECT_LE(segments, one + margin) << "one stream on one thread: " << one;
        // Any thread count of the one stream takes at least its one thread's.
        EXPECT_LE(segments, peakOf(oneStream, data, 4) + margin);
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
