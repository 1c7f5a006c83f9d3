// How many threads a stream runs on, seen from outside: the threads of the
// process (/proc/self/task) not listed before the stream began, counted from
// the progress callback while the stream is coded (process_threads.h). "Every processor"
// (threads 0) means those of the affinity mask (taskset), and an input gets
// no more threads than it has quarter MiBs of data. The counts are compared
// with those of streams given the expected number outright, so the test
// does not depend on how many helper threads a pipeline has.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "process_threads.h"
#include "program_runner.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

// A thread of a context freed just before may still be listed while it
// finishes exiting: it is among those before, by id, whether it has left by
// the time of a call-back or not.
struct Watch {
    std::vector<std::string> before;
    int most = 0;
};

void countThreads(void* opaque, const vesk_progress*) {
    Watch* watch = static_cast<Watch*>(opaque);
    watch->most = std::max(watch->most, static_cast<int>(threadsStartedSince(watch->before)));
}

int discard(void*, const void*, size_t) { return 0; }

// The most threads beyond the caller's that compressing `data` in blocks of
// 64 KiB (raw mode, so every worker transforms) and restoring it ran on.
struct Extra {
    int compressing = -1, restoring = -1;
};

Extra extraThreads(unsigned threads, const std::string& data) {
    Extra extra;
    Watch watch;
    std::string packed;
    vesk_cctx* c = vesk_cctx_create();
    EXPECT_EQ(vesk_cctx_set_threads(c, threads), VESK_OK);
    vesk_cctx_set_progress(c, countThreads, &watch);
    vesk_cctx_set_writer(
        c,
        [](void* out, const void* bytes, size_t size) {
            static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
            return 0;
        },
        &packed);
    watch.before = threadIdsOfThisProcess();
    EXPECT_EQ(vesk_compress_begin(c, data.size(), 0, 65536), VESK_OK);
    EXPECT_EQ(vesk_compress_write(c, data.data(), data.size()), VESK_OK);
    EXPECT_EQ(vesk_compress_finish(c), VESK_OK);
    vesk_cctx_free(c);
    extra.compressing = watch.most;

    watch = Watch();
    vesk_dctx* d = vesk_dctx_create();
    EXPECT_EQ(vesk_dctx_set_threads(d, threads), VESK_OK);
    vesk_dctx_set_progress(d, countThreads, &watch);
    vesk_dctx_set_writer(d, discard, nullptr);
    watch.before = threadIdsOfThisProcess();
    size_t at = 0;
    int status = VESK_OK;
    for (int calls = 0; status == VESK_OK && calls < 100000; ++calls) {
        size_t used = 0, written = 0;
        status =
            vesk_decompress_stream(d, packed.data() + at, packed.size() - at, &used, nullptr, 0, &written, 1);
        at += used;
    }
    EXPECT_EQ(status, VESK_STREAM_END);
    vesk_dctx_free(d);
    extra.restoring = watch.most;
    return extra;
}

// A thread started and ended first, so that a runtime that starts threads
// of its own with the first one (a sanitizer's) has done so before counting.
void startTheRuntimesThreads() {
    std::thread([] {}).join();
}

// The processors this process may run on.
std::vector<int> allowedProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> processors;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int p = 0; p < CPU_SETSIZE; ++p)
            if (CPU_ISSET(p, &set)) processors.push_back(p);
    return processors;
}

// extraThreads(0, data) on a thread of its own whose affinity mask holds
// the first `count` allowed processors (as under taskset).
Extra extraThreadsOnProcessors(size_t count, const std::string& data) {
    const std::vector<int> allowed = allowedProcessors();
    Extra extra;
    std::thread pinned([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        extra = extraThreads(0, data);
    });
    pinned.join();
    return extra;
}

bool operator==(const Extra& a, const Extra& b) {
    return a.compressing == b.compressing && a.restoring == b.restoring;
}

std::ostream& operator<<(std::ostream& out, const Extra& e) {
    return out << e.compressing << " more threads compressing, " << e.restoring << " restoring";
}

TEST(LibraryThreadChoice, EveryProcessorMeansThoseOfTheAffinityMask) {
    if (allowedProcessors().size() < 2) GTEST_SKIP() << "one processor only: no mask to choose";
    startTheRuntimesThreads();
    const std::string data = randomBytes(2 << 20, 1);  // 32 blocks, 8 quarter MiBs
    const Extra one = extraThreads(1, data), two = extraThreads(2, data);
    ASSERT_EQ(one.compressing, 0);
    ASSERT_GT(two.compressing, 0) << "no threads counted: the test would test nothing";
    EXPECT_EQ(extraThreadsOnProcessors(1, data), one) << "one processor";
    EXPECT_EQ(extraThreadsOnProcessors(2, data), two) << "two processors";
}

TEST(LibraryThreadChoice, NoMoreThreadsThanQuarterMiBsOfData) {
    const struct {
        size_t length;
        unsigned expected;  // threads for a request of 8
    } cases[] = {
        {(256u << 10) - 1, 1}, {(512u << 10) - 1, 1}, {512u << 10, 2},
        {(768u << 10) + 5, 3}, {(1u << 20) + 1, 4},
    };
    startTheRuntimesThreads();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes");
        const std::string data = randomBytes(c.length, 2);
        const Extra requested = extraThreads(8, data), expected = extraThreads(c.expected, data);
        EXPECT_EQ(requested, expected);
        if (c.expected > 1) {
            EXPECT_GT(expected.compressing, 0) << "no threads counted: the test would test nothing";
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
