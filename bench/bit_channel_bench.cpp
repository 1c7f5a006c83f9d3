// bit_channel_bench.cpp - speed of the bit channel, raw packing and range
// coding, writing and reading, in millions of coded bits per second.
//
// Each benchmark moves one sequence of random values through a BitWriter or
// BitReader over a buffered stream, as the block coders do:
//   bit       single bits (putBit / getBit), 2^23 of them
//   field32   32-bit fields (putBits / getBits with 32), 2^18 of them
//   bounded   values 0..bound with random bounds 1..2^20 spread evenly over
//             their bit lengths (putBounded / getBounded), 2^20 of them
//   uniform   the same values and bounds as one range-coder symbol each
//             (putUniform / getUniform; range mode only)
// Writing goes to /dev/null, reading comes from a temporary file holding what
// the writer produced. The bits of a value are the channel bits it takes:
// 1, 32, the length of its doubling-mask code, or log2(bound + 1) for a
// uniform value (the information it carries). After the run a summary prints
// Mbit/s (10^6 bits per CPU second) per shape, mode and direction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "file_streams.h"
#include "io/bit_channel.h"
#include "io/range_coder.h"
#include "io/stream.h"

namespace {

enum Shape { BIT, FIELD32, BOUNDED, UNIFORM };
const char* const SHAPE_NAMES[] = {"bit", "field32", "bounded", "uniform"};

struct Values {
    std::vector<uint32_t> value, bound;
    double bits = 0;  // channel bits of the whole sequence
};

const Values& values(Shape shape) {
    static std::map<Shape, Values> made;
    auto found = made.find(shape);
    if (found != made.end()) return found->second;
    Values& v = made[shape];
    std::mt19937 rng(uint32_t(shape) + 1);
    const size_t count = shape == BIT       ? size_t(1) << 23
                         : shape == FIELD32 ? size_t(1) << 18
                                            : size_t(1) << 20;
    v.value.resize(count);
    v.bound.resize(count);
    for (size_t i = 0; i < count; ++i) {
        if (shape == BIT) {
            v.value[i] = rng() & 1;
            v.bits += 1;
        } else if (shape == FIELD32) {
            v.value[i] = rng();
            v.bits += 32;
        } else {
            const uint32_t length = 1 + rng() % 20;
            const uint32_t bound = (1u << (length - 1)) + rng() % (1u << (length - 1));
            v.bound[i] = bound;
            v.value[i] = rng() % (bound + 1);
            v.bits +=
                shape == BOUNDED ? vesk::boundedCodeLength(v.value[i], bound) : std::log2(double(bound) + 1);
        }
    }
    return v;
}

void writeAll(vesk::BitWriter& bits, Shape shape, const Values& v) {
    const size_t count = v.value.size();
    switch (shape) {
        case BIT:
            for (size_t i = 0; i < count; ++i) bits.putBit(v.value[i]);
            break;
        case FIELD32:
            for (size_t i = 0; i < count; ++i) bits.putBits(v.value[i], 32);
            break;
        case BOUNDED:
            for (size_t i = 0; i < count; ++i) bits.putBounded(v.value[i], v.bound[i]);
            break;
        case UNIFORM:
            for (size_t i = 0; i < count; ++i) bits.putUniform(v.value[i], v.bound[i]);
            break;
    }
}

// The sum of what was read, to compare with the sum of what was written.
uint64_t readAll(vesk::BitReader& bits, Shape shape, const Values& v) {
    const size_t count = v.value.size();
    uint64_t sum = 0;
    switch (shape) {
        case BIT:
            for (size_t i = 0; i < count; ++i) sum += bits.getBit();
            break;
        case FIELD32:
            for (size_t i = 0; i < count; ++i) sum += bits.getBits(32);
            break;
        case BOUNDED:
            for (size_t i = 0; i < count; ++i) sum += bits.getBounded(v.bound[i]);
            break;
        case UNIFORM:
            for (size_t i = 0; i < count; ++i) sum += bits.getUniform(v.bound[i]);
            break;
    }
    return sum;
}

// Writes the whole sequence into file as one finished stream.
void writeStream(std::FILE* file, bool rangeMode, Shape shape, const Values& v) {
    vesk::test::FileOutputStream out(file);
    vesk::RangeEncoder range(&out);
    if (rangeMode) range.start();
    vesk::BitWriter bits(rangeMode, &range, &out);
    writeAll(bits, shape, v);
    bits.finishBits();
}

void encode(benchmark::State& state, Shape shape, bool rangeMode) {
    const Values& v = values(shape);
    std::FILE* sink = std::fopen("/dev/null", "wb");
    if (!sink) {
        state.SkipWithError("/dev/null cannot be opened");
        return;
    }
    for (auto _ : state) writeStream(sink, rangeMode, shape, v);
    std::fclose(sink);
    state.counters["bits"] =
        benchmark::Counter(v.bits * double(state.iterations()), benchmark::Counter::kIsRate);
}

void decode(benchmark::State& state, Shape shape, bool rangeMode) {
    const Values& v = values(shape);
    std::FILE* file = std::tmpfile();
    writeStream(file, rangeMode, shape, v);
    std::fflush(file);
    uint64_t expected = 0;
    for (uint32_t value : v.value) expected += value;
    bool correct = true;
    for (auto _ : state) {
        std::rewind(file);
        vesk::test::FileInputStream in(file);
        vesk::RangeDecoder range(&in);
        if (rangeMode) range.start();
        vesk::BitReader bits(rangeMode, &range, &in);
        correct &= readAll(bits, shape, v) == expected;
    }
    std::fclose(file);
    if (!correct) state.SkipWithError("the values read differ from those written");
    state.counters["bits"] =
        benchmark::Counter(v.bits * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Collects Mbit/s per benchmark, named direction/mode/shape, and prints them
// as one table at the end.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // Single runs, or the fastest repetition when the run was repeated.
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "max") continue;
            if (!aggregate && run.repetitions > 1) continue;
            const auto rate = run.counters.find("bits");
            if (rate != run.counters.end()) rates_[run.run_name.function_name] = rate->second / 1e6;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (rates_.empty()) return;
        std::ostream& out = GetOutputStream();
        out << "\nSummary (Mbit/s = 10^6 channel bits per CPU second)\n\n"
            << "| Values | Raw write | Raw read | Range write | Range read |\n"
            << "|---|--:|--:|--:|--:|\n";
        for (const char* shape : SHAPE_NAMES) {
            out << "| " << shape;
            for (const char* mode : {"raw", "range"})
                for (const char* direction : {"encode", "decode"}) {
                    const auto found = rates_.find(std::string(direction) + "/" + mode + "/" + shape);
                    char text[32] = "-";
                    if (found != rates_.end()) std::snprintf(text, sizeof text, "%.0f", found->second);
                    out << " | " << text;
                }
            out << " |\n";
        }
    }

private:
    std::map<std::string, double> rates_;  // Mbit/s
};

}  // namespace

int main(int argc, char** argv) {
    // With repetitions, "max" gives the largest rate (and the longest time).
    auto largest = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    for (const bool rangeMode : {false, true})
        for (const Shape shape : {BIT, FIELD32, BOUNDED, UNIFORM}) {
            if (shape == UNIFORM && !rangeMode) continue;  // a range-mode shape only
            const std::string suffix = std::string(rangeMode ? "range/" : "raw/") + SHAPE_NAMES[shape];
            benchmark::RegisterBenchmark(("encode/" + suffix).c_str(), encode, shape, rangeMode)
                ->Unit(benchmark::kMillisecond)
                ->ComputeStatistics("max", largest);
            benchmark::RegisterBenchmark(("decode/" + suffix).c_str(), decode, shape, rangeMode)
                ->Unit(benchmark::kMillisecond)
                ->ComputeStatistics("max", largest);
        }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                    : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
