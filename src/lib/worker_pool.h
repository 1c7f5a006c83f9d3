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
// A pool of 0 workers starts no thread: submit() does the job at once, on the
// caller's thread, as worker 0. A pool keeps the threads it could start: when
// starting one fails (std::thread throws std::system_error: no memory for its
// stack, the process's thread limit), the pool runs on those started before
// it, and on none (inline) when the first fails. Bytes never depend on the
// number of workers, so a stream goes on unchanged, only slower.
#pragma once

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

namespace vesk {

// A job carries at least these two fields; `status` is what the work set,
// OutOfMemory when it ran out.
struct PoolJob {
    bool done = false;
    Status status = Status::Ok;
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

template <class Job>
class WorkerPool {
public:
    using Work = std::function<void(Job& job, unsigned worker)>;

    // Starts up to `workers` threads (see above: maybe fewer).
    WorkerPool(unsigned workers, Work work) : work(std::move(work)) {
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

    void submit(Job* job) {
        if (threads.empty()) {
            job->done = false;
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

    void run(unsigned worker) {
        for (;;) {
            Job* job;
            {
                std::unique_lock<std::mutex> guard(lock);
                queued.wait(guard, [this] { return stopping || !pending.empty(); });
                if (stopping) return;
                job = pending.front();
                pending.pop_front();
            }
            Status status = perform(*job, worker);
            {
                std::lock_guard<std::mutex> guard(lock);
                job->status = status;
                job->done = true;
            }
            finished.notify_all();
        }
    }

    Work work;
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable queued;    // a job was queued, or the pool stops
    std::condition_variable finished;  // a job is done
    std::deque<Job*> pending;
    bool stopping = false;
};

}  // namespace vesk
