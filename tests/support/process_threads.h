// process_threads.h - the threads of this process as /proc/self/task lists
// them, by id, and how many of them are new since an earlier look.
//
// Tests compare ids, never counts: a thread that has been joined may stay
// listed for a moment while it finishes exiting (longer on a loaded
// machine, where it may wait for a processor), so a count taken just after a
// context freed its workers can be one too high, and a later count lower
// than it, although no thread was started in between.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "program_runner.h"

namespace vesk {
namespace test {

// Sorted.
inline std::vector<std::string> threadIdsOfThisProcess() { return listDirectory("/proc/self/task"); }

// The threads listed now that `before` did not list.
inline size_t threadsStartedSince(const std::vector<std::string>& before) {
    const std::vector<std::string> now = threadIdsOfThisProcess();
    size_t fresh = 0;
    for (const std::string& id : now)
        if (!std::binary_search(before.begin(), before.end(), id)) ++fresh;
    return fresh;
}

}  // namespace test
}  // namespace vesk
