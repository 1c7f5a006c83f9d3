// large_table.h - memory for the transforms' big tables, which are read and
// written at random: from 4 MiB on, aligned to 2 MiB and, where the system
// offers it, backed by huge pages, so that a random access seldom misses the
// TLB.
//
// LargeTable<T> grows on demand and keeps its memory for later blocks, like
// a std::vector that is never shrunk; its contents are not cleared when it
// grows (the callers write every entry before they read it), and growing
// does not keep them. Its memory comes from the allocator in effect when the
// table is made (io/allocator.h); a caller's allocator is asked for the
// table and a cache line, and the table is aligned to a cache line in it
// (huge pages are for the library's own posix_memalign). A table takes at
// most tableBytes(count) of memory.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "io/allocator.h"

namespace vesk {

template <class T>
class LargeTable {
public:
    LargeTable() : source(currentAllocator()) {}
    ~LargeTable() { release(); }
    LargeTable(const LargeTable&) = delete;
    LargeTable& operator=(const LargeTable&) = delete;

    // Room for at least `count` entries; earlier contents are lost when it grows.
    T* reserve(size_t count) {
        if (count <= capacity) return static_cast<T*>(memory);
        release();
        if (count > (SIZE_MAX - HUGE_PAGE) / sizeof(T)) throw std::bad_alloc();
        size_t bytes;
        if (source->isDefault()) {
            // Small tables stay in ordinary pages: a huge page would be mostly
            // unused, and faulting it in costs more than the misses it saves.
            const bool huge = count * sizeof(T) >= HUGE_TABLE_MIN;
            const size_t granule = huge ? HUGE_PAGE : CACHE_LINE;
            bytes = (count * sizeof(T) + granule - 1) / granule * granule;
            if (posix_memalign(&memory, granule, bytes) != 0) throw std::bad_alloc();
            base = memory;
#ifdef MADV_HUGEPAGE
            // A hint: refused or ignored, the table works the same.
            if (huge) madvise(memory, bytes, MADV_HUGEPAGE);
#endif
        } else {
            bytes = (count * sizeof(T) + CACHE_LINE - 1) / CACHE_LINE * CACHE_LINE;
            base = source->allocate(bytes + CACHE_LINE);
            const uintptr_t at = reinterpret_cast<uintptr_t>(base);
            memory = reinterpret_cast<void*>((at + CACHE_LINE - 1) / CACHE_LINE * CACHE_LINE);
        }
        capacity = bytes / sizeof(T);
        return static_cast<T*>(memory);
    }
    T* data() const { return static_cast<T*>(memory); }
    // Gives the memory back at once (the next reserve() makes it again).
    void release() {
        if (base != nullptr) source->deallocate(base);
        base = memory = nullptr;
        capacity = 0;
    }

    // The most memory a table of `count` entries takes, from either kind of
    // allocator.
    static uint64_t tableBytes(uint64_t count) {
        const uint64_t bytes = count * sizeof(T);
        const uint64_t rounded =
            bytes >= HUGE_TABLE_MIN ? (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE : bytes;
        return rounded + 2 * CACHE_LINE;
    }

private:
    static constexpr size_t HUGE_PAGE = size_t(2) << 20;
    static constexpr size_t HUGE_TABLE_MIN = size_t(4) << 20;
    static constexpr size_t CACHE_LINE = 64;
    const Allocator* source;
    void* base = nullptr;    // as allocated
    void* memory = nullptr;  // aligned
    size_t capacity = 0;
};

}  // namespace vesk
