// thread_task_runner.cpp - the batches of ThreadTaskRunner: posted under the
// lock, claimed one task at a time through an atomic counter.
#include "transform/thread_task_runner.h"

#include <algorithm>

namespace vesk {

ThreadTaskRunner::ThreadTaskRunner(unsigned threads) : threadCount(threads < 1 ? 1 : threads) {
    workers.reserve(threadCount - 1);
    for (unsigned w = 1; w < threadCount; ++w) workers.emplace_back(&ThreadTaskRunner::workerLoop, this);
}

ThreadTaskRunner::~ThreadTaskRunner() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    posted.notify_all();
    for (std::thread& worker : workers) worker.join();
}

size_t ThreadTaskRunner::runClaimed(void (*task)(void*, size_t), void* context, size_t count) {
    size_t ran = 0;
    for (;;) {
        const size_t index = nextTask.fetch_add(1, std::memory_order_relaxed);
        if (index >= count) return ran;
        task(context, index);
        ++ran;
    }
}

void ThreadTaskRunner::runTasks(size_t count, void (*task)(void*, size_t), void* context) {
    if (count == 0) return;
    if (workers.empty() || count == 1 || busy.exchange(true, std::memory_order_acquire)) {
        for (size_t i = 0; i < count; ++i) task(context, i);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        batchTask = task;
        batchContext = context;
        batchCount = count;
        tasksDone = 0;
        nextTask.store(0, std::memory_order_relaxed);
        ++generation;
    }
    // Wake only as many workers as there are tasks beside the caller's
    // first: a woken worker that finds nothing to do still costs a switch.
    const size_t helpers = std::min(count - 1, workers.size());
    for (size_t w = 0; w < helpers; ++w) posted.notify_one();
    const size_t ran = runClaimed(task, context, count);
    {
        std::unique_lock<std::mutex> guard(lock);
        tasksDone += ran;
        // Every task done, and no worker still inside the batch (one that is
        // could otherwise claim a task of the next batch with this one's
        // function).
        finished.wait(guard, [&] { return tasksDone == batchCount && workersInBatch == 0; });
        batchTask = nullptr;
        batchCount = 0;
    }
    busy.store(false, std::memory_order_release);
}

void ThreadTaskRunner::workerLoop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        posted.wait(guard, [&] { return stopping || (generation != seen && batchTask != nullptr); });
        if (stopping) return;
        seen = generation;
        void (*task)(void*, size_t) = batchTask;
        void* context = batchContext;
        const size_t count = batchCount;
        ++workersInBatch;
        guard.unlock();
        const size_t ran = runClaimed(task, context, count);
        guard.lock();
        tasksDone += ran;
        --workersInBatch;
        if (workersInBatch == 0 || tasksDone == batchCount) finished.notify_all();
    }
}

}  // namespace vesk
