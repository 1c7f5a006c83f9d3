// counting_hook.h - an allocator hook for the library's contexts that counts
// the bytes live through it and their peak, for the tests that bound what a
// call holds (malloc underneath, a 16-byte header keeping the size).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "vesk.h"

namespace vesk {
namespace test {

struct CountingHook {
    std::atomic<size_t> live{0}, peak{0};
    vesk_allocator hook{&CountingHook::allocate, &CountingHook::release, this};

    static void* allocate(void* opaque, size_t size) {
        CountingHook* self = static_cast<CountingHook*>(opaque);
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
        static_cast<CountingHook*>(opaque)->live -= block[0];
        std::free(block);
    }
};

}  // namespace test
}  // namespace vesk
