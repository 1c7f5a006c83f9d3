// coder_bench.cpp - speed of the pair-merge coder in every mode of the
// command line, beside the forward transform of the same block.
//
// Blocks of real data, 8 MiB each, built once at start-up from the machine's
// own files exactly as transform_bench builds them, and block-sorted once
// with the project's ForwardTransform:
//   text        the files of /usr/share/common-licenses, then the gunzipped
//               /usr/share/doc/*/changelog*.gz, in name order
//   tar         a tar of /usr/include, in name order
//   executable  /usr/lib/gcc/x86_64-linux-gnu/12/cc1plus (else the largest
//               file in /usr/bin)
// VESK_BENCH_FILE=path replaces them by one block "file": the first
// VESK_BENCH_BYTES bytes (default 8 MiB) of that file.
//
// For every block the forward transform is timed first, then encodeBlock and
// decodeBlock in each mode: flags 0 (default), 1 (-a), 2 (-r), 3 (-ar) and
// 11 (-m). Each encode and decode runs as the drivers do: a fresh coder over
// a buffered stream on a temporary file, the 32-bit primary index, the coded
// block and the end of the stream. After the run a summary prints, per block
// and mode, encode and decode MB/s (10^6 bytes of the uncompressed block per
// CPU second), the coded size in bits per byte, and each direction's time
// against the forward transform's, with the goal of at most one third. With
// --benchmark_repetitions=N the summary uses the fastest repetition of each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "coder/block_decoder.h"
#include "coder/block_encoder.h"
#include "coder/flags.h"
#include "file_streams.h"
#include "io/range_coder.h"
#include "io/stream.h"
#include "transform/forward_transform.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t BLOCK_SIZE = 8u << 20;
constexpr double CODER_GOAL = 1.0 / 3.0;  // of the forward transform's time

// ---------------------------------------------------------------------------
// Inputs

// Up to `limit` bytes of a shell command's output.
Bytes commandOutput(const std::string& command, size_t limit) {
    Bytes data(limit);
    size_t got = 0;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        while (got < limit) {
            const size_t part = std::fread(data.data() + got, 1, limit - got, pipe);
            if (part == 0) break;
            got += part;
        }
        pclose(pipe);
    }
    data.resize(got);
    return data;
}

struct Mode {
    uint32_t flags;
    const char* switches;
};
const Mode MODES[] = {{0, "default"}, {1, "-a"}, {2, "-r"}, {3, "-ar"}, {11, "-m"}};

// A block of real data, read and transformed on first use so that a filtered
// run builds only the blocks it times.
class Input {
public:
    Input(std::string name, std::string command, size_t limit)
        : name(std::move(name)), command_(std::move(command)), limit_(limit) {}

    const std::string name;

    const Bytes& original() const {
        make();
        return original_;
    }
    const Bytes& transformed() const {
        make();
        return transformed_;
    }
    uint32_t primaryIndex() const {
        make();
        return primaryIndex_;
    }

private:
    void make() const {
        if (made_) return;
        made_ = true;
        original_ = commandOutput(command_, limit_);
        const uint32_t n = uint32_t(original_.size());
        if (n == 0) return;
        std::vector<uint32_t> work(size_t((vesk::forwardWorkSize(n) + 3) / 4));
        uint8_t* buffer = reinterpret_cast<uint8_t*>(work.data());
        std::memcpy(buffer, original_.data(), n);
        auto sorter = std::make_unique<vesk::ForwardTransform>();
        sorter->forwardTransform(buffer, n, &primaryIndex_);
        transformed_.assign(buffer, buffer + n);
    }

    std::string command_;
    size_t limit_;
    mutable bool made_ = false;
    mutable Bytes original_;
    mutable Bytes transformed_;
    mutable uint32_t primaryIndex_ = 0;
};

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

