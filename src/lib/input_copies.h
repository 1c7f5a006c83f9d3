// input_copies.h - a running count of the input bytes that compression
// copies before the sort: into a segment being gathered, a batch, or a
// transform's buffer. Tests bound the copies of each path by it (one-shot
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

}  // namespace vesk
