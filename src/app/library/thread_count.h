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

}  // namespace vesk
