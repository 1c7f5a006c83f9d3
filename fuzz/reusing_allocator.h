// reusing_allocator.h - a caller's allocator (vesk_allocator) for the fuzz
// checks that keeps the large blocks it is given back and hands them out again
// for requests of exactly the same size.
//
// A decoding takes stream buffers and block buffers of up to a MiB or more for
// every stream, and a segmented input holds dozens of streams. Under
// AddressSanitizer such blocks are mapped fresh for each request and unmapped
// after the quarantine, so that every input paid page faults for every byte of
// them, more than for its decoding. A kept block is poisoned while it waits
// (a use after its release is still reported) and is reused only at its exact
// size (a write past the end still meets the allocation's redzone). Small
// requests go straight to malloc. Thread-safe: the decoders' worker threads
// allocate through it too.
#pragma once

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
    static void* allocate(void* opaque, size_t size) {
        ReusingAllocator* self = static_cast<ReusingAllocator*>(opaque);
        if (size >= LARGE) {
            std::lock_guard<std::mutex> guard(self->lock);
            auto kept = self->waiting.find(size);
            if (kept != self->waiting.end()) {
                void* block = kept->second;
                self->waiting.erase(kept);
                self->keptBytes -= size;
                ASAN_UNPOISON_MEMORY_REGION(block, size);
                self->sizes[block] = size;
                return block;
            }
        }
        void* block = std::malloc(size);
        if (block != nullptr && size >= LARGE) {
            std::lock_guard<std::mutex> guard(self->lock);
            self->sizes[block] = size;
        }
        return block;
    }

    static void release(void* opaque, void* block) {
        ReusingAllocator* self = static_cast<ReusingAllocator*>(opaque);
        if (block == nullptr) return;
        {
            std::lock_guard<std::mutex> guard(self->lock);
            auto known = self->sizes.find(block);
            if (known != self->sizes.end()) {
                const size_t size = known->second;
                self->sizes.erase(known);
                if (self->keptBytes + size <= KEPT_MOST) {
                    ASAN_POISON_MEMORY_REGION(block, size);
                    self->waiting.emplace(size, block);
                    self->keptBytes += size;
                    return;
                }
            }
        }
        std::free(block);
    }

    std::mutex lock;
    std::unordered_map<void*, size_t> sizes;  // large blocks handed out
    std::multimap<size_t, void*> waiting;     // kept blocks by size
    size_t keptBytes = 0;
};

}  // namespace fuzz
}  // namespace vesk
