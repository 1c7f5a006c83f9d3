// transform_threads_bench.cpp - one block's forward and inverse transform on
// one thread and on many, and where the one-thread forward time goes.
//
// Usage: transform_threads_bench [--threads=T] [--runs=R] [--file=PATH]
//
// The block is 8 MiB of text (the files of /usr/share/common-licenses, then
// the gunzipped /usr/share/doc/*/changelog*.gz, in name order, as in
// transform_bench), or the first 8 MiB of PATH. Each run times, one after
// the other, the forward transform on one thread and on T threads (default:
// every core), then the inverse the same way, so that a busy machine slows
// both sides of each ratio alike; after R runs (default 9) it prints the
// medians and the ratios T threads / one thread. Wall-clock time: the point
// is how soon one block is done. Every threaded output is checked against
// the one-thread output. Beside the wall times it prints the CPU time all
// threads spent (getrusage of the process) over the one-thread CPU time: the
// work the threaded transform does in all, whatever the machine's load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "transform/forward_transform.h"
#include "transform/inverse_transform.h"
#include "transform/thread_task_runner.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t BLOCK_SIZE = size_t(8) << 20;

Bytes commandOutput(const std::string& command, size_t limit) {
    Bytes data(limit);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    size_t got = 0;
    while (got < limit) {
        const size_t part = std::fread(data.data() + got, 1, limit - got, pipe);
        if (part == 0) break;
        got += part;
    }
    pclose(pipe);
    data.resize(got);
    return data;
}

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// CPU seconds of all the process's threads so far.
double cpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    unsigned runs = 9;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--threads=", 0) == 0) {
            threads = unsigned(std::atoi(arg.c_str() + 10));
        } else if (arg.rfind("--runs=", 0) == 0) {
            runs = unsigned(std::atoi(arg.c_str() + 7));
        } else if (arg.rfind("--file=", 0) == 0) {
            file = arg.substr(7);
        } else {
            std::fprintf(stderr, "usage: transform_threads_bench [--threads=T] [--runs=R] [--file=PATH]\n");
            return 2;
        }
    }
    const Bytes block =
        file.empty() ? commandOutput(
                           "export LC_ALL=C; find /usr/share/common-licenses -type f | sort | xargs cat;"
                           " find /usr/share/doc -type f -name 'changelog*.gz' | sort |"
                           " xargs gzip -dc 2>/dev/null",
                           BLOCK_SIZE)
                     : commandOutput("head -c " + std::to_string(BLOCK_SIZE) + " '" + file + "'", BLOCK_SIZE);
    if (block.empty()) {
        std::fprintf(stderr, "transform_threads_bench: no input\n");
        return 1;
    }
    const uint32_t n = uint32_t(block.size());

    auto sorter = std::make_unique<vesk::ForwardTransform>();
    auto inverter = std::make_unique<vesk::InverseTransform>();
    vesk::ThreadTaskRunner runner(threads);
    std::vector<uint32_t> words(size_t((vesk::forwardWorkSize(n) + 3) / 4));
    uint8_t* work = reinterpret_cast<uint8_t*>(words.data());

    // The one-thread output, and a warm-up of every table.
    std::memcpy(work, block.data(), n);
    uint32_t primary = 0;
    sorter->forwardTransform(work, n, &primary);
    const Bytes transformed(work, work + n);
    Bytes restored(transformed);
    inverter->inverseTransform(restored.data(), n, primary);
    if (restored != block) {
        std::fprintf(stderr, "transform_threads_bench: round trip failed\n");
        return 1;
    }

    std::vector<double> forward1, forwardT, inverse1, inverseT;
    std::vector<double> forwardCpu1, forwardCpuT, inverseCpu1, inverseCpuT;
    for (unsigned run = 0; run < runs + 1; ++run) {
        for (vesk::TaskRunner* r :
             {static_cast<vesk::TaskRunner*>(nullptr), static_cast<vesk::TaskRunner*>(&runner)}) {
            std::memcpy(work, block.data(), n);
            uint32_t index = 0;
            const double cpu = cpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            sorter->forwardTransform(work, n, &index, r);
            const double took = seconds(start);
            if (run > 0) (r ? forwardCpuT : forwardCpu1).push_back(cpuSeconds() - cpu);
            if (index != primary || std::memcmp(work, transformed.data(), n) != 0) {
                std::fprintf(stderr, "transform_threads_bench: threaded forward output differs\n");
                return 1;
            }
            if (run > 0) (r ? forwardT : forward1).push_back(took);
        }
        for (vesk::TaskRunner* r :
             {static_cast<vesk::TaskRunner*>(nullptr), static_cast<vesk::TaskRunner*>(&runner)}) {
            std::memcpy(restored.data(), transformed.data(), n);
            const double cpu = cpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            inverter->inverseTransform(restored.data(), n, primary, r);
            const double took = seconds(start);
            if (run > 0) (r ? inverseCpuT : inverseCpu1).push_back(cpuSeconds() - cpu);
            if (restored != block) {
                std::fprintf(stderr, "transform_threads_bench: threaded inverse output differs\n");
                return 1;
            }
            if (run > 0) (r ? inverseT : inverse1).push_back(took);
        }
    }
    std::printf("block %u bytes, %u runs, medians (ms), %u threads\n", n, runs, threads);
    std::printf("forward  1 thread %8.1f  %2u threads %8.1f  ratio %.3f  cpu %.2f\n", median(forward1) * 1e3,
                threads, median(forwardT) * 1e3, median(forwardT) / median(forward1),
                median(forwardCpuT) / median(forwardCpu1));
    std::printf("inverse  1 thread %8.1f  %2u threads %8.1f  ratio %.3f  cpu %.2f\n", median(inverse1) * 1e3,
                threads, median(inverseT) * 1e3, median(inverseT) / median(inverse1),
                median(inverseCpuT) / median(inverseCpu1));
    return 0;
}
