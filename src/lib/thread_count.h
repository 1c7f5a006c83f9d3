// thread_count.h - how many processors the process may run on.
#pragma once

#include <cstdint>

namespace vesk {

// Bytes of data each thread of a compression or decompression should have at
// least; smaller inputs run on fewer threads.
constexpr uint64_t THREAD_MINIMUM_BYTES = 256u << 10;

// The processors of the process's affinity mask (sched_getaffinity), at
// least 1.
unsigned processorCount();

// Blocks from this size on are transformed on several threads when threads
// are left idle (the transforms' default parallel minimum).
constexpr uint32_t IN_BLOCK_MINIMUM = 256u << 10;

// How many of `requested` threads a stream of `length` bytes in blocks of
// `blockSize` should use: never more than its blocks when they are smaller
// than IN_BLOCK_MINIMUM or the stream is a tar archive (whose blocks are at
// least a record of data after a record of header each), never less than
// THREAD_MINIMUM_BYTES of data each, and never so many that they take more
// than half the machine's memory at `memoryPerThread` bytes each. At least 1.
unsigned threadsToUse(unsigned requested, uint64_t length, uint32_t blockSize, bool tar,
                      uint64_t memoryPerThread);

}  // namespace vesk
