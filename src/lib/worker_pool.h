// worker_pool.h - worker threads that take jobs in the order they are handed
// in and finish them in any order; the caller waits for each job it needs.
//
// Ownership rule: a job belongs to the caller until submit(); from then on to
// the pool (one worker works on it) until isDone() or waitDone() has seen it
// done; then to the caller again. The queue and every job's done flag are
// guarded by the pool's one mutex; the work itself runs outside it. Worker w
// may keep state of its own (a transform object and its buffers), so that no
// two threads ever touch the same tables.
//
// Jobs marked `limited` (those that need large tables while they run) may be
// capped: at most limitJobs() of them run at once, each in a slot of its own
// (PoolJob::slot, 0 to the cap - 1), so that the tables can belong to the
// slots instead of the workers: the job in slot s owns slot s's tables while
// it runs. A worker that finds only limited jobs queued beyond the cap takes
// the first other job instead, or waits, helping with posted tasks meanwhile;
// jobs still finish in any order.
//
// A pool of 0 workers starts no thread: submit() does the job at once, on the
// caller's thread, as worker 0. A pool keeps the threads it could start: when
// starting one fails (std::thread throws std::system_error: no memory for its
// stack, the process's thread limit), the pool runs on those started before
// it, and on none (inline) when the first fails. Bytes never depend on the
// number of workers, so a stream goes on unchanged, only slower.
//
// The pool is also the TaskRunner through which a job's transform spreads one
// block over the pool's threads: a batch of tasks posted by a worker (from
// inside its job) is taken, task by task, by idle workers before any queued
// job, and by the posting worker itself, which then waits only for tasks
// already running elsewhere; tasks never wait, so no thread waits on work
// that no thread is free to do. A batch lives on its poster's stack; it is in
// `batches` while it has unclaimed tasks, and its counts are guarded by the
// pool's mutex.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "format/status.h"
#include "io/allocator.h"
#include "transform/task_runner.h"

namespace vesk {

// A job carries at least these two fields; `status` is what the work set,
// OutOfMemory when it ran out.
struct PoolJob {
    bool done = false;
    Status status = Status::Ok;
    bool limited = false;  // counts towards the pool's cap (set before submit)
    unsigned slot = 0;     // a limited job's slot while it runs (0 inline)
};

// Jobs done with, kept for the next ones so that their buffers keep their
// capacity. Belongs to the caller's thread.
template <class Job>
class SpareJobs {
public:
    // A spare job, or a new one.
    Job* take() {
        if (jobs.empty()) return new Job();
        Job* job = jobs.back().release();
        jobs.pop_back();
        return job;
    }
    void give(std::unique_ptr<Job> job) { jobs.push_back(std::move(job)); }

private:
    std::vector<std::unique_ptr<Job>> jobs;
};

// A test seam: while a thread's hook is set, every pool constructed on that
// thread asks it before starting each worker (its number in the pool, from
// 0); true makes that start fail as std::thread would. Null (the default)
// in every program.
using ThreadStartFault = bool (*)(unsigned start);
inline thread_local ThreadStartFault threadStartFault = nullptr;

// A TaskRunner over a pool's threads that can tell whether any of them is
// idle now, so that a job asks for help only when some thread could give it.
class HelperRunner : public TaskRunner {
public:
    virtual unsigned idleWorkers() = 0;
};

template <class Job>
class WorkerPool final : public HelperRunner {
public:
    using Work = std::function<void(Job& job, unsigned worker)>;

