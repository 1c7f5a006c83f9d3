// Pushed decompression (vesk_decompress_stream) within the context's
// allocator and memory limit: at the smallest limit a stream is accepted
// with, every large buffer comes from the allocator, nothing of the size of
// a block comes from malloc, and the allocator's peak is no more than the
// one-shot call's, whatever the pieces the input comes in and the room the
// output is given.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "lib/decompressor.h"
#include "program_runner.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

// Hands out mmap'd memory (so that malloc's figures show only what was taken
// from malloc) and counts it.
struct MappedCounting {
    std::atomic<size_t> live{0}, peak{0};
    vesk_allocator hook{&MappedCounting::allocate, &MappedCounting::release, this};

    static void* allocate(void* opaque, size_t size) {
        MappedCounting* self = static_cast<MappedCounting*>(opaque);
        const size_t total = size + 64;
        void* block = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return nullptr;
        std::memcpy(block, &total, sizeof total);
        const size_t now = self->live += size;
        size_t seen = self->peak.load();
        while (now > seen && !self->peak.compare_exchange_weak(seen, now)) {
        }
        return static_cast<char*>(block) + 64;
    }
    static void release(void* opaque, void* address) {
        void* block = static_cast<char*>(address) - 64;
        size_t total = 0;
        std::memcpy(&total, block, sizeof total);
        static_cast<MappedCounting*>(opaque)->live -= total - 64;
        munmap(block, total);
    }
};

size_t mallocInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct MallocWatch {
    size_t before = mallocInUse();
    size_t most = 0;
    void look() {
        const size_t now = mallocInUse();
        if (now > before) most = std::max(most, now - before);
    }
};

void watchProgress(void* opaque, const vesk_progress*) { static_cast<MallocWatch*>(opaque)->look(); }

std::string pack(const std::string& data, unsigned flags, uint32_t block) {
    std::string out(vesk_compress_bound(data.size(), flags, block), '\0');
    vesk_params params;
    vesk_params_init(&params);
    params.threads = 4;
    size_t size = 0;
    EXPECT_EQ(vesk_compress_ex(&out[0], out.size(), &size, data.data(), data.size(), flags, block, &params),
              VESK_OK);
    out.resize(size);
    return out;
}

struct Measured {
    int status = VESK_OK;
    size_t hookPeak = 0;
    size_t mallocPeak = 0;
    bool same = false;
};

Measured oneShot(const std::string& packed, const std::string& data, uint64_t limit) {
    Measured m;
    MappedCounting counting;
    MallocWatch watch;
    vesk_params params;
    vesk_params_init(&params);
    params.memory_limit = limit;
    params.allocator = &counting.hook;
    params.progress = watchProgress;
    params.progress_opaque = &watch;
    std::string out(data.size(), '\0');
    size_t size = 0;
    watch.before = mallocInUse();
    m.status = vesk_decompress_ex(&out[0], out.size(), &size, packed.data(), packed.size(), &params);
    m.hookPeak = counting.peak.load();
    m.mallocPeak = watch.most;
    m.same = m.status == VESK_OK && size == data.size() && out == data;
    return m;
}

// Pushes `packed` in pieces of `piece` bytes into output room of `room`
// bytes; with `room` 0, through a writer.
int appendTo(void* opaque, const void* data, size_t size) {
    static_cast<std::string*>(opaque)->append(static_cast<const char*>(data), size);
    return 0;
}

Measured pushed(const std::string& packed, const std::string& data, uint64_t limit, size_t piece,
                size_t room) {
    Measured m;
    MappedCounting counting;
    MallocWatch watch;
    std::string restored;
    restored.reserve(data.size());
    std::vector<char> out(std::max<size_t>(room, 1));
    watch.before = mallocInUse();
    vesk_dctx* ctx = vesk_dctx_create();
    vesk_dctx_set_allocator(ctx, &counting.hook);
    vesk_dctx_set_memory_limit(ctx, limit);
    vesk_dctx_set_progress(ctx, watchProgress, &watch);
    if (room == 0) vesk_dctx_set_writer(ctx, appendTo, &restored);
    size_t at = 0;
    for (;;) {
        const size_t give = std::min(piece, packed.size() - at);
        size_t used = 0, written = 0;
        const int status =
            vesk_decompress_stream(ctx, packed.data() + at, give, &used, room ? out.data() : nullptr, room,
                                   &written, at + give == packed.size());
        watch.look();
        at += used;
        restored.append(out.data(), written);
        if (status != VESK_OK) {
            m.status = status == VESK_STREAM_END ? VESK_OK : status;
            break;
        }
    }
    vesk_dctx_free(ctx);
    EXPECT_EQ(counting.live.load(), 0u);
    m.hookPeak = counting.peak.load();
    m.mallocPeak = watch.most;
    m.same = restored == data;
    return m;
}

TEST(PushedMemory, WithinTheAllocatorAndTheOneShotPeakAtTheSmallestLimit) {
    const uint32_t block = 2u << 20;
    const uint64_t limit = Decompressor::memoryNeeded(block, 1);
    const struct {
        const char* name;
        std::string data;
        unsigned flags;
    } inputs[] = {{"text, -m", textLike(5 * block + 12345, 61), VESK_FLAGS_MAX_COMPRESSION | VESK_CHECKSUM},
                  {"text, raw", textLike(5 * block + 12345, 62), 0},
                  {"random, raw", randomBytes(3 * block + 999, 63), 0}};
    for (const auto& input : inputs) {
        const std::string packed = pack(input.data, input.flags, block);
        const Measured shot = oneShot(packed, input.data, limit);
        ASSERT_EQ(shot.status, VESK_OK);
        ASSERT_TRUE(shot.same);
        const struct {
            size_t piece, room;
        } ways[] = {{packed.size(), 65536},
                    {65536, 65536},
                    {packed.size(), 0},
                    {4093, input.data.size() + 1},
                    {1000000, 777}};
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(input.name) + ", pieces of " + std::to_string(way.piece) + ", room " +
                         std::to_string(way.room));
            const Measured push = pushed(packed, input.data, limit, way.piece, way.room);
            ASSERT_EQ(push.status, VESK_OK);
            EXPECT_TRUE(push.same);
            // The one-shot call's peak, give or take the coded bytes a try
            // took beyond the block while it is inverted (at this block size
            // none: docs in vesk.h), and never the limit.
            EXPECT_LE(push.hookPeak, shot.hookPeak + shot.hookPeak / 50);
            EXPECT_LE(push.hookPeak, limit);
            EXPECT_LT(push.mallocPeak, 64u << 10) << "nothing of the size of a block from malloc";
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
