// transform_bench.cpp - speed of the forward and inverse block-sorting
// transform, side by side with libdivsufsort's divbwt and
// inverse_bw_transform on the same blocks when it is installed
// (VESK_HAVE_DIVSUFSORT), so that the ratios can be read off one run.
//
// Blocks of real data, 8 MiB each (built once at start-up from the machine's
// own files):
//   text        the files of /usr/share/common-licenses, then the gunzipped
//               /usr/share/doc/*/changelog*.gz, in name order
//   tar         a tar of /usr/include, in name order
//   executable  /usr/lib/gcc/x86_64-linux-gnu/12/cc1plus (else the largest
//               file in /usr/bin)
//   random      uniformly random bytes, the reference for the others
// Repetitive blocks, 16 MiB each:
//   one-byte    one byte repeated
//   ab          the two bytes "ab" repeated
//   mib-x16     one random MiB repeated 16 times
//   text-twice  the 8 MiB text block followed by itself
//
// For every block the four timings run one after the other (forward, divbwt,
// inverse, inverse_bw_transform), so that drift of a busy machine hits both
// sides of each ratio alike. After the run a summary prints MB/s (10^6 bytes
// per second of CPU time) and the ratios against the goals: forwardTransform
// no slower than divbwt on the real blocks, no repetitive block more than 3
// times slower per byte than random bytes, inverseTransform no slower than
// inverse_bw_transform. Run with --benchmark_repetitions=N to have the summary
// use the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "transform/suffix_sorter.h"

#if defined(VESK_HAVE_DIVSUFSORT)
#include <divsufsort.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t MIB = 1u << 20;
constexpr uint32_t REAL_SIZE = 8 * MIB;
constexpr uint32_t REPETITIVE_SIZE = 16 * MIB;

// ---------------------------------------------------------------------------
// Inputs