const std::vector<Input>& inputs() {
    static const std::vector<Input> all = [] {
        std::vector<Input> list;
        if (const char* file = std::getenv("VESK_BENCH_FILE")) {
            size_t limit = BLOCK_SIZE;
            if (const char* bytes = std::getenv("VESK_BENCH_BYTES")) limit = std::strtoul(bytes, nullptr, 10);
            list.emplace_back("file", "cat " + quoted(file), limit);
            return list;
        }
        list.emplace_back(
            "text",
            "export LC_ALL=C; find /usr/share/common-licenses -type f | sort | xargs cat;"
            " find /usr/share/doc -type f -name 'changelog*.gz' | sort | xargs gzip -dc 2>/dev/null",
            BLOCK_SIZE);
        list.emplace_back("tar", "LC_ALL=C tar --sort=name -cf - -C /usr include 2>/dev/null", BLOCK_SIZE);
        list.emplace_back("executable",
                          "f=/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus;"
                          " [ -f \"$f\" ] || f=$(ls -S /usr/bin/* | head -n 1); head -c 16777216 \"$f\"",
                          BLOCK_SIZE);
        return list;
    }();
    return all;
}

bool available(benchmark::State& state, const Input& input) {
    if (!input.original().empty()) return true;
    state.SkipWithError("the input could not be read");
    return false;
}

// ---------------------------------------------------------------------------
// Timed operations

void forwardTransform(benchmark::State& state, const Input* input) {
    if (!available(state, *input)) return;
    const Bytes& block = input->original();
    const uint32_t n = uint32_t(block.size());
    std::vector<uint32_t> work(size_t((vesk::forwardWorkSize(n) + 3) / 4));
    uint8_t* buffer = reinterpret_cast<uint8_t*>(work.data());
    auto sorter = std::make_unique<vesk::ForwardTransform>();
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(buffer, block.data(), n);
        state.ResumeTiming();
        uint32_t primaryIndex = 0;
        sorter->forwardTransform(buffer, n, &primaryIndex);
        benchmark::DoNotOptimize(primaryIndex);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

// Codes the transformed block as a one-block file into `file` (from its
// start); scratch receives the copy the run-length stage rewrites. Returns the
// coded size in bytes.
long encodeInto(std::FILE* file, const Input& input, uint32_t flags, Bytes& scratch) {
    const Bytes& block = input.transformed();
    std::rewind(file);
    {
        vesk::test::FileOutputStream out(file);
        vesk::RangeEncoder range(&out);
        if (flags & vesk::FLAG_RANGE_CODER) range.start();
        auto encoder = std::make_unique<vesk::BlockEncoder>(flags, &range, &out);
        encoder->channel().putBits(input.primaryIndex(), 32);
        encoder->encodeBlock(scratch.data(), uint32_t(block.size()));
        encoder->finish();
    }
    std::fflush(file);
    return std::ftell(file);
}

void encode(benchmark::State& state, const Input* input, uint32_t flags) {
    if (!available(state, *input)) return;
    const Bytes& block = input->transformed();
    Bytes scratch(block.size());
    std::FILE* file = std::tmpfile();
    long coded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(scratch.data(), block.data(), block.size());
        state.ResumeTiming();
        coded = encodeInto(file, *input, flags, scratch);
    }
    std::fclose(file);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
    state.counters["bpb"] = 8.0 * double(coded) / double(block.size());
}

void decode(benchmark::State& state, const Input* input, uint32_t flags) {
    if (!available(state, *input)) return;
    const Bytes& block = input->transformed();
    Bytes buffer(block.size());
    std::FILE* file = std::tmpfile();
    std::memcpy(buffer.data(), block.data(), block.size());
    const long coded = encodeInto(file, *input, flags, buffer);
    bool correct = true;
    for (auto _ : state) {
        std::rewind(file);
        vesk::test::FileInputStream in(file);
        vesk::RangeDecoder range(&in);
        if (flags & vesk::FLAG_RANGE_CODER) range.start();
        auto decoder = std::make_unique<vesk::BlockDecoder>(flags, &range, &in);
        correct &= decoder->channel().getBits(32) == input->primaryIndex();
        correct &= decoder->decodeBlock(buffer.data(), uint32_t(buffer.size()));
        correct &= decoder->outputLength() == block.size();
        if (flags & vesk::FLAG_RANGE_CODER) correct &= range.finish();
    }
    std::fclose(file);
    if (!correct || buffer != block) state.SkipWithError("decoded block differs");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
    state.counters["bpb"] = 8.0 * double(coded) / double(block.size());
}

