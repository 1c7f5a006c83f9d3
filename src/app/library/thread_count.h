// thread_count.h - how many processors the process may run on.
#pragma once

namespace vesk {

// The processors of the process's affinity mask (sched_getaffinity), at
// least 1.
unsigned processorCount();

}  // namespace vesk
