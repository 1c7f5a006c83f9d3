// transform_bench.cpp - speed of the forward and inverse block-sorting
// transform, side by side with libdivsufsort's divbwt and
// inverse_bw_transform on the same blocks when it is installed
// (VESK_HAVE_DIVSUFSORT), so that the ratios can be read off one run.
//
// Blocks of real data, 8 MiB each (made from the machine's own files on first
// use, so that a filtered run builds only what it times):
//   text        the files of /usr/share/common-licenses, then the gunzipped
//               /usr/share/doc/*/changelog*.gz, in name order
//   tar         a tar of /usr/include, in name order
//   executable  /usr/lib/gcc/x86_64-linux-gnu/12/cc1plus (else the largest
//               file in /usr/bin)
//   random      uniformly random bytes, the reference for the others
// With VESK_BENCH_CORPUS=DIR in the environment, also the first 8 MiB of
// every regular file of at least 1 MiB in DIR (in name order), named
// corpus:FILE and held to the same goals as the real blocks above.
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
// in at most half of divbwt's time on the real blocks, no repetitive block
// more than 3 times slower per byte than random bytes, inverseTransform no
// slower than inverse_bw_transform. With --benchmark_repetitions=N the summary uses the
// fastest repetition of each; add --benchmark_enable_random_interleaving=true
// to spread the repetitions over the run. divbwt's output is checked to be
// the sorter's, and both inverses to restore the block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "transform/forward_transform.h"
#include "transform/inverse_transform.h"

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
        " find /usr/share/doc -type f -name 'changelog*.gz' | sort | xargs gzip -dc 2>/dev/null",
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

// The text block, read once: two inputs are made from it.
const Bytes& text() {
    static const Bytes block = textBlock();
    return block;
}

Bytes textTwice() {
    Bytes twice = text();
    twice.insert(twice.end(), text().begin(), text().end());
    return twice;
}

// A benchmark input, made on first use so that a filtered run builds only
// the blocks it times.
class Input {
public:
    Input(std::string name, bool repetitive, std::function<Bytes()> make)
        : name(std::move(name)), repetitive(repetitive), make_(std::move(make)) {}

    const std::string name;
    const bool repetitive;

    const Bytes& block() const {
        if (!made_) {
            block_ = make_();
            made_ = true;
        }
        return block_;
    }

private:
    std::function<Bytes()> make_;
    mutable Bytes block_;
    mutable bool made_ = false;
};

// Up to REAL_SIZE bytes from the start of a file.
Bytes fileStart(const std::string& path) {
    Bytes data(REAL_SIZE);
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return {};
    data.resize(std::fread(data.data(), 1, data.size(), file));
    std::fclose(file);
    return data;
}

