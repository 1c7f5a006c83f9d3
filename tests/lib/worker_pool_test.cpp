// worker_pool_test.cpp - the pool's cap on limited jobs: never more of them
// at once than the cap, each in a slot no other running job holds, and other
// jobs taken past limited ones that wait for a slot.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/worker_pool.h"

namespace vesk {
namespace {

struct CountedJob : PoolJob {
    bool waitsForOthers = false;  // a limited job that returns only once every other job has run
};

// What the jobs saw, shared by the workers: counts are atomic, the wait for
// the other jobs is under its own mutex.
struct Observed {
    std::atomic<unsigned> running{0};
    std::atomic<unsigned> mostRunning{0};
    std::atomic<unsigned> slotClashes{0};
    std::atomic<unsigned> slotsOutOfRange{0};
    std::vector<std::atomic<bool>> slotTaken;
    std::mutex lock;
    std::condition_variable othersDone;
    unsigned othersLeft = 0;

    explicit Observed(unsigned slots) : slotTaken(slots) {}
};

void runJob(CountedJob& job, Observed& seen) {
    if (!job.limited) {
        std::lock_guard<std::mutex> guard(seen.lock);
        if (--seen.othersLeft == 0) seen.othersDone.notify_all();
        return;
    }
    if (job.slot >= seen.slotTaken.size()) {
        ++seen.slotsOutOfRange;
        return;
    }
    if (seen.slotTaken[job.slot].exchange(true)) ++seen.slotClashes;
    const unsigned now = ++seen.running;
    unsigned most = seen.mostRunning.load();
    while (now > most && !seen.mostRunning.compare_exchange_weak(most, now)) {
    }
    if (job.waitsForOthers) {
        // A pool that took only the oldest queued job would never start the
        // others while the capped jobs hold every slot: this would hang.
        std::unique_lock<std::mutex> guard(seen.lock);
        seen.othersDone.wait(guard, [&seen] { return seen.othersLeft == 0; });
    }
    --seen.running;
    seen.slotTaken[job.slot] = false;
}

TEST(WorkerPoolCap, LimitedJobsKeepToTheirSlotsAndOtherJobsPassThem) {
    for (unsigned cap : {1u, 2u, 3u}) {
        SCOPED_TRACE("cap " + std::to_string(cap));
        Observed seen(cap);
        WorkerPool<CountedJob> pool(cap + 3, [&seen](CountedJob& job, unsigned) { runJob(job, seen); });
        ASSERT_EQ(pool.workers(), cap + 3);
        pool.limitJobs(cap);
        // First as many limited jobs as there are slots, each waiting for
        // the other jobs; then more limited jobs, which must wait for a slot;
        // then the other jobs, queued behind them.
        std::vector<std::unique_ptr<CountedJob>> jobs;
        const unsigned later = 2 * cap + 5, others = 4;
        seen.othersLeft = others;
        for (unsigned i = 0; i < cap + later + others; ++i) {
            jobs.emplace_back(new CountedJob());
            jobs.back()->limited = i < cap + later;
            jobs.back()->waitsForOthers = i < cap;
        }
        for (auto& job : jobs) pool.submit(job.get());
        for (auto& job : jobs) pool.waitDone(job.get());
        EXPECT_EQ(seen.mostRunning.load(), cap);  // the first jobs hold every slot at once, never more
        EXPECT_EQ(seen.slotClashes.load(), 0u);
        EXPECT_EQ(seen.slotsOutOfRange.load(), 0u);
        for (auto& job : jobs) EXPECT_EQ(job->status, Status::Ok);
    }
}

TEST(WorkerPoolCap, InlinePoolRunsEveryJobInSlotZero) {
    Observed seen(1);
    WorkerPool<CountedJob> pool(0, [&seen](CountedJob& job, unsigned) { runJob(job, seen); });
    pool.limitJobs(3);
    CountedJob job;
    job.limited = true;
    job.slot = 2;
    pool.submit(&job);
    EXPECT_TRUE(job.done);
    EXPECT_EQ(job.slot, 0u);
    EXPECT_EQ(seen.slotsOutOfRange.load(), 0u);
}

}  // namespace
}  // namespace vesk
