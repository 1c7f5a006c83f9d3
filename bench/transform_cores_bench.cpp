// transform_cores_bench.cpp - the one-thread forward transform's speed per
// core as cores are added: K threads each sort blocks of their own at once,
// as the compressing workers do, and the time of one block is compared with
// the time when it runs alone. libdivsufsort's divbwt runs the same way when
// it is installed (VESK_HAVE_DIVSUFSORT), so the two can be compared at
// every K.
//
// Usage: transform_cores_bench [--cores=K1,K2,...] [--runs=R] [--file=PATH]
//
// The block is 8 MiB of text (as in transform_bench), or the first 8 MiB of
// PATH. For each K (default 1, 2, 4, 8 and every core) and each sorter, K
// threads start together and each sorts its own copy of the block R times
// (default 5); the figure is the median of all K x R block times, wall clock
// per block, and beside it the ratio to the fewest threads measured. Threads are not pinned: pin the whole run with taskset to the
// cores it may use. Every output is checked against the first.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "transform/forward_transform.h"

#if defined(VESK_HAVE_DIVSUFSORT)
#include <divsufsort.h>
#endif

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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// One sorter as a thread runs it: set up once, then a block at a time.
struct Sorter {
    virtual ~Sorter() = default;
    // Transforms `block` (n bytes) into `out`; returns the primary index.
    virtual uint32_t run(const Bytes& block, Bytes& out) = 0;
};

struct VeskSorter : Sorter {
    explicit VeskSorter(uint32_t n) : words(size_t((vesk::forwardWorkSize(n) + 3) / 4)) {}
    uint32_t run(const Bytes& block, Bytes& out) override {
        uint8_t* work = reinterpret_cast<uint8_t*>(words.data());
        std::memcpy(work, block.data(), block.size());
        uint32_t primary = 0;
        sorter->forwardTransform(work, uint32_t(block.size()), &primary);
        std::memcpy(out.data(), work, block.size());
        return primary;
    }
    std::unique_ptr<vesk::ForwardTransform> sorter = std::make_unique<vesk::ForwardTransform>();
    std::vector<uint32_t> words;
};

#if defined(VESK_HAVE_DIVSUFSORT)
struct DivbwtSorter : Sorter {
    explicit DivbwtSorter(uint32_t n) : work(n) {}
    uint32_t run(const Bytes& block, Bytes& out) override {
        return uint32_t(divbwt(block.data(), out.data(), work.data(), saidx_t(block.size())));
    }
    std::vector<saidx_t> work;
};
#endif

// Median time of one block with `threads` sorters at once, R blocks each;
// false when an output differs from the expected one.
bool measure(const std::function<std::unique_ptr<Sorter>()>& make, unsigned threads, unsigned runs,
             const Bytes& block, const Bytes& expected, uint32_t expectedPrimary, double* result) {
    std::vector<std::vector<double>> times(threads);
    std::atomic<unsigned> ready{0};
    std::atomic<bool> wrong{false};
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < threads; ++k) {
        pool.emplace_back([&, k] {
            std::unique_ptr<Sorter> sorter = make();
            Bytes copy(block), out(block.size());
            sorter->run(copy, out);  // warm-up: tables and first touch
            ready.fetch_add(1);
            while (ready.load() < threads) std::this_thread::yield();
            for (unsigned r = 0; r < runs; ++r) {
                const auto start = std::chrono::steady_clock::now();
                const uint32_t primary = sorter->run(copy, out);
                times[k].push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                if (primary != expectedPrimary || out != expected) wrong = true;
            }
        });
    }
    for (std::thread& t : pool) t.join();
    std::vector<double> all;
    for (const auto& v : times) all.insert(all.end(), v.begin(), v.end());
    *result = median(all);
    return !wrong;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<unsigned> counts = {1, 2, 4, 8, cores};
    unsigned runs = 5;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--cores=", 0) == 0) {
            counts.clear();
            for (const char* p = arg.c_str() + 8; *p;) {
                counts.push_back(unsigned(std::strtoul(p, const_cast<char**>(&p), 10)));
                if (*p == ',') ++p;
            }
        } else if (arg.rfind("--runs=", 0) == 0) {
            runs = unsigned(std::atoi(arg.c_str() + 7));
        } else if (arg.rfind("--file=", 0) == 0) {
            file = arg.substr(7);
        } else {
            std::fprintf(stderr,
                         "usage: transform_cores_bench [--cores=K1,K2,...] [--runs=R] [--file=PATH]\n");
            return 2;
        }
    }
    counts.erase(std::remove(counts.begin(), counts.end(), 0u), counts.end());
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    const Bytes block =
        file.empty() ? commandOutput(
                           "export LC_ALL=C; find /usr/share/common-licenses -type f | sort | xargs cat;"
                           " find /usr/share/doc -type f -name 'changelog*.gz' | sort |"
                           " xargs gzip -dc 2>/dev/null",
                           BLOCK_SIZE)
                     : commandOutput("head -c " + std::to_string(BLOCK_SIZE) + " '" + file + "'", BLOCK_SIZE);
    if (block.empty()) {
        std::fprintf(stderr, "transform_cores_bench: no input\n");
        return 1;
    }
    const uint32_t n = uint32_t(block.size());
    Bytes expected(n);
    const uint32_t primary = VeskSorter(n).run(block, expected);

    struct Named {
        const char* name;
        std::function<std::unique_ptr<Sorter>()> make;
    };
    std::vector<Named> sorters = {{"vesk", [n] { return std::unique_ptr<Sorter>(new VeskSorter(n)); }}};
#if defined(VESK_HAVE_DIVSUFSORT)
    sorters.push_back({"divbwt", [n] { return std::unique_ptr<Sorter>(new DivbwtSorter(n)); }});
#endif
    std::printf("block %u bytes, %u runs per thread, median ms per block (x: over the fewest threads)\n", n,
                runs);
    std::printf("%7s", "threads");
    for (const Named& s : sorters) std::printf(" %16s", s.name);
    if (sorters.size() > 1) std::printf("  vesk/divbwt");
    std::printf("\n");
    std::vector<double> alone(sorters.size(), 0);
    for (unsigned k : counts) {
        std::printf("%7u", k);
        std::vector<double> here;
        for (size_t s = 0; s < sorters.size(); ++s) {
            double t = 0;
            if (!measure(sorters[s].make, k, runs, block, expected, primary, &t)) {
                std::fprintf(stderr, "\ntransform_cores_bench: %s output differs\n", sorters[s].name);
                return 1;
            }
            if (alone[s] == 0) alone[s] = t;
            here.push_back(t);
            std::printf(" %9.1f (%4.2fx)", t * 1e3, t / alone[s]);
        }
        if (here.size() > 1) std::printf("  %10.2f", here[0] / here[1]);
        std::printf("\n");
    }
    return 0;
}