// The regular files of VESK_BENCH_CORPUS of 1 MiB or more, in name order.
std::vector<std::string> corpusFiles() {
    std::vector<std::string> names;
    const char* folder = std::getenv("VESK_BENCH_CORPUS");
    if (folder == nullptr || *folder == '\0') return names;
    DIR* dir = opendir(folder);
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string path = std::string(folder) + "/" + entry->d_name;
        struct stat info;
        if (entry->d_name[0] != '.' && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_size >= off_t(MIB))
            names.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<Input> allInputs() {
    std::vector<Input> all = {
        {"text", false, [] { return text(); }},
        {"tar", false, tarBlock},
        {"executable", false, executableBlock},
        {"random", false, [] { return randomBytes(REAL_SIZE, 1234); }},
        {"one-byte", true, [] { return Bytes(REPETITIVE_SIZE, 'a'); }},
        {"ab", true,
         [] {
             return repeated({'a', 'b'}, REPETITIVE_SIZE);
         }},
        {"mib-x16", true, [] { return repeated(randomBytes(MIB, 5678), REPETITIVE_SIZE); }},
        {"text-twice", true, textTwice},
    };
    for (const std::string& name : corpusFiles()) {
        const std::string path = std::string(std::getenv("VESK_BENCH_CORPUS")) + "/" + name;
        all.emplace_back("corpus:" + name, false, [path] { return fileStart(path); });
    }
    return all;
}

const std::vector<Input>& inputs() {
    static const std::vector<Input> all = allInputs();
    return all;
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

// The forward transform of an input, made once outside the timings: the
// inverse benchmarks' input and the check of divbwt's output.
const Transformed& transformed(const Input& input) {
    static std::map<std::string, Transformed> made;
    const auto found = made.find(input.name);
    if (found != made.end()) return found->second;
    Transformed& result = made[input.name];
    const Bytes& block = input.block();
    const uint32_t n = uint32_t(block.size());
    auto sorter = std::make_unique<vesk::ForwardTransform>();
    WorkBuffer work(n);
    std::memcpy(work.bytes(), block.data(), n);
    sorter->forwardTransform(work.bytes(), n, &result.primaryIndex);
    result.block.assign(work.bytes(), work.bytes() + n);
    return result;
}

// False, with the benchmark skipped, when the input's source could not be read.
bool available(benchmark::State& state, const Input& input) {
    if (!input.block().empty()) return true;
    state.SkipWithError("the input could not be read");
    return false;
}

void forwardVesk(benchmark::State& state, const Input* input) {
    if (!available(state, *input)) return;
    const Bytes& block = input->block();
    const uint32_t n = uint32_t(block.size());
    auto sorter = std::make_unique<vesk::ForwardTransform>();
    WorkBuffer buffer(n);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(buffer.bytes(), block.data(), n);
        state.ResumeTiming();
        uint32_t primaryIndex = 0;
        sorter->forwardTransform(buffer.bytes(), n, &primaryIndex);
        benchmark::DoNotOptimize(primaryIndex);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void inverseVesk(benchmark::State& state, const Input* input) {
    if (!available(state, *input)) return;
    const Transformed& forward = transformed(*input);
    const uint32_t n = uint32_t(forward.block.size());
    auto inverter = std::make_unique<vesk::InverseTransform>();
    Bytes buffer(forward.block);
    // The inverse keeps its tables from block to block, as in a decompression
    // run: the first call, which grows them, is not timed.
    inverter->inverseTransform(buffer.data(), n, forward.primaryIndex);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(buffer.data(), forward.block.data(), n);
        state.ResumeTiming();
        inverter->inverseTransform(buffer.data(), n, forward.primaryIndex);
        benchmark::DoNotOptimize(buffer.data());
    }
    if (buffer != input->block()) state.SkipWithError("round trip failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

#if defined(VESK_HAVE_DIVSUFSORT)
// divbwt with its suffix-array workspace given, as the sorter's work buffer is.
void forwardDivbwt(benchmark::State& state, const Input* input) {
    if (!available(state, *input)) return;
    const Bytes& block = input->block();
    const uint32_t n = uint32_t(block.size());
    Bytes output(n);
    std::vector<saidx_t> work(n);
    saidx_t primary = 0;
    for (auto _ : state) {
        primary = divbwt(block.data(), output.data(), work.data(), saidx_t(n));
        benchmark::DoNotOptimize(primary);
    }
    // Both sides must compute the same transform for the ratio to mean anything.
    const Transformed& expected = transformed(*input);
    if (primary != saidx_t(expected.primaryIndex) || output != expected.block)
        state.SkipWithError("divbwt output differs");
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

// inverse_bw_transform with its workspace given, as InverseTransform keeps its tables.
void inverseDivsufsort(benchmark::State& state, const Input* input) {
    if (!available(state, *input)) return;
    const Transformed& forward = transformed(*input);
    const uint32_t n = uint32_t(forward.block.size());
    Bytes output(n);
    std::vector<saidx_t> work(n);
    for (auto _ : state) {
        const saint_t status = inverse_bw_transform(forward.block.data(), output.data(), work.data(),
                                                    saidx_t(n), saidx_t(forward.primaryIndex));
        benchmark::DoNotOptimize(status);
    }
    if (output != input->block()) state.SkipWithError("inverse_bw_transform round trip failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
#endif

// ---------------------------------------------------------------------------
// Summary

// Collects the CPU time per iteration of every benchmark, named
// operation/input/tool, and prints the ratios and goals at the end.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(OutputOptions options) : ConsoleReporter(options), inputs_(inputs()) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // Single runs, or the fastest repetition when the run was
            // repeated: on a busy machine other work only ever adds time.
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "min") continue;
            if (!aggregate && run.repetitions > 1) continue;
            const std::string& name = run.run_name.function_name;
            const double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            timings_[name] = seconds;
            const size_t from = name.find('/') + 1;
            measured_.insert(name.substr(from, name.find('/', from) - from));
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\nSummary (MB/s = 10^6 bytes per CPU second; ratio = time of vesk / time of the other)\n\n"
            << "| Input | Size | forward MB/s | divbwt MB/s | ratio | inverse MB/s | inverse_bw_transform "
               "MB/s | ratio |\n"
            << "|---|--:|--:|--:|--:|--:|--:|--:|\n";
        for (const Input& input : inputs_) {
            if (measured_.count(input.name) == 0) continue;
            const double mb = double(input.block().size()) / 1e6;
            const double forward = seconds("forward", input, "vesk");
            const double divbwt = seconds("forward", input, "divbwt");
            const double inverse = seconds("inverse", input, "vesk");
            const double other = seconds("inverse", input, "divsufsort");
            out << "| " << input.name << " | " << mib(input.block().size()) << " MiB | " << speed(mb, forward)
                << " | " << speed(mb, divbwt) << " | " << ratio(forward, divbwt) << " | "
                << speed(mb, inverse) << " | " << speed(mb, other) << " | " << ratio(inverse, other)
                << " |\n";
        }

        out << "\nGoals\n";
        for (const Input& input : inputs_) {
            if (input.repetitive || input.name == "random" || measured_.count(input.name) == 0) continue;
            goal("forwardTransform vs divbwt on " + input.name, seconds("forward", input, "vesk"),
                 seconds("forward", input, "divbwt"), 0.5);
        }
        const Input* random = find("random");
        for (const Input& input : inputs_) {
            if (!input.repetitive || measured_.count(input.name) == 0 || measured_.count("random") == 0)
                continue;
            for (const char* operation : {"forward", "inverse"}) {
                const double perByte = seconds(operation, input, "vesk") / double(input.block().size());
                const double randomPerByte =
                    seconds(operation, *random, "vesk") / double(random->block().size());
                goal(std::string(operation) + " per byte, " + input.name + " vs random", perByte,
                     randomPerByte, 3.0);
            }
        }
        for (const Input& input : inputs_)
            if (measured_.count(input.name) != 0)
                goal("inverseTransform vs inverse_bw_transform on " + input.name,
                     seconds("inverse", input, "vesk"), seconds("inverse", input, "divsufsort"), 1.0);
    }

private:
    double seconds(const std::string& operation, const Input& input, const std::string& tool) const {
        const auto found = timings_.find(operation + "/" + input.name + "/" + tool);
        return found == timings_.end() ? 0 : found->second;
    }
    const Input* find(const std::string& name) const {
        for (const Input& input : inputs_)
            if (input.name == name) return &input;
        return nullptr;
    }
    static std::string mib(size_t bytes) {
        char text[32];
        if (bytes % (size_t(1) << 20) == 0)
            std::snprintf(text, sizeof text, "%zu", bytes >> 20);
        else
            std::snprintf(text, sizeof text, "%.1f", double(bytes) / double(1u << 20));
        return text;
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
    std::map<std::string, double> timings_;  // seconds per iteration
    std::set<std::string> measured_;         // inputs with at least one timing
};

}  // namespace

int main(int argc, char** argv) {
    for (const Input& input : inputs()) {
        auto add = [&](const char* operation, const char* tool,
                       void (*run)(benchmark::State&, const Input*)) {
            const std::string name = std::string(operation) + "/" + input.name + "/" + tool;
            benchmark::RegisterBenchmark(name.c_str(), run, &input)
                ->Unit(benchmark::kMillisecond)
                ->ComputeStatistics("min", [](const std::vector<double>& v) {
                    return *std::min_element(v.begin(), v.end());
                });
        };
        add("forward", "vesk", forwardVesk);
#if defined(VESK_HAVE_DIVSUFSORT)
        add("forward", "divbwt", forwardDivbwt);
#endif
        add("inverse", "vesk", inverseVesk);
#if defined(VESK_HAVE_DIVSUFSORT)
        add("inverse", "divsufsort", inverseDivsufsort);
#endif
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Colour only on a terminal, as the library's own reporter does.
    SummaryReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                    : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
