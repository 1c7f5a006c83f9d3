// thread_task_runner.h - a TaskRunner of its own std::threads, for the
// transforms' tests and benchmarks and for any caller without a pool.
//
// ThreadTaskRunner(t) starts t - 1 worker threads that sleep between
// batches; the thread that calls runTasks runs tasks too, so a batch uses t
// threads. One batch at a time: a call made while a batch is running (from a
// task, or from another thread) runs its tasks inline. Ownership: the batch
// fields belong to the caller of runTasks from posting until every worker
// that joined the batch has left it; they are guarded by `lock`, except the
// task counter, which is atomic.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "transform/task_runner.h"

namespace vesk {

class ThreadTaskRunner final : public TaskRunner {
public:
    explicit ThreadTaskRunner(unsigned threads);
    ~ThreadTaskRunner() override;
    ThreadTaskRunner(const ThreadTaskRunner&) = delete;
    ThreadTaskRunner& operator=(const ThreadTaskRunner&) = delete;

    unsigned concurrency() const override { return threadCount; }
    void runTasks(size_t count, void (*task)(void*, size_t), void* context) override;

private:
    void workerLoop();
    // Claims and runs tasks of the current batch until none is left; returns
    // how many it ran.
    size_t runClaimed(void (*task)(void*, size_t), void* context, size_t count);

    const unsigned threadCount;
    std::vector<std::thread> workers;
    std::atomic<bool> busy{false};  // a batch is running

    std::mutex lock;
    std::condition_variable posted;    // a new batch, or stopping
    std::condition_variable finished;  // a worker left the batch
    uint64_t generation = 0;
    bool stopping = false;
    void (*batchTask)(void*, size_t) = nullptr;
    void* batchContext = nullptr;
    size_t batchCount = 0;
    size_t tasksDone = 0;
    unsigned workersInBatch = 0;
    std::atomic<size_t> nextTask{0};
};

}  // namespace vesk
