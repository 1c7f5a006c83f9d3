// thread_count.cpp - the processors of the affinity mask.
#include "lib/thread_count.h"

#include <sched.h>
#include <unistd.h>

#include <thread>

#include "transform/forward_transform.h"
#include "transform/inverse_transform.h"

namespace vesk {

static_assert(IN_BLOCK_MINIMUM == ForwardTransform::DEFAULT_PARALLEL_MINIMUM &&
                  IN_BLOCK_MINIMUM == InverseTransform::DEFAULT_PARALLEL_MINIMUM,
              "threads are added for the blocks the transforms spread");

unsigned processorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : hardware;
}

unsigned threadsToUse(unsigned requested, uint64_t length, uint32_t blockSize, bool tar,
                      uint64_t memoryPerThread) {
    if (requested <= 1 || blockSize == 0) return 1;
    uint64_t blocks = tar ? length / 1024 : (length + blockSize - 1) / blockSize;
    // Blocks of IN_BLOCK_MINIMUM and more are spread over threads left
    // without a block of their own; smaller ones cap the threads at one each.
    uint64_t usable = requested;
    if ((tar || blockSize < IN_BLOCK_MINIMUM) && usable > blocks) usable = blocks;
    // Starting threads and their tables costs about a millisecond: not worth
    // it below a quarter MiB of data per thread.
    const uint64_t worthwhile = length / THREAD_MINIMUM_BYTES;
    if (usable > worthwhile) usable = worthwhile;
    long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        uint64_t half = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 2;
        uint64_t fit = half / memoryPerThread;
        if (usable > fit) usable = fit;
    }
    return usable < 1 ? 1 : static_cast<unsigned>(usable);
}

}  // namespace vesk
