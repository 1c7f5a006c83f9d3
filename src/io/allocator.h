// allocator.h - where the library's large buffers come from: a caller's
// alloc/free pair (vesk_allocator), or malloc and free.
//
// Large buffers are the ones sized by the block or the stream: transform
// tables and work buffers, blocks in flight, decoding buffers, stream
// buffers. Each takes the allocator in effect on its thread when it is made
// (an AllocationScope, set by every library call for its context and by each
// worker thread for its pool) and keeps it, so that it is freed through the
// allocator it came from, whichever thread frees it. Small bookkeeping
// (contexts, job lists, names) stays with operator new.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace vesk {

struct Allocator {
    void* (*alloc)(void* opaque, size_t size) = nullptr;  // null: malloc
    void (*release)(void* opaque, void* address) = nullptr;
    void* opaque = nullptr;

    bool isDefault() const { return alloc == nullptr; }
    // Throws std::bad_alloc when the memory cannot be had.
    void* allocate(size_t size) const {
        void* memory = alloc != nullptr ? alloc(opaque, size) : std::malloc(size);
        if (memory == nullptr) throw std::bad_alloc();
        return memory;
    }
    void deallocate(void* memory) const {
        if (memory == nullptr) return;
        if (release != nullptr)
            release(opaque, memory);
        else
            std::free(memory);
    }
};

namespace allocation_detail {
inline const Allocator& mallocAllocator() {
    static const Allocator plain;
    return plain;
}
inline thread_local const Allocator* current = nullptr;
}  // namespace allocation_detail

// The allocator in effect on this thread (malloc and free outside a scope).
inline const Allocator* currentAllocator() {
    const Allocator* in = allocation_detail::current;
    return in != nullptr ? in : &allocation_detail::mallocAllocator();
}

// Makes `allocator` the one in effect on this thread until the scope ends;
// scopes nest. The allocator must outlive every buffer made inside.
class AllocationScope {
public:
    explicit AllocationScope(const Allocator* allocator) : outer(allocation_detail::current) {
        allocation_detail::current = allocator;
    }
    ~AllocationScope() { allocation_detail::current = outer; }
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

private:
    const Allocator* outer;
};

// A standard allocator over the allocator in effect when it was made; a
// container keeps it through moves and swaps.
template <class T>
struct HookAllocator {
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using propagate_on_container_copy_assignment = std::true_type;

    HookAllocator() : source(currentAllocator()) {}
    template <class U>
    HookAllocator(const HookAllocator<U>& other) : source(other.source) {}

    T* allocate(size_t count) {
        if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(source->allocate(count * sizeof(T)));
    }
    void deallocate(T* memory, size_t) { source->deallocate(memory); }

    template <class U>
    bool operator==(const HookAllocator<U>& other) const {
        return source == other.source;
    }
    template <class U>
    bool operator!=(const HookAllocator<U>& other) const {
        return source != other.source;
    }

    const Allocator* source;
};

// A base for objects with large tables of their own (coders, the suffix
// sorter, a worker's state): `new` takes them from the allocator in effect
// and `delete` gives them back to the one they came from, which a header
// before the object records.
struct LargeObject {
    static void* operator new(size_t size) {
        const Allocator* source = currentAllocator();
        if (size > SIZE_MAX - HEADER) throw std::bad_alloc();
        uint8_t* block = static_cast<uint8_t*>(source->allocate(size + HEADER));
        *reinterpret_cast<const Allocator**>(block) = source;
        return block + HEADER;
    }
    static void operator delete(void* object) {
        if (object == nullptr) return;
        uint8_t* block = static_cast<uint8_t*>(object) - HEADER;
        (*reinterpret_cast<const Allocator**>(block))->deallocate(block);
    }

private:
    static constexpr size_t HEADER = 64;  // keeps the object as aligned as the block
};

// A HookAllocator whose containers leave the elements they grow by
// default-initialised: bytes that are written before they are read are not
// cleared first (a megabyte of batch room for a stream of a few bytes).
template <class T>
struct UnclearedHookAllocator : HookAllocator<T> {
    UnclearedHookAllocator() = default;
    template <class U>
    UnclearedHookAllocator(const UnclearedHookAllocator<U>& other) : HookAllocator<T>(other) {}

    template <class U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

// A growable buffer of large data, from the allocator in effect.
template <class T>
using LargeVector = std::vector<T, HookAllocator<T>>;
using ByteBuffer = LargeVector<uint8_t>;
// The same, with the bytes it grows by left unset.
using UnclearedBuffer = std::vector<uint8_t, UnclearedHookAllocator<uint8_t>>;

}  // namespace vesk