// ---------------------------------------------------------------------------
// Summary

// Collects the CPU time per iteration and the bits per byte of every
// benchmark, named operation/input[/flags:N], and prints the table and the
// goals at the end.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(OutputOptions options) : ConsoleReporter(options) {}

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
            timings_[name] = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const auto bpb = run.counters.find("bpb");
            if (bpb != run.counters.end()) bitsPerByte_[name] = bpb->second;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\nSummary (MB/s = 10^6 bytes of the block per CPU second; ratio = coder time / forward "
               "transform time, goal at most 0.33)\n";
        std::vector<std::string> missed;
        int compared = 0;
        for (const Input& input : inputs()) {
            const double forward = seconds("forward/" + input.name);
            if (forward <= 0) continue;
            const double mb = double(input.original().size()) / 1e6;
            out << "\n"
                << input.name << ": forward transform " << number(mb / forward, 1) << " MB/s ("
                << number(forward * 1e3, 0) << " ms)\n\n"
                << "| Mode | Flags | Encode MB/s | Decode MB/s | Bits per byte | Encode / forward | Decode / "
                   "forward |\n"
                << "|---|--:|--:|--:|--:|--:|--:|\n";
            for (const Mode& mode : MODES) {
                const std::string suffix = input.name + "/flags:" + std::to_string(mode.flags);
                const double encoded = seconds("encode/" + suffix), decoded = seconds("decode/" + suffix);
                if (encoded <= 0 && decoded <= 0) continue;
                const auto bpb = bitsPerByte_.find("encode/" + suffix);
                out << "| " << mode.switches << " | " << mode.flags << " | " << speed(mb, encoded) << " | "
                    << speed(mb, decoded) << " | "
                    << (bpb == bitsPerByte_.end() ? std::string("-") : number(bpb->second, 3)) << " | "
                    << ratio(encoded, forward) << " | " << ratio(decoded, forward) << " |\n";
                for (const char* operation : {"encode", "decode"}) {
                    const double time = seconds(std::string(operation) + "/" + suffix);
                    compared += time > 0;
                    if (time > CODER_GOAL * forward)
                        missed.push_back(std::string(operation) + " " + mode.switches + " on " + input.name);
                }
            }
        }
        if (compared == 0) return;
        out << "\nGoal: coding a block takes at most a third of its forward transform's time: ";
        if (missed.empty()) {
            out << "met everywhere\n";
        } else {
            out << "MISSED by";
            for (const std::string& m : missed) out << " [" << m << "]";
            out << "\n";
        }
    }

private:
    double seconds(const std::string& name) const {
        const auto found = timings_.find(name);
        return found == timings_.end() ? 0 : found->second;
    }
    static std::string number(double value, int decimals) {
        char text[32];
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        return text;
    }
    static std::string speed(double mb, double seconds) {
        return seconds > 0 ? number(mb / seconds, 1) : "-";
    }
    static std::string ratio(double ours, double forward) {
        return ours > 0 ? number(ours / forward, 2) : "-";
    }

    std::map<std::string, double> timings_;      // seconds per iteration
    std::map<std::string, double> bitsPerByte_;  // coded size of the block
};

}  // namespace

int main(int argc, char** argv) {
    auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    for (const Input& input : inputs()) {
        benchmark::RegisterBenchmark(("forward/" + input.name).c_str(), forwardTransform, &input)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min", fastest);
        for (const char* operation : {"encode", "decode"})
            for (const Mode& mode : MODES) {
                const std::string name =
                    std::string(operation) + "/" + input.name + "/flags:" + std::to_string(mode.flags);
                benchmark::RegisterBenchmark(name.c_str(), operation[0] == 'e' ? encode : decode, &input,
                                             mode.flags)
                    ->Unit(benchmark::kMillisecond)
                    ->ComputeStatistics("min", fastest);
            }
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
