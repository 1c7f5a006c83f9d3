// The allocator hook: every large buffer of compression and decompression,
// one-shot and in contexts, at one thread and several, comes from the
// caller's allocator and goes back to it; none of them from malloc; and an
// allocator that fails gives VESK_ERROR_MEMORY, with everything it gave
// freed.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "program_runner.h"
#include "vesk.h"

// Large requests to operator new while armed: the library's large buffers
// must never come from it when a hook is set (small bookkeeping may).
namespace {
constexpr size_t LARGE_REQUEST = 64u << 10;
std::atomic<bool> newWatched{false};
std::atomic<long> largeNews{0};
std::atomic<size_t> largeNewBytes{0};
}  // namespace

// Every plain form, so that what one form allocates another may free (the
// aligned forms stay the runtime's, in pairs of their own).
namespace {
void* watchedAllocation(size_t size) noexcept {
    if (size >= LARGE_REQUEST && newWatched.load(std::memory_order_relaxed)) {
        ++largeNews;
        largeNewBytes += size;
    }
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(size_t size) {
    if (void* memory = watchedAllocation(size)) return memory;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* memory = watchedAllocation(size)) return memory;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return watchedAllocation(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return watchedAllocation(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace vesk {
namespace test {
namespace {

// Counts what it hands out, from mmap (never malloc, so that malloc's own
// figures show what the library took from it); fails from allocation
// number `failAt` on when that is set.
class CountingAllocator {
public:
    // The hook carries this object's address as its opaque pointer, so the object has to stay in
    // place and outlive every buffer handed out through it. The default of -1 means that no
    // allocation is refused on purpose.
    explicit CountingAllocator(long failAt = -1) : failAt(failAt) {
        hook.alloc = &CountingAllocator::allocate;
        hook.free = &CountingAllocator::release;
        hook.opaque = this;
    }

    vesk_allocator hook;
    std::atomic<long> allocations{0}, frees{0}, refused{0};
    std::atomic<size_t> live{0}, peak{0}, total{0};  // total: every byte handed out

    size_t liveBytes() const { return live.load(); }

private:
    static void* allocate(void* opaque, size_t size) {
        CountingAllocator* self = static_cast<CountingAllocator*>(opaque);
        const long number = self->allocations++;
        if (self->failAt >= 0 && number >= self->failAt) {
            ++self->refused;
            --self->allocations;
            return nullptr;
        }
        const size_t total = size + HEADER;
        void* block = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return nullptr;
        std::memcpy(block, &total, sizeof total);
        const size_t now = self->live += total;
        self->total += size;
        size_t seen = self->peak.load();
        while (now > seen && !self->peak.compare_exchange_weak(seen, now)) {
        }
        return static_cast<char*>(block) + HEADER;
    }
    static void release(void* opaque, void* address) {
        CountingAllocator* self = static_cast<CountingAllocator*>(opaque);
        void* block = static_cast<char*>(address) - HEADER;
        size_t total = 0;
        std::memcpy(&total, block, sizeof total);
        self->live -= total;
        ++self->frees;
        munmap(block, total);
    }
    static constexpr size_t HEADER = 64;  // keeps the alignment malloc gives
    const long failAt;
};

// Adds the bytes in use in malloc's arenas to those it mapped separately; glibc serves large
// requests by mapping, so the first figure alone could miss just the buffers these tests look for.
size_t mallocInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Checked from the progress callback, while a block is being worked on:
// the library's large buffers are live then.
struct Watch {
    CountingAllocator* allocator;
    // What malloc already had in use before the call, such as the test's own strings; only growth
    // beyond it is held against the library.
    size_t mallocBefore;
    size_t mostFromMalloc = 0;
    size_t mostFromHook = 0;
};

void watch(void* opaque, const vesk_progress*) {
    Watch* w = static_cast<Watch*>(opaque);
    const size_t now = mallocInUse();
    // The sizes are unsigned, so without this test a drop below the starting figure would wrap
    // round to a huge maximum.
    if (now > w->mallocBefore) w->mostFromMalloc = std::max(w->mostFromMalloc, now - w->mallocBefore);
    w->mostFromHook = std::max(w->mostFromHook, w->allocator->liveBytes());
}

const uint32_t BLOCK = 1 << 20;

// Three full blocks of 1 MiB and a short one of 5000 bytes, 3150728 bytes in all.
std::string sample() { return textLike(3 * BLOCK + 5000, 41); }

TEST(AllocatorHook, OneShotBuffersComeFromTheHookAndGoBack) {
    const std::string data = sample();
    for (unsigned flags : {0u, 11u}) {
        for (unsigned threads : {1u, 3u}) {
            SCOPED_TRACE("flags " + std::to_string(flags) + ", threads " + std::to_string(threads));
            CountingAllocator allocator;
            Watch w{&allocator, 0};
            vesk_params params;
            vesk_params_init(&params);
            params.threads = threads;
            params.allocator = &allocator.hook;
            params.progress = watch;
            params.progress_opaque = &w;
            std::string packed(vesk_compress_bound(data.size(), flags, BLOCK), '\0');
            size_t size = 0;
            // Taken after `packed` is allocated, so that the output buffer, which does come from
            // malloc, isn't counted as the library's.
            w.mallocBefore = mallocInUse();
            ASSERT_EQ(vesk_compress_ex(&packed[0], packed.size(), &size, data.data(), data.size(), flags,
                                       BLOCK, &params),
                      VESK_OK);
            packed.resize(size);
            EXPECT_GT(allocator.allocations.load(), 0);
            // Read after the call returns: a one-shot call may keep nothing, whatever the number
            // of threads.
            EXPECT_EQ(allocator.allocations.load(), allocator.frees.load());
            EXPECT_EQ(allocator.liveBytes(), 0u);
            EXPECT_GT(allocator.peak.load(), 6u * BLOCK) << "the transform's buffers";
            if (threads == 1) {
                EXPECT_GT(w.mostFromHook, 6u * BLOCK);
                // The limit is 262144 bytes, a quarter of a block, so one block-sized buffer from
                // malloc is enough to fail.
                EXPECT_LT(w.mostFromMalloc, 256u << 10) << "nothing large from malloc";
            }

            CountingAllocator second;
            params.allocator = &second.hook;
            std::string restored(data.size(), '\0');
            // The callback still points at `w`, so assigning a new Watch redirects it to the
            // second allocator and sets both maxima back to 0. `restored` is allocated first, to
            // be part of the new starting figure.
            w = Watch{&second, mallocInUse()};
            ASSERT_EQ(vesk_decompress_ex(&restored[0], restored.size(), &size, packed.data(), packed.size(),
                                         &params),
                      VESK_OK);
            EXPECT_TRUE(restored == data);
            EXPECT_GT(second.allocations.load(), 0);
            EXPECT_EQ(second.allocations.load(), second.frees.load());
            EXPECT_EQ(second.liveBytes(), 0u);
            EXPECT_GT(second.peak.load(), 5u * BLOCK) << "the inverse transform's tables";
            if (threads == 1) {
                EXPECT_LT(w.mostFromMalloc, 256u << 10) << "nothing large from malloc";
            }
        }
    }
}

// Operator new's large requests during a call.
struct LargeNews {
    LargeNews() {
        largeNews = 0;
        largeNewBytes = 0;
        newWatched = true;
    }
    ~LargeNews() { newWatched = false; }
    long calls() const { return largeNews.load(); }
    size_t bytes() const { return largeNewBytes.load(); }
};

TEST(AllocatorHook, WorkerThreadsTakeTheirBuffersFromTheHook) {
    // At four threads each worker makes its own tables (the block sort's on
    // compression, an inverse's on decompression) on its own thread, and the
    // threaded transforms their per-part counts and scratch: all from the
    // hook. Counted: operator new's large requests (none), the hook's calls
    // and bytes (more than one thread's, by a worker's tables at least), and
    // malloc's figures while blocks are worked on.
    const std::string data = sample();  // four blocks: one per thread
    for (unsigned flags : {0u, 11u}) {
        struct Run {
            long hookCalls;
            size_t hookBytes;
        } compression[2], decompression[2];
        std::string packed;
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE("flags " + std::to_string(flags) + ", threads " + std::to_string(threads));
            const int t = threads == 1 ? 0 : 1;
            CountingAllocator allocator;
            Watch w{&allocator, 0};
            vesk_params params;
            vesk_params_init(&params);
            params.threads = threads;
            params.allocator = &allocator.hook;
            params.progress = watch;
            params.progress_opaque = &w;
            packed.assign(vesk_compress_bound(data.size(), flags, BLOCK), '\0');
            size_t size = 0;
            w.mallocBefore = mallocInUse();
            {
                LargeNews news;
                ASSERT_EQ(vesk_compress_ex(&packed[0], packed.size(), &size, data.data(), data.size(), flags,
                                           BLOCK, &params),
                          VESK_OK);
                EXPECT_EQ(news.calls(), 0) << news.bytes() << " bytes from operator new";
            }
            packed.resize(size);
            EXPECT_EQ(allocator.allocations.load(), allocator.frees.load());
            EXPECT_EQ(allocator.liveBytes(), 0u);
            EXPECT_LT(w.mostFromMalloc, 1u << 20) << "nothing large from malloc";
            compression[t] = {allocator.allocations.load(), allocator.total.load()};

            CountingAllocator second;
            params.allocator = &second.hook;
            std::string restored(data.size(), '\0');
            w = Watch{&second, mallocInUse()};
            {
                LargeNews news;
                ASSERT_EQ(vesk_decompress_ex(&restored[0], restored.size(), &size, packed.data(),
                                             packed.size(), &params),
                          VESK_OK);
                EXPECT_EQ(news.calls(), 0) << news.bytes() << " bytes from operator new";
            }
            EXPECT_TRUE(restored == data);
            EXPECT_EQ(second.allocations.load(), second.frees.load());
            EXPECT_EQ(second.liveBytes(), 0u);
            EXPECT_LT(w.mostFromMalloc, 1u << 20) << "nothing large from malloc";
            decompression[t] = {second.allocations.load(), second.total.load()};
        }
        // Four threads take a block sort's tables per worker where one
        // thread takes one set (more than twice the bytes); in more calls.
        // Decoding ahead (raw modes) gives the workers regions and blocks
        // of their own (two blocks' worth more at least). With the range
        // coder the blocks are decoded in order on the caller's thread, and
        // whether two inverses ever run side by side (a second slot's
        // tables) depends on the machine's speed, so only the calls count.
        EXPECT_GT(compression[1].hookBytes, 2 * compression[0].hookBytes);
        EXPECT_GT(compression[1].hookCalls, compression[0].hookCalls);
        if (flags == 0) {
            EXPECT_GT(decompression[1].hookBytes, decompression[0].hookBytes + 2 * BLOCK);
        }
        EXPECT_GT(decompression[1].hookCalls, decompression[0].hookCalls);
    }
}

int writeInto(void* opaque, const void* data, size_t size) {
    static_cast<std::string*>(opaque)->append(static_cast<const char*>(data), size);
    return 0;
}

struct Reader {
    const std::string* data;
    size_t at = 0;
};

// Hands out at most what is left and returns the count, so once the data is used up it returns 0,
// which marks the end of the input.
long readFrom(void* opaque, void* into, size_t size) {
    Reader* r = static_cast<Reader*>(opaque);
    size_t take = std::min(size, r->data->size() - r->at);
    std::memcpy(into, r->data->data() + r->at, take);
    r->at += take;
    return static_cast<long>(take);
}

TEST(AllocatorHook, ContextsKeepTheirBuffersInTheHookUntilFreed) {
    const std::string data = sample();
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        CountingAllocator allocator;
        vesk_cctx* cctx = vesk_cctx_create();
        ASSERT_EQ(vesk_cctx_set_allocator(cctx, &allocator.hook), VESK_OK);
        ASSERT_EQ(vesk_cctx_set_threads(cctx, threads), VESK_OK);
        std::string packed;
        ASSERT_EQ(vesk_cctx_set_writer(cctx, writeInto, &packed), VESK_OK);
        // Two streams through one context, to cover buffers that are used again. `packed` is
        // cleared each time and so holds just the second stream for the decompression below.
        for (int stream = 0; stream < 2; ++stream) {
            packed.clear();
            ASSERT_EQ(vesk_compress_begin(cctx, data.size(), VESK_FLAG_RLE, BLOCK), VESK_OK);
            EXPECT_EQ(vesk_cctx_set_allocator(cctx, nullptr), VESK_ERROR_STAGE) << "not during a stream";
            ASSERT_EQ(vesk_compress_write(cctx, data.data(), data.size()), VESK_OK);
            ASSERT_EQ(vesk_compress_finish(cctx), VESK_OK);
        }
        EXPECT_GT(allocator.liveBytes(), 0u) << "the one-thread buffers are kept for the next stream";
        // The context has to go before the allocator it borrows from, and only after this must the
        // counts balance.
        vesk_cctx_free(cctx);
        EXPECT_EQ(allocator.liveBytes(), 0u);
        EXPECT_EQ(allocator.allocations.load(), allocator.frees.load());

        // Pulled and pushed decompression.
        CountingAllocator dallocator;
        vesk_dctx* dctx = vesk_dctx_create();
        ASSERT_EQ(vesk_dctx_set_allocator(dctx, &dallocator.hook), VESK_OK);
        ASSERT_EQ(vesk_dctx_set_threads(dctx, threads), VESK_OK);
        std::string restored;
        ASSERT_EQ(vesk_dctx_set_writer(dctx, writeInto, &restored), VESK_OK);
        Reader reader{&packed};
        ASSERT_EQ(vesk_decompress_from(dctx, readFrom, &reader), VESK_OK);
        EXPECT_TRUE(restored == data);
        restored.clear();
        size_t used = 0, written = 0, at = 0;
        int status = VESK_OK;
        while (status == VESK_OK) {
            // The position moves on by what was used, not by what was offered: if 60000 of 100000
            // bytes are taken, the next piece starts at 60000. The last argument becomes true when
            // a piece reaches the end of the data.
            const size_t piece = std::min<size_t>(100000, packed.size() - at);
            // No output buffer is passed because the writer set above receives the restored bytes.
            status = vesk_decompress_stream(dctx, packed.data() + at, piece, &used, nullptr, 0, &written,
                                            at + piece == packed.size());
            at += used;
        }
        EXPECT_EQ(status, VESK_STREAM_END);
        EXPECT_TRUE(restored == data);
        vesk_dctx_free(dctx);
        EXPECT_GT(dallocator.peak.load(), 5u * BLOCK);
        EXPECT_EQ(dallocator.liveBytes(), 0u);
        EXPECT_EQ(dallocator.allocations.load(), dallocator.frees.load());
    }
}

TEST(AllocatorHook, BufferModeQueuesCodedBytesInTheHook) {
    // Without a writer the coded bytes wait in the context until taken: a
    // buffer of about a block, from the hook too, also after the allocator
    // changes between streams.
    const std::string data = randomBytes(3 * BLOCK, 44);
    vesk_cctx* ctx = vesk_cctx_create();
    CountingAllocator first, second;
    for (CountingAllocator* allocator : {&first, &second}) {
        ASSERT_EQ(vesk_cctx_set_allocator(ctx, &allocator->hook), VESK_OK);
        // Trivially true in the first round; in the second it shows that changing the allocator
        // released the buffers kept from the stream before.
        EXPECT_EQ(first.liveBytes(), 0u) << "the first allocator's buffers went back to it";
        ASSERT_EQ(vesk_compress_begin(ctx, data.size(), 0, BLOCK), VESK_OK);
        std::string packed(vesk_compress_bound(data.size(), 0, BLOCK), '\0');
        size_t used = 0, written = 0;
        // Output taken a little at a time: the queue holds the rest.
        size_t in = 0, out = 0;
        int status = VESK_OK;
        while (status == VESK_OK) {
            // All remaining input is offered at once and declared final, while at most 4096 bytes
            // of output are taken per call. Random data hardly shrinks, so about 3 MiB comes out
            // in small portions and coded bytes pile up inside the context.
            status = vesk_compress_stream(ctx, data.data() + in, data.size() - in, &used, &packed[out],
                                          std::min<size_t>(4096, packed.size() - out), &written, 1);
            in += used;
            out += written;
        }
        ASSERT_EQ(status, VESK_STREAM_END);
        EXPECT_GT(allocator->peak.load(), 2u * BLOCK);
    }
    vesk_cctx_free(ctx);
    EXPECT_EQ(first.liveBytes(), 0u);
    EXPECT_EQ(second.liveBytes(), 0u);
    EXPECT_EQ(second.allocations.load(), second.frees.load());
}

TEST(AllocatorHook, AFailingAllocatorGivesTheMemoryStatusAndLeaksNothing) {
    const std::string data = textLike(300000, 43);
    std::string packed(vesk_compress_bound(data.size(), 0, 65536), '\0');
    size_t packedSize = 0;
    // Made without the hook, this stream is both the input for decompression and the expected
    // result of compression, so the bytes must not depend on the allocator or the number of
    // threads.
    ASSERT_EQ(vesk_compress(&packed[0], packed.size(), &packedSize, data.data(), data.size(), 0, 65536),
              VESK_OK);
    packed.resize(packedSize);
    for (unsigned threads : {1u, 2u}) {
        // Side 0 compresses and side 1 decompresses, under the same checks.
        for (int side = 0; side < 2; ++side) {
            // Fail the first allocation, then the second, ... until the call
            // needs no more than it was given.
            for (long failAt = 0;; ++failAt) {
                SCOPED_TRACE(std::string(side == 0 ? "compressing" : "decompressing") + ", threads " +
                             std::to_string(threads) + ", allocation " + std::to_string(failAt) + " fails");
                CountingAllocator allocator(failAt);
                vesk_params params;
                vesk_params_init(&params);
                params.threads = threads;
                params.allocator = &allocator.hook;
                std::string out(side == 0 ? packed.size() + 1000 : data.size(), '\0');
                size_t size = 0;
                const int status = side == 0 ? vesk_compress_ex(&out[0], out.size(), &size, data.data(),
                                                                data.size(), 0, 65536, &params)
                                             : vesk_decompress_ex(&out[0], out.size(), &size, packed.data(),
                                                                  packed.size(), &params);
                // Checked before the outcome is looked at, so the balance has to hold for failed
                // calls as well as for the one that succeeds.
                EXPECT_EQ(allocator.liveBytes(), 0u);
                EXPECT_EQ(allocator.allocations.load(), allocator.frees.load());
                // No refusal means the call got by with failAt allocations or fewer. If it needs
                // 7, the rounds 0 to 6 each fail one and round 7 succeeds, which ends the loop.
                if (allocator.refused.load() == 0) {
                    EXPECT_EQ(status, VESK_OK);
                    out.resize(size);
                    EXPECT_TRUE(out == (side == 0 ? packed : data));
                    break;
                }
                EXPECT_EQ(status, VESK_ERROR_MEMORY);
                // Ends the test if refusals go on without end, since the loop has no other upper
                // limit.
                ASSERT_LT(failAt, 200);
            }
        }
    }
}

TEST(AllocatorHook, SettersCheckTheirArguments) {
    // An allocator without its functions is an argument error, unlike a null allocator pointer,
    // which is a valid request for the default.
    vesk_allocator half = {nullptr, nullptr, nullptr};
    vesk_cctx* cctx = vesk_cctx_create();
    vesk_dctx* dctx = vesk_dctx_create();
    EXPECT_EQ(vesk_cctx_set_allocator(cctx, &half), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_dctx_set_allocator(dctx, &half), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_cctx_set_allocator(nullptr, nullptr), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_dctx_set_allocator(nullptr, nullptr), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_cctx_set_allocator(cctx, nullptr), VESK_OK) << "back to malloc";
    EXPECT_EQ(vesk_dctx_set_allocator(dctx, nullptr), VESK_OK);
    vesk_cctx_free(cctx);
    vesk_dctx_free(dctx);
}

}  // namespace
}  // namespace test
}  // namespace vesk
