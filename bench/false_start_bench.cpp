// false_start_bench.cpp - decompression of a raw-mode file whose pair-order
// bits are packed with lookalike block starts (false_start_file.h: each
// announces a whole block of one value and fails on its last bit) against a
// normal file of the same blocks, on 1, 3 and 15 threads: 8 blocks of 8 MiB,
// as in the report of the hang. Wall time (the threads' work overlaps); the
// goal is the crafted file within 3 times the normal file's time at every
// thread count. Arguments: crafted (0 or 1), threads.
#include <benchmark/benchmark.h>

#include <string>

#include "false_start_file.h"
#include "io/byte_channel.h"
#include "lib/decompressor.h"

namespace {

constexpr uint32_t BLOCK = 8u << 20;
constexpr uint32_t BLOCKS = 8;

class NullSink : public vesk::ByteSink {
public:
    bool write(const uint8_t*, size_t) override { return true; }
};

const std::string& file(bool crafted) {
    static const std::string normal = vesk::test::falseStartFile(0, BLOCK, BLOCKS, false).bytes;
    static const std::string lookalikes = vesk::test::falseStartFile(0, BLOCK, BLOCKS, true).bytes;
    return crafted ? lookalikes : normal;
}

void BM_DecompressFalseStarts(benchmark::State& state) {
    const std::string& packed = file(state.range(0) != 0);
    const unsigned threads = static_cast<unsigned>(state.range(1));
    for (auto _ : state) {
        vesk::MemorySource source(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
        NullSink sink;
        vesk::Decompressor decompressor(threads, vesk::ProgressReporter(), &source, &sink);
        vesk::Status status = decompressor.start();
        if (!vesk::failed(status)) status = decompressor.run();
        if (vesk::failed(status)) {
            state.SkipWithError("the file did not decode");
            return;
        }
        state.counters["false_candidates"] = static_cast<double>(decompressor.speculation().falseCandidates);
        state.counters["taken"] = static_cast<double>(decompressor.speculation().taken);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK * BLOCKS);
}

}  // namespace

BENCHMARK(BM_DecompressFalseStarts)
    ->ArgNames({"crafted", "threads"})
    ->ArgsProduct({{0, 1}, {1, 3, 15}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