// Up to `limit` bytes of a shell command's output.
Bytes commandOutput(const std::string& command, size_t limit) {
    Bytes data;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return data;
    data.resize(limit);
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

Bytes textBlock() {
    return commandOutput(
        "export LC_ALL=C; find /usr/share/common-licenses -type f | sort | xargs cat;"
        " find /usr/share/doc -type f -name 'changelog*.gz' | sort | xargs gzip -dc",
        REAL_SIZE);
}

Bytes tarBlock() {
    return commandOutput("LC_ALL=C tar --sort=name -cf - -C /usr include 2>/dev/null", REAL_SIZE);
}

Bytes executableBlock() {
    return commandOutput(
        "f=/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus;"
        " [ -f \"$f\" ] || f=$(ls -S /usr/bin/* | head -n 1); head -c 16777216 \"$f\"",
        REAL_SIZE);
}

Bytes randomBytes(uint32_t n, uint32_t seed) {
    Bytes block(n);
    std::mt19937 rng(seed);
    for (auto& b : block) b = uint8_t(rng());
    return block;
}

Bytes repeated(const Bytes& unit, uint32_t n) {
    Bytes block(n);
    for (uint32_t i = 0; i < n; ++i) block[i] = unit[i % unit.size()];
    return block;
}

struct Input {
    std::string name;
    bool repetitive;
    Bytes block;
};

std::vector<Input> makeInputs() {
    std::vector<Input> inputs;
    const Bytes text = textBlock();
    inputs.push_back({"text", false, text});
    inputs.push_back({"tar", false, tarBlock()});
    inputs.push_back({"executable", false, executableBlock()});
    inputs.push_back({"random", false, randomBytes(REAL_SIZE, 1234)});
    inputs.push_back({"one-byte", true, Bytes(REPETITIVE_SIZE, 'a')});
    inputs.push_back({"ab", true, repeated({'a', 'b'}, REPETITIVE_SIZE)});
    inputs.push_back({"mib-x16", true, repeated(randomBytes(MIB, 5678), REPETITIVE_SIZE)});
    Bytes twice = text;
    twice.insert(twice.end(), text.begin(), text.end());
    inputs.push_back({"text-twice", true, twice});
    // A source that could not be read leaves nothing to time.
    inputs.erase(std::remove_if(inputs.begin(), inputs.end(),
                                [](const Input& input) { return input.block.empty(); }),
                 inputs.end());
    return inputs;
}

// ---------------------------------------------------------------------------
// Timed operations

// A 4-byte aligned work buffer of 6n + 18 bytes.
struct WorkBuffer {
    explicit WorkBuffer(uint32_t n) : words(size_t((vesk::forwardWorkSize(n) + 3) / 4)) {}
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
    std::vector<uint32_t> words;
};

struct Transformed {
    Bytes block;
    uint32_t primaryIndex = 0;
};

// One forward transform outside the timings: the inverse benchmarks' input.
Transformed transformOnce(const Bytes& input) {
    const uint32_t n = uint32_t(input.size());
    auto sorter = std::make_unique<vesk::SuffixSorter>();
    WorkBuffer work(n);
    std::memcpy(work.bytes(), input.data(), n);
    Transformed result;
    sorter->forwardTransform(work.bytes(), n, &result.primaryIndex);
    result.block.assign(work.bytes(), work.bytes() + n);
    return result;
}

void forwardVesk(benchmark::State& state, const Input* input) {
    const uint32_t n = uint32_t(input->block.size());
    auto sorter = std::make_unique<vesk::SuffixSorter>();
    WorkBuffer buffer(n);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(buffer.bytes(), input->block.data(), n);
        state.ResumeTiming();
        uint32_t primaryIndex = 0;
        sorter->forwardTransform(buffer.bytes(), n, &primaryIndex);
        benchmark::DoNotOptimize(primaryIndex);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void inverseVesk(benchmark::State& state, const Input* input, const Transformed* transformed) {
    const uint32_t n = uint32_t(input->block.size());
    auto sorter = std::make_unique<vesk::SuffixSorter>();
    Bytes buffer(n);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(buffer.data(), transformed->block.data(), n);
        state.ResumeTiming();
        sorter->inverseTransform(buffer.data(), n, transformed->primaryIndex);
        benchmark::DoNotOptimize(buffer.data());
    }
    if (buffer != input->block) state.SkipWithError("round trip failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

#if defined(VESK_HAVE_DIVSUFSORT)
// divbwt with its suffix-array workspace given, as the sorter's work buffer is.
void forwardDivbwt(benchmark::State& state, const Input* input, const Transformed* expected) {
    const uint32_t n = uint32_t(input->block.size());
    Bytes output(n);
    std::vector<saidx_t> work(n);
    saidx_t primary = 0;
    for (auto _ : state) {
        primary = divbwt(input->block.data(), output.data(), work.data(), saidx_t(n));
        benchmark::DoNotOptimize(primary);
    }
    // Both sides must compute the same transform for the ratio to mean anything.
    if (primary != saidx_t(expected->primaryIndex) || output != expected->block)
        state.SkipWithError("divbwt output differs");
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void inverseDivsufsort(benchmark::State& state, const Input* input, const Transformed* transformed) {
    const uint32_t n = uint32_t(input->block.size());
    Bytes output(n);
    std::vector<saidx_t> work(n);
    for (auto _ : state) {
        const saint_t status = inverse_bw_transform(transformed->block.data(), output.data(), work.data(),
                                                    saidx_t(n), saidx_t(transformed->primaryIndex));
        benchmark::DoNotOptimize(status);
    }
    if (output != input->block) state.SkipWithError("inverse_bw_transform round trip failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
#endif

// ---------------------------------------------------------------------------
// Summary

// Benchmark names are operation/input/tool.
struct Timing {
    double seconds = 0;  // CPU time per iteration
    uint32_t bytes = 0;
};

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter(const std::vector<Input>& inputs, OutputOptions options)
        : ConsoleReporter(options), inputs_(inputs) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // Single runs, or the median when the run was repeated.
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "median") continue;
            if (!aggregate && run.repetitions > 1) continue;
            const std::string& name = run.run_name.function_name;
            const double seconds = run.GetAdjustedCPUTime() /
                                   benchmark::GetTimeUnitMultiplier(run.time_unit);
            timings_[name].seconds = seconds;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\nSummary (MB/s = 10^6 bytes per CPU second; ratio = time of vesk / time of the other)\n\n"
            << "| Input | Size | forward MB/s | divbwt MB/s | ratio | inverse MB/s | inverse_bw_transform MB/s | ratio |\n"
            << "|---|--:|--:|--:|--:|--:|--:|--:|\n";
        for (const Input& input : inputs_) {
            const double mb = double(input.block.size()) / 1e6;
            const double forward = seconds("forward", input, "vesk");
            const double divbwt = seconds("forward", input, "divbwt");
            const double inverse = seconds("inverse", input, "vesk");
            const double other = seconds("inverse", input, "divsufsort");
            out << "| " << input.name << " | " << (input.block.size() >> 20) << " MiB | " << speed(mb, forward)
                << " | " << speed(mb, divbwt) << " | " << ratio(forward, divbwt) << " | " << speed(mb, inverse)
                << " | " << speed(mb, other) << " | " << ratio(inverse, other) << " |\n";
        }

        out << "\nGoals\n";
        for (const Input& input : inputs_) {
            if (input.repetitive || input.name == "random") continue;
            goal("forwardTransform vs divbwt on " + input.name,
                 seconds("forward", input, "vesk"), seconds("forward", input, "divbwt"), 1.0);
        }
        const Input* random = find("random");
        for (const Input& input : inputs_) {
            if (!input.repetitive || !random) continue;
            for (const char* operation : {"forward", "inverse"}) {
                const double perByte = seconds(operation, input, "vesk") / double(input.block.size());
                const double randomPerByte = seconds(operation, *random, "vesk") / double(random->block.size());
                goal(std::string(operation) + " per byte, " + input.name + " vs random", perByte,
                     randomPerByte, 3.0);
            }
        }
        for (const Input& input : inputs_)
            goal("inverseTransform vs inverse_bw_transform on " + input.name,
                 seconds("inverse", input, "vesk"), seconds("inverse", input, "divsufsort"), 1.0);
    }

private:
    double seconds(const std::string& operation, const Input& input, const std::string& tool) const {
        const auto found = timings_.find(operation + "/" + input.name + "/" + tool);
        return found == timings_.end() ? 0 : found->second.seconds;
    }
    const Input* find(const std::string& name) const {
        for (const Input& input : inputs_)
            if (input.name == name) return &input;
        return nullptr;
    }
    static std::string speed(double mb, double seconds) {
        if (seconds <= 0) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", mb / seconds);
        return text;
    }
    static std::string ratio(double ours, double theirs) {
        if (ours <= 0 || theirs <= 0) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", ours / theirs);
        return text;
    }
    void goal(const std::string& label, double ours, double theirs, double limit) {
        if (ours <= 0 || theirs <= 0) return;
        const double value = ours / theirs;
        char line[160];
        std::snprintf(line, sizeof line, "  %-62s %5.2f (at most %.1f): %s\n", label.c_str(), value, limit,
                      value <= limit ? "met" : "MISSED");
        GetOutputStream() << line;
    }

    const std::vector<Input>& inputs_;
    std::map<std::string, Timing> timings_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<Input> inputs = makeInputs();
    std::vector<Transformed> transformed;
    transformed.reserve(inputs.size());
    for (const Input& input : inputs) transformed.push_back(transformOnce(input.block));

    for (size_t i = 0; i < inputs.size(); ++i) {
        const Input* input = &inputs[i];
        const Transformed* forward = &transformed[i];
        auto configure = [](benchmark::internal::Benchmark* b) {
            b->Unit(benchmark::kMillisecond)->MinTime(1.0);
        };
        configure(benchmark::RegisterBenchmark(("forward/" + input->name + "/vesk").c_str(), forwardVesk, input));
#if defined(VESK_HAVE_DIVSUFSORT)
        configure(benchmark::RegisterBenchmark(("forward/" + input->name + "/divbwt").c_str(), forwardDivbwt,
                                               input, forward));
#endif
        configure(benchmark::RegisterBenchmark(("inverse/" + input->name + "/vesk").c_str(), inverseVesk, input,
                                               forward));
#if defined(VESK_HAVE_DIVSUFSORT)
        configure(benchmark::RegisterBenchmark(("inverse/" + input->name + "/divsufsort").c_str(),
                                               inverseDivsufsort, input, forward));
#endif
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Colour only on a terminal, as the library's own reporter does.
    SummaryReporter reporter(inputs, isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                             : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
