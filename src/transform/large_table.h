// large_table.h - memory for the transforms' big tables, which are read and
// written at random: from 4 MiB on, aligned to 2 MiB and, where the system
// offers it, backed by huge pages, so that a random access seldom misses the
// TLB.
//
// LargeTable<T> grows on demand and keeps its memory for later blocks, like
// a std::vector that is never shrunk; its contents are not cleared when it
// grows (the callers write every entry before they read it), and growing
// does not keep them. Its memory comes from the allocator in effect when the
// table is made (io/allocator.h): a caller's allocator gets a larger request,
// aligned here.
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
        // Small tables stay in ordinary pages: a huge page would be mostly
        // unused, and faulting it in costs more than the misses it saves.
        const bool huge = count * sizeof(T) >= HUGE_TABLE_MIN;
        const size_t granule = huge ? HUGE_PAGE : CACHE_LINE;
        const size_t bytes = (count * sizeof(T) + granule - 1) / granule * granule;
        if (source->isDefault()) {
            if (posix_memalign(&memory, granule, bytes) != 0) throw std::bad_alloc();
            base = memory;
        } else {
            if (bytes > SIZE_MAX - granule) throw std::bad_alloc();
            base = source->allocate(bytes + granule);
            const uintptr_t at = reinterpret_cast<uintptr_t>(base);
            memory = reinterpret_cast<void*>((at + granule - 1) / granule * granule);
        }
#ifdef MADV_HUGEPAGE
        // A hint: refused or ignored, the table works the same.
        if (huge) madvise(memory, bytes, MADV_HUGEPAGE);
#endif
        capacity = bytes / sizeof(T);
        return static_cast<T*>(memory);
    }
    T* data() const { return static_cast<T*>(memory); }

private:
    void release() {
        if (base != nullptr) source->deallocate(base);
        base = memory = nullptr;
        capacity = 0;
    }

    static constexpr size_t HUGE_PAGE = size_t(2) << 20;
    static constexpr size_t HUGE_TABLE_MIN = size_t(4) << 20;
    static constexpr size_t CACHE_LINE = 64;
    const Allocator* source;
    void* base = nullptr;    // as allocated
    void* memory = nullptr;  // aligned
    size_t capacity = 0;
};

}  // namespace vesk
