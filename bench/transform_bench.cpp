// transform_bench.cpp - speed of the forward and inverse block-sorting
// transform in MB/s, beside libdivsufsort's divbwt on the same blocks when
// it is installed (VESK_HAVE_DIVSUFSORT), so the ratio can be read off.
//
// Inputs, each as a 1 MiB and an 8 MiB block:
//   text     a tar of /usr/include/c++ made at start-up (falling back to
//            the files of /usr/share/common-licenses, repeated)
//   random   uniformly random bytes
//   period17 a random 17-byte unit repeated
//   ab       the two bytes "ab" repeated
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "transform/suffix_sorter.h"

#if defined(VESK_HAVE_DIVSUFSORT)
#include <divsufsort.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

enum Input { TEXT, RANDOM, PERIOD17, AB };

Bytes readFile(const std::string& path) {
    Bytes data;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return data;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) data.insert(data.end(), chunk, chunk + got);
    std::fclose(file);
    return data;
}

Bytes textSource() {
    const std::string tarPath = "/tmp/vesk_transform_bench_headers.tar";
    const std::string command = "tar cf " + tarPath + " -C /usr/include c++ 2>/dev/null";
    Bytes text;
    if (std::system(command.c_str()) == 0) text = readFile(tarPath);
    std::remove(tarPath.c_str());
    if (text.empty()) {
        for (const char* name : {"Apache-2.0", "Artistic", "BSD", "GFDL-1.3", "GPL-2", "GPL-3", "LGPL-2.1"}) {
            const Bytes file = readFile(std::string("/usr/share/common-licenses/") + name);
            text.insert(text.end(), file.begin(), file.end());
        }
    }
    if (text.empty()) text.assign(1, 'x');
    return text;
}

// The block of the given kind and size, built once.
const Bytes& block(Input kind, uint32_t mib) {
    static std::map<std::pair<int, uint32_t>, Bytes> blocks;
    static const Bytes text = textSource();
    Bytes& made = blocks[{kind, mib}];
    if (!made.empty()) return made;
    const uint32_t n = mib << 20;
    made.resize(n);
    std::mt19937 rng(1234);
    switch (kind) {
    case TEXT:
        for (uint32_t i = 0; i < n; ++i) made[i] = text[i % text.size()];
        break;
    case RANDOM:
        for (auto& b : made) b = uint8_t(rng());
        break;
    case PERIOD17: {
        uint8_t unit[17];
        for (auto& b : unit) b = uint8_t(rng());
        for (uint32_t i = 0; i < n; ++i) made[i] = unit[i % 17];
        break;
    }
    case AB:
        for (uint32_t i = 0; i < n; ++i) made[i] = uint8_t("ab"[i & 1]);
        break;
    }
    return made;
}

// A 4-byte aligned work buffer of 6n + 18 bytes.
struct WorkBuffer {
    explicit WorkBuffer(uint32_t n) : words(size_t((vesk::forwardWorkSize(n) + 3) / 4)) {}
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
    std::vector<uint32_t> words;
};

void forwardTransform(benchmark::State& state, Input kind) {
    const Bytes& input = block(kind, uint32_t(state.range(0)));
    const uint32_t n = uint32_t(input.size());
    auto sorter = std::make_unique<vesk::SuffixSorter>();
    WorkBuffer buffer(n);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(buffer.bytes(), input.data(), n);
        state.ResumeTiming();
        uint32_t primaryIndex = 0;
        sorter->forwardTransform(buffer.bytes(), n, &primaryIndex);
        benchmark::DoNotOptimize(primaryIndex);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void inverseTransform(benchmark::State& state, Input kind) {
    const Bytes& input = block(kind, uint32_t(state.range(0)));
    const uint32_t n = uint32_t(input.size());
    auto sorter = std::make_unique<vesk::SuffixSorter>();
    WorkBuffer work(n);
    std::memcpy(work.bytes(), input.data(), n);
    uint32_t primaryIndex = 0;
    sorter->forwardTransform(work.bytes(), n, &primaryIndex);
    const Bytes transformed(work.bytes(), work.bytes() + n);
    Bytes buffer(n);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(buffer.data(), transformed.data(), n);
        state.ResumeTiming();
        sorter->inverseTransform(buffer.data(), n, primaryIndex);
        benchmark::DoNotOptimize(buffer.data());
    }
    if (std::memcmp(buffer.data(), input.data(), n) != 0) state.SkipWithError("round trip failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

#if defined(VESK_HAVE_DIVSUFSORT)
void divbwtTransform(benchmark::State& state, Input kind) {
    const Bytes& input = block(kind, uint32_t(state.range(0)));
    const uint32_t n = uint32_t(input.size());
    Bytes output(n);
    std::vector<saidx_t> work(n);
    for (auto _ : state) {
        const saidx_t primary = divbwt(input.data(), output.data(), work.data(), saidx_t(n));
        benchmark::DoNotOptimize(primary);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
#endif

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

BENCHMARK_CAPTURE(forwardTransform, text, TEXT)->Apply(sizes);
BENCHMARK_CAPTURE(forwardTransform, random, RANDOM)->Apply(sizes);
BENCHMARK_CAPTURE(forwardTransform, period17, PERIOD17)->Apply(sizes);
BENCHMARK_CAPTURE(forwardTransform, ab, AB)->Apply(sizes);
#if defined(VESK_HAVE_DIVSUFSORT)
BENCHMARK_CAPTURE(divbwtTransform, text, TEXT)->Apply(sizes);
BENCHMARK_CAPTURE(divbwtTransform, random, RANDOM)->Apply(sizes);
BENCHMARK_CAPTURE(divbwtTransform, period17, PERIOD17)->Apply(sizes);
BENCHMARK_CAPTURE(divbwtTransform, ab, AB)->Apply(sizes);
#endif
BENCHMARK_CAPTURE(inverseTransform, text, TEXT)->Apply(sizes);
BENCHMARK_CAPTURE(inverseTransform, random, RANDOM)->Apply(sizes);
BENCHMARK_CAPTURE(inverseTransform, period17, PERIOD17)->Apply(sizes);
BENCHMARK_CAPTURE(inverseTransform, ab, AB)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
