// coder_bench.cpp - encode and decode speed of the pair-merge coder per flags
// word, on a block-sorted text block.
//
// The block is the first VESK_BENCH_BYTES bytes (default 8 MiB) of the file
// named by VESK_BENCH_FILE, else of the concatenated text documentation that
// Debian's vim-runtime ships, else of a generated text; it is transformed once
// with the project's SuffixSorter. Every benchmark reports MB/s of the
// uncompressed block and the coded size in bits per byte (bpb).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "coder/block_decoder.h"
#include "coder/block_encoder.h"
#include "coder/flags.h"
#include "io/range_coder.h"
#include "io/stream.h"
#include "transform/suffix_sorter.h"

namespace {

using Bytes = std::vector<uint8_t>;

void appendFile(const std::string& path, Bytes& out, size_t limit) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return;
    uint8_t buffer[65536];
    size_t got;
    while (out.size() < limit && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        out.insert(out.end(), buffer, buffer + std::min(got, limit - out.size()));
    std::fclose(file);
}

Bytes loadText(size_t limit) {
    Bytes text;
    if (const char* name = std::getenv("VESK_BENCH_FILE")) {
        appendFile(name, text, limit);
        return text;
    }
    const std::string docs = "/usr/share/vim/vim90/doc/";
    if (DIR* dir = opendir(docs.c_str())) {
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) names.push_back(name);
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) appendFile(docs + name, text, limit);
    }
    if (text.size() < limit) {
        // Words of a small skewed vocabulary, when no text is installed.
        static const char* words[] = {"the ", "of ", "and ", "block ", "sorting ", "transform ", "coder ",
                                      "merge ", "tree ", "pair ", "run ", "length ", "file ", "bits\n"};
        std::mt19937 rng(1);
        std::geometric_distribution<int> pick(0.2);
        while (text.size() < limit) {
            const char* w = words[pick(rng) % 14];
            text.insert(text.end(), w, w + std::char_traits<char>::length(w));
        }
        text.resize(limit);
    }
    return text;
}

const Bytes& transformedBlock() {
    static const Bytes block = [] {
        size_t limit = 8u << 20;
        if (const char* bytes = std::getenv("VESK_BENCH_BYTES")) limit = std::strtoul(bytes, nullptr, 10);
        Bytes text = loadText(limit);
        uint32_t n = static_cast<uint32_t>(text.size());
        Bytes work(vesk::forwardWorkSize(n));
        std::copy(text.begin(), text.end(), work.begin());
        std::unique_ptr<vesk::SuffixSorter> sorter(new vesk::SuffixSorter());
        uint32_t primaryIndex = 0;
        sorter->forwardTransform(work.data(), n, &primaryIndex);
        return Bytes(work.begin(), work.begin() + n);
    }();
    return block;
}

// Codes the block once into `file` (from its start); returns the coded size.
long encodeInto(std::FILE* file, uint32_t flags, Bytes& scratch) {
    const Bytes& block = transformedBlock();
    std::rewind(file);
    {
        vesk::OutputStream out(file);
        vesk::RangeEncoder range(&out);
        if (flags & vesk::FLAG_RANGE_CODER) range.start();
        std::unique_ptr<vesk::BlockEncoder> encoder(new vesk::BlockEncoder(flags, &range, &out));
        std::copy(block.begin(), block.end(), scratch.begin());
        encoder->channel().putBits(1, 32);
        encoder->encodeBlock(scratch.data(), static_cast<uint32_t>(block.size()));
        encoder->finish();
    }
    std::fflush(file);
    return std::ftell(file);
}

void Encode(benchmark::State& state) {
    const uint32_t flags = static_cast<uint32_t>(state.range(0));
    const Bytes& block = transformedBlock();
    Bytes scratch(block.size());
    std::FILE* file = std::tmpfile();
    long coded = 0;
    for (auto _ : state) coded = encodeInto(file, flags, scratch);
    std::fclose(file);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
    state.counters["bpb"] = 8.0 * static_cast<double>(coded) / static_cast<double>(block.size());
}

void Decode(benchmark::State& state) {
    const uint32_t flags = static_cast<uint32_t>(state.range(0));
    const Bytes& block = transformedBlock();
    Bytes buffer(block.size());
    std::FILE* file = std::tmpfile();
    long coded = encodeInto(file, flags, buffer);
    bool correct = true;
    for (auto _ : state) {
        std::rewind(file);
        vesk::InputStream in(file);
        vesk::RangeDecoder range(&in);
        if (flags & vesk::FLAG_RANGE_CODER) range.start();
        std::unique_ptr<vesk::BlockDecoder> decoder(new vesk::BlockDecoder(flags, &range, &in));
        decoder->channel().getBits(32);
        correct &= decoder->decodeBlock(buffer.data(), static_cast<uint32_t>(buffer.size()));
    }
    std::fclose(file);
    if (!correct || buffer != block) state.SkipWithError("decoded block differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
    state.counters["bpb"] = 8.0 * static_cast<double>(coded) / static_cast<double>(block.size());
}

void flagWords(benchmark::internal::Benchmark* b) {
    for (int flags : {0, 1, 2, 3, 8, 9, 10, 11}) b->Arg(flags);
    b->ArgName("flags")->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(Encode)->Apply(flagWords);
BENCHMARK(Decode)->Apply(flagWords);

BENCHMARK_MAIN();
