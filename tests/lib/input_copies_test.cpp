// How often compression copies its input before the sort (input_copies.h),
// on every path that takes plain data: a one-shot call reads the caller's
// bytes in place and copies each byte once, into the buffer it is sorted
// in, at every thread count; a plain segment of one block is gathered
// straight into that buffer, so a stream of segments written in pieces
// copies each byte once too, and a segmented one-shot call once. Before,
// one-shot calls copied every byte into a batch first and segments into a
// gathering buffer: twice each. The bytes are those of one thread. A stream
// of segments also makes each transform buffer once, not once a segment.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/input_copies.h"
#include "vesk.h"
#include "string_callbacks.h"

namespace vesk {
namespace {

using test::appendToString;

constexpr uint32_t BLOCK = 512u << 10;  // large enough to travel alone

// Text-like bytes with repeats, `n` of them.
std::string sample(size_t n) {
    std::string out;
    uint32_t x = 12345;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        out += "word" + std::to_string(x >> 22) + (x & 0x100 ? " and " : ", ");
    }
    out.resize(n);
    return out;
}

struct Path {
    const char* name;
    unsigned flags;
    uint32_t segmentSize;  // 0: one stream
    bool pieces;           // written in 64 KiB pieces through a context, else one-shot
    uint64_t copiesPerByte;
};

std::string packOneShot(const std::string& data, const Path& path, unsigned threads) {
    vesk_params params;
    vesk_params_init(&params);
    params.threads = threads;
    params.segment_size = path.segmentSize;
    std::string out(vesk_compress_bound(data.size(), path.flags, BLOCK) + (1u << 16), '\0');
    size_t size = 0;
    EXPECT_EQ(
        vesk_compress_ex(&out[0], out.size(), &size, data.data(), data.size(), path.flags, BLOCK, &params),
        VESK_OK);
    out.resize(size);
    return out;
}

std::string packInPieces(const std::string& data, const Path& path, unsigned threads) {
    std::string out;
    vesk_cctx* ctx = vesk_cctx_create();
    vesk_cctx_set_writer(ctx, appendToString, &out);
    vesk_cctx_set_threads(ctx, threads);
    if (path.segmentSize != 0) vesk_cctx_set_segment_size(ctx, path.segmentSize);
    EXPECT_EQ(vesk_compress_begin(ctx, data.size(), path.flags, BLOCK), VESK_OK);
    for (size_t at = 0; at < data.size(); at += 1u << 16) {
        const size_t n = data.size() - at < (1u << 16) ? data.size() - at : 1u << 16;
        EXPECT_EQ(vesk_compress_write(ctx, data.data() + at, n), VESK_OK);
    }
    EXPECT_EQ(vesk_compress_finish(ctx), VESK_OK);
    vesk_cctx_free(ctx);
    return out;
}

TEST(InputCopies, EachPathCopiesEveryByteOnceAtEveryThreadCount) {
    // 3.5 blocks: three whole ones and a short last one.
    const std::string data = sample(3 * BLOCK + BLOCK / 2);
    const unsigned range = VESK_FLAG_RANGE_CODER | VESK_FLAG_RLE | VESK_FLAG_MAX;
    const Path paths[] = {
        {"one-shot, raw", 0, 0, false, 1},
        {"one-shot, range coder", range, 0, false, 1},
        {"one-shot, segments", range | VESK_CHECKSUM, BLOCK, false, 1},
        {"pieces, segments", range | VESK_CHECKSUM, BLOCK, true, 1},
        {"pieces, raw segments", VESK_FLAG_RLE, BLOCK, true, 1},
    };
    for (const Path& path : paths) {
        std::string first;
        for (unsigned threads : {1u, 2u, 4u}) {
            SCOPED_TRACE(std::string(path.name) + ", threads " + std::to_string(threads));
            const uint64_t before = inputCopyBytes.load();
            const std::string packed =
                path.pieces ? packInPieces(data, path, threads) : packOneShot(data, path, threads);
            EXPECT_EQ(inputCopyBytes.load() - before, path.copiesPerByte * data.size());
            if (threads == 1) first = packed;
            EXPECT_TRUE(packed == first) << "bytes differ from one thread's";
        }
        // The file restores.
        std::string back(data.size(), '\0');
        size_t size = 0;
        ASSERT_EQ(vesk_decompress(&back[0], back.size(), &size, first.data(), first.size()), VESK_OK);
        EXPECT_TRUE(size == data.size() && back == data) << path.name;
    }
}

// A one-stream context fed in pieces copies each byte of a large block once
// on one thread (gathered in the transform's buffer) and at most twice with
// workers (a batch, then the worker's buffer).
TEST(InputCopies, OneStreamInPiecesIsBounded) {
    const std::string data = sample(2 * BLOCK);
    const Path path{"pieces, one stream", VESK_FLAG_RLE, 0, true, 0};
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        const uint64_t before = inputCopyBytes.load();
        packInPieces(data, path, threads);
        EXPECT_LE(inputCopyBytes.load() - before, (threads == 1 ? 1u : 2u) * data.size());
    }
}

