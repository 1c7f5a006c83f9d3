// task_runner.h - the seam through which the transforms spread the work of
// one block over several threads, without knowing whose threads they are.
//
// A caller that owns threads (a test, a benchmark, the library's pool)
// implements TaskRunner; the transforms hand it batches of independent tasks.
// With no runner, or one whose concurrency() is 1, every task runs inline on
// the calling thread, exactly as a single-threaded transform would. The bytes
// a transform produces never depend on the runner or its thread count.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>

namespace vesk {

class TaskRunner {
public:
    virtual ~TaskRunner() = default;

    // How many threads may run tasks of one batch at once, the caller's
    // included; at least 1. The transforms size their per-thread scratch and
    // their number of tasks by it.
    virtual unsigned concurrency() const = 0;

    // Runs task(context, i) once for every i in [0, count), on any of the
    // runner's threads and in any order, and returns when all have returned.
    // The calling thread should run tasks itself while it waits: a runner
    // over a shared pool must never leave a pool thread blocked on tasks that
    // no thread is free to run. Tasks of one batch may run at the same time
    // and must not wait for one another. Tasks do not throw (runEach below
    // catches what they might).
    virtual void runTasks(size_t count, void (*task)(void* context, size_t index), void* context) = 0;
};

// The threads a runner offers: 1 without one.
inline unsigned concurrencyOf(const TaskRunner* runner) {
    return runner != nullptr && runner->concurrency() > 1 ? runner->concurrency() : 1;
}

// Runs body(i) for i in [0, count) through the runner, inline without one.
// body is called through one indirect call per task, never per element. A
// task that runs out of memory stops nothing else; once all have returned,
// std::bad_alloc is thrown on the calling thread, as the one-thread code
// would throw it.
template <class Body>
void runEach(TaskRunner* runner, size_t count, Body& body) {
    if (concurrencyOf(runner) == 1 || count <= 1) {
        for (size_t i = 0; i < count; ++i) body(i);
        return;
    }
    struct Call {
        Body* body;
        std::atomic<bool> outOfMemory{false};
    } call{&body};
    runner->runTasks(
        count,
        [](void* context, size_t index) {
            Call* c = static_cast<Call*>(context);
            try {
                (*c->body)(index);
            } catch (const std::bad_alloc&) {
                c->outOfMemory.store(true, std::memory_order_relaxed);
            }
        },
        &call);
    if (call.outOfMemory.load(std::memory_order_relaxed)) throw std::bad_alloc();
}

}  // namespace vesk
