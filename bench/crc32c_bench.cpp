// crc32c_bench.cpp - speed of CRC-32C, the checksum of the -c switch, in
// GB/s (10^9 bytes a second) by each way it is computed: the crc32
// instruction (when the processor has it) and the table loop, on buffers
// from 4 KiB to 8 MiB (one block at the default block size), beside a
// memcpy of the same buffer as the machine's own yardstick.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "io/crc32c.h"
#include "io/crc32c_internal.h"

namespace {

std::vector<uint8_t> randomBuffer(size_t n) {
    std::vector<uint8_t> bytes(n);
    std::mt19937 random(5);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

template <uint32_t (*Update)(uint32_t, const void*, size_t)>
void crcBench(benchmark::State& state) {
    const std::vector<uint8_t> bytes = randomBuffer(static_cast<size_t>(state.range(0)));
    uint32_t crc = 0;
    for (auto _ : state) {
        crc = Update(crc, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32cDispatched(benchmark::State& state) { crcBench<vesk::crc32cUpdate>(state); }
void BM_Crc32cTables(benchmark::State& state) { crcBench<vesk::crc32c_internal::updateBySoftware>(state); }
void BM_Crc32cInstruction(benchmark::State& state) {
    if (!vesk::crc32c_internal::hardwareAvailable()) {
        state.SkipWithError("no crc32 instruction on this processor");
        return;
    }
    crcBench<vesk::crc32c_internal::updateByHardware>(state);
}

void BM_Memcpy(benchmark::State& state) {
    const std::vector<uint8_t> bytes = randomBuffer(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_Crc32cInstruction)->Arg(4 << 10)->Arg(64 << 10)->Arg(8 << 20);
BENCHMARK(BM_Crc32cTables)->Arg(4 << 10)->Arg(64 << 10)->Arg(8 << 20);
BENCHMARK(BM_Crc32cDispatched)->Arg(8 << 20);
BENCHMARK(BM_Memcpy)->Arg(8 << 20);

BENCHMARK_MAIN();