// Blocks of a quarter MiB and more share their batches with others when
// they are below half a MiB; idle workers spread such a block's sort, which
// reads it where it lies in its batch instead of copying it once more (it
// did, but for a block alone in its batch). Three of them fill the first
// batch of three and the other workers wait: they help with each.
TEST(InputCopies, BlocksSharingABatchAreNotCopiedByTheirThreadedSort) {
    const uint32_t block = 300u << 10;
    const std::string data = sample(6 * block);
    for (unsigned flags : {0u, VESK_FLAG_RANGE_CODER | VESK_FLAG_RLE}) {
        SCOPED_TRACE(flags);
        std::string first;
        for (unsigned threads : {1u, 4u}) {
            const uint64_t before = transformCopyBytes.load();
            // The context's writer path copies blocks into batches, as the
            // program's feed does.
            std::string packed;
            vesk_cctx* ctx = vesk_cctx_create();
            vesk_cctx_set_writer(ctx, appendToString, &packed);
            vesk_cctx_set_threads(ctx, threads);
            ASSERT_EQ(vesk_compress_begin(ctx, data.size(), flags, block), VESK_OK);
            ASSERT_EQ(vesk_compress_write(ctx, data.data(), data.size()), VESK_OK);
            ASSERT_EQ(vesk_compress_finish(ctx), VESK_OK);
            vesk_cctx_free(ctx);
            EXPECT_EQ(transformCopyBytes.load() - before, 0u);
            if (threads == 1) first = packed;
            EXPECT_TRUE(packed == first) << "bytes differ from one thread's";
        }
    }
}

// Fewer segments than threads: each segment's stream has workers of its
// own, which copy the segment from the buffer it was gathered in into their
// own; a worker helped by an idle one sorts it reading the gathered bytes
// (which have zero bytes of room after them) instead of one more copy.
TEST(InputCopies, SegmentsOnWorkersOfTheirOwnAreNotCopiedByTheirThreadedSort) {
    const std::string data = sample(2 * BLOCK);
    const Path path{"pieces, raw segments", VESK_FLAG_RLE, BLOCK, true, 2};
    const std::string first = packInPieces(data, path, 1);
    for (unsigned threads : {4u, 6u}) {
        SCOPED_TRACE(threads);
        const uint64_t copies = inputCopyBytes.load(), sorts = transformCopyBytes.load();
        EXPECT_TRUE(packInPieces(data, path, threads) == first) << "bytes differ from one thread's";
        EXPECT_EQ(inputCopyBytes.load() - copies, path.copiesPerByte * data.size());
        EXPECT_EQ(transformCopyBytes.load() - sorts, 0u);
    }
}

// Counts the allocations of at least `least` bytes: the transforms' work
// buffers (six bytes per byte of block), nothing else of a segment's.
struct LargeAllocations {
    size_t least;
    std::atomic<unsigned> count{0};
    static void* alloc(void* opaque, size_t size) {
        LargeAllocations* self = static_cast<LargeAllocations*>(opaque);
        if (size >= self->least) ++self->count;
        return std::malloc(size);
    }
    static void release(void*, void* address) { std::free(address); }
};

// A stream of segments makes each transform buffer once and keeps it for
// the segments after, one per segment in flight (workers + 1 at most);
// before, each segment made and freed its own.
TEST(InputCopies, SegmentsMakeATransformBufferPerSegmentInFlightOnly) {
    const std::string data = sample(8 * BLOCK);  // eight segments of one block
    for (unsigned threads : {1u, 4u}) {
        for (bool pieces : {false, true}) {
            SCOPED_TRACE(std::to_string(threads) + (pieces ? " threads, pieces" : " threads, one-shot"));
            LargeAllocations large;
            large.least = 6u * BLOCK;
            vesk_allocator hook{LargeAllocations::alloc, LargeAllocations::release, &large};
            const unsigned flags = VESK_FLAG_RANGE_CODER | VESK_FLAG_RLE;
            if (pieces) {
                std::string out;
                vesk_cctx* ctx = vesk_cctx_create();
                vesk_cctx_set_writer(ctx, appendToString, &out);
                vesk_cctx_set_threads(ctx, threads);
                vesk_cctx_set_allocator(ctx, &hook);
                vesk_cctx_set_segment_size(ctx, BLOCK);
                ASSERT_EQ(vesk_compress_begin(ctx, data.size(), flags, BLOCK), VESK_OK);
                ASSERT_EQ(vesk_compress_write(ctx, data.data(), data.size()), VESK_OK);
                ASSERT_EQ(vesk_compress_finish(ctx), VESK_OK);
                vesk_cctx_free(ctx);
            } else {
                vesk_params params;
                vesk_params_init(&params);
                params.threads = threads;
                params.segment_size = BLOCK;
                params.allocator = &hook;
                std::string out(vesk_compress_bound(data.size(), flags, BLOCK) + (1u << 16), '\0');
                size_t size = 0;
                ASSERT_EQ(vesk_compress_ex(&out[0], out.size(), &size, data.data(), data.size(), flags, BLOCK,
                                           &params),
                          VESK_OK);
            }
            EXPECT_GE(large.count.load(), 1u);
            EXPECT_LE(large.count.load(), threads == 1 ? 1u : threads + 1);
        }
    }
}

}  // namespace
}  // namespace vesk
