// input_copies.h - running counts of the input bytes that compression
// copies before the sort: into a segment being gathered, a batch, or a
// transform's buffer, and those the threaded transform copies for itself. Tests bound the copies of each path by it (one-shot
// calls read the caller's bytes in place; a plain segment of one block is
// gathered straight into its transform's buffer); nothing in the library
// reads it.
//
// Counted by whole copies, never per byte, so it costs one relaxed atomic
// add per copy; any thread may add (workers copy blocks into their buffers).
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk {

inline std::atomic<uint64_t> inputCopyBytes{0};

inline void countInputCopy(uint64_t bytes) { inputCopyBytes.fetch_add(bytes, std::memory_order_relaxed); }

// The bytes of the blocks that the threaded transform copies for itself
// because it was not given them in place (forward_transform.h): held blocks
// only, since a block in a batch is handed to it where it lies.
inline std::atomic<uint64_t> transformCopyBytes{0};

inline void countTransformCopy(uint64_t bytes) {
    transformCopyBytes.fetch_add(bytes, std::memory_order_relaxed);
}

}  // namespace vesk
