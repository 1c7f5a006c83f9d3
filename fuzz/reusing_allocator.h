// reusing_allocator.h - a caller's allocator (vesk_allocator) for the fuzz
// checks that keeps the large blocks it is given back and hands them out again
// for requests of exactly the same size.
//
// A decoding takes stream buffers and block buffers of up to a MiB or more for
// every stream, and a segmented input holds dozens of streams. Under
// AddressSanitizer such blocks are mapped fresh for each request and unmapped
// after the quarantine, so that every input paid page faults for every byte of
// them, more than for its decoding. Large requests take blocks of the next
// power of two; a kept block is poisoned while it waits (a use after its
// release is still reported), and the part of a block beyond the request is
// poisoned while it is out (a write past the request is reported). Small
// requests go straight to malloc. Thread-safe: the decoders' worker threads
// allocate through it too.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

#include <sanitizer/asan_interface.h>

#include "vesk.h"

namespace vesk {
namespace fuzz {

class ReusingAllocator {
public:
    static constexpr size_t LARGE = 64u << 10;      // smaller requests are not kept
    static constexpr size_t KEPT_MOST = 64u << 20;  // bytes kept waiting at most

    // The allocator of the process (never destroyed: what it keeps stays
    // reachable, so the leak checker does not count it).
    static const vesk_allocator* get() {
        static ReusingAllocator* self = new ReusingAllocator();
        static const vesk_allocator hook{allocate, release, self};
        return &hook;
    }

private:
    // Large requests are served from blocks of the next power of two, so that
    // streams whose buffers differ by a few bytes share them.
    static size_t classOf(size_t size) {
        size_t c = LARGE;
        while (c < size && c <= (SIZE_MAX >> 1)) c <<= 1;
        return c < size ? size : c;
    }

    static void* allocate(void* opaque, size_t size) {
        ReusingAllocator* self = static_cast<ReusingAllocator*>(opaque);
        if (size < LARGE) return std::malloc(size);
        const size_t block = classOf(size);
        void* memory = nullptr;
        {
            std::lock_guard<std::mutex> guard(self->lock);
            auto kept = self->waiting.find(block);
            if (kept != self->waiting.end()) {
                memory = kept->second;
                self->waiting.erase(kept);
                self->keptBytes -= block;
            }
        }
        if (memory == nullptr) memory = std::malloc(block);
        if (memory == nullptr) return nullptr;
        // The bytes beyond the request stay poisoned: a write past it is
        // reported as one past a block of its own size would be.
        ASAN_UNPOISON_MEMORY_REGION(memory, size);
        ASAN_POISON_MEMORY_REGION(static_cast<uint8_t*>(memory) + size, block - size);
        std::lock_guard<std::mutex> guard(self->lock);
        self->sizes[memory] = block;
        return memory;
    }

    static void release(void* opaque, void* memory) {
        ReusingAllocator* self = static_cast<ReusingAllocator*>(opaque);
        if (memory == nullptr) return;
        {
            std::lock_guard<std::mutex> guard(self->lock);
            auto known = self->sizes.find(memory);
            if (known != self->sizes.end()) {
                const size_t block = known->second;
                self->sizes.erase(known);
                ASAN_POISON_MEMORY_REGION(memory, block);
                if (self->keptBytes + block <= KEPT_MOST) {
                    self->waiting.emplace(block, memory);
                    self->keptBytes += block;
                    return;
                }
                ASAN_UNPOISON_MEMORY_REGION(memory, block);
            }
        }
        std::free(memory);
    }

    std::mutex lock;
    std::unordered_map<void*, size_t> sizes;  // large blocks handed out, by their class
    std::multimap<size_t, void*> waiting;     // kept blocks by class
    size_t keptBytes = 0;
};

}  // namespace fuzz
}  // namespace vesk