    // Starts up to `workers` threads (see above: maybe fewer). The workers
    // make their buffers through the allocator in effect here.
    WorkerPool(unsigned workers, Work work) : work(std::move(work)), allocator(currentAllocator()) {
        threads.reserve(workers);
        for (unsigned w = 0; w < workers; ++w) {
            try {
                if (threadStartFault != nullptr && threadStartFault(w))
                    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                threads.emplace_back(&WorkerPool::run, this, w);
            } catch (const std::system_error&) {
                break;
            } catch (const std::bad_alloc&) {
                break;  // no memory for the thread's state: as above
            }
        }
    }
    ~WorkerPool() {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        queued.notify_all();
        for (std::thread& t : threads) t.join();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The threads running; 0 when jobs run inline.
    unsigned workers() const { return static_cast<unsigned>(threads.size()); }

    // At most `most` (at least 1) limited jobs run at once. REQUIRES: no
    // job submitted yet.
    void limitJobs(unsigned most) {
        std::lock_guard<std::mutex> guard(lock);
        limit = most < 1 ? 1 : most;
        freeSlots.clear();
        for (unsigned s = limit; s-- > 0;) freeSlots.push_back(s);
    }

    void submit(Job* job) {
        if (threads.empty()) {
            job->done = false;
            job->slot = 0;
            job->status = Status::Ok;
            job->status = perform(*job, 0);
            job->done = true;
            return;
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            job->done = false;
            job->status = Status::Ok;
            pending.push_back(job);
        }
        queued.notify_one();
    }
    bool isDone(Job* job) {
        std::lock_guard<std::mutex> guard(lock);
        return job->done;
    }
    void waitDone(Job* job) {
        std::unique_lock<std::mutex> guard(lock);
        finished.wait(guard, [job] { return job->done; });
    }
    // Whether the job is done; with `wait`, once it is.
    bool ready(Job* job, bool wait) {
        if (wait) {
            waitDone(job);
            return true;
        }
        return isDone(job);
    }

    // Workers waiting for work now with no job queued for them: a job's
    // transform asks for the pool as its TaskRunner only when some are.
    unsigned idleWorkers() override {
        std::lock_guard<std::mutex> guard(lock);
        return startable() == pending.end() ? idle : 0;
    }

    // TaskRunner, for the transforms of a job's blocks (called from a worker).
    unsigned concurrency() const override { return static_cast<unsigned>(threads.size()); }
    void runTasks(size_t count, void (*task)(void*, size_t), void* context) override {
        if (count == 0) return;
        Batch batch{task, context, count};
        std::unique_lock<std::mutex> guard(lock);
        batches.push_back(&batch);
        const size_t helpers = std::min<size_t>(count - 1, idle);
        guard.unlock();
        for (size_t h = 0; h < helpers; ++h) queued.notify_one();
        guard.lock();
        while (batch.next < batch.count) {
            const size_t index = claim(&batch);
            guard.unlock();
            task(context, index);
            guard.lock();
            ++batch.done;
        }
        tasksDone.wait(guard, [&batch] { return batch.done == batch.count; });
    }

private:
    // The work never throws but for memory.
    Status perform(Job& job, unsigned worker) {
        try {
            work(job, worker);
        } catch (const std::bad_alloc&) {
            return Status::OutOfMemory;
        }
        return job.status;
    }

    struct Batch {
        void (*task)(void*, size_t);
        void* context;
        size_t count;
        size_t next = 0;  // tasks claimed
        size_t done = 0;  // tasks returned
    };

    // The first queued job that may start now (REQUIRES: lock held).
    typename std::deque<Job*>::iterator startable() {
        if (!freeSlots.empty() || limit == ~0u) return pending.begin();
        return std::find_if(pending.begin(), pending.end(), [](const Job* job) { return !job->limited; });
    }

    // The next task of the batch; the batch leaves the list with its last.
    size_t claim(Batch* batch) {
        const size_t index = batch->next++;
        if (batch->next == batch->count) batches.erase(std::find(batches.begin(), batches.end(), batch));
        return index;
    }

    void run(unsigned worker) {
        AllocationScope scope(allocator);
        for (;;) {
            Job* job;
            {
                std::unique_lock<std::mutex> guard(lock);
                ++idle;
                queued.wait(guard,
                            [this] { return stopping || !batches.empty() || startable() != pending.end(); });
                --idle;
                if (stopping) return;
                if (!batches.empty()) {
                    Batch* batch = batches.front();
                    const size_t index = claim(batch);
                    guard.unlock();
                    batch->task(batch->context, index);
                    guard.lock();
                    if (++batch->done == batch->count) tasksDone.notify_all();
                    continue;
                }
                const auto next = startable();
                job = *next;
                pending.erase(next);
                if (job->limited && limit != ~0u) {
                    job->slot = freeSlots.back();
                    freeSlots.pop_back();
                }
            }
            const bool limited = job->limited && limit != ~0u;
            const unsigned slot = job->slot;
            Status status = perform(*job, worker);
            {
                std::lock_guard<std::mutex> guard(lock);
                if (limited) freeSlots.push_back(slot);
                job->status = status;
                job->done = true;
            }
            finished.notify_all();
            if (limited) queued.notify_all();  // a limited job queued behind the cap may start
        }
    }

    Work work;
    const Allocator* allocator;
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable queued;     // a job was queued, or the pool stops
    std::condition_variable finished;   // a job is done
    std::condition_variable tasksDone;  // a batch's last task returned
    std::deque<Job*> pending;
    std::deque<Batch*> batches;  // batches with unclaimed tasks, oldest first
    unsigned idle = 0;           // workers waiting in run()
    unsigned limit = ~0u;        // limited jobs that may run at once (~0u: no cap, no slots)
    std::vector<unsigned> freeSlots;
    bool stopping = false;
};

}  // namespace vesk
