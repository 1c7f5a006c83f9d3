// worker_pool.h - worker threads that take jobs in the order they are handed
// in and finish them in any order; the caller waits for each job it needs.
//
// Ownership rule: a job belongs to the caller until submit(); from then on to
// the pool (one worker works on it) until isDone() or waitDone() has seen it
// done; then to the caller again. The queue and every job's done flag are
// guarded by the pool's one mutex; the work itself runs outside it. Worker w
// may keep state of its own (a transform object and its buffers), so that no
// two threads ever touch the same tables.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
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

template <class Job>
class WorkerPool {
public:
    using Work = std::function<void(Job& job, unsigned worker)>;

    WorkerPool(unsigned workers, Work work) : work(std::move(work)) {
        threads.reserve(workers);
        for (unsigned w = 0; w < workers; ++w) threads.emplace_back(&WorkerPool::run, this, w);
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

    void submit(Job* job) {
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
            Status status = Status::Ok;
            try {
                work(*job, worker);
            } catch (const std::bad_alloc&) {
                status = Status::OutOfMemory;
            }
            {
                std::lock_guard<std::mutex> guard(lock);
                if (status != Status::Ok) job->status = status;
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
