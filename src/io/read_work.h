// read_work.h - a running count of the bytes that the reading side of
// decompression moves: loaded into stream buffers, read ahead, held, handed
// back and copied between joined streams. Tests bound the work of reading
// by it (a file of many small streams must cost about what one stream of the
// same size does); nothing in the library reads it.
//
// Counted by whole loads and copies, never per byte, so it costs one relaxed
// atomic add per load; any thread may add (segments decode on workers).
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk {

inline std::atomic<uint64_t> readWorkBytes{0};

inline void countReadWork(uint64_t bytes) { readWorkBytes.fetch_add(bytes, std::memory_order_relaxed); }

}  // namespace vesk
