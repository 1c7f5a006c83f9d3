// vesk_compress_bound against the largest streams the coder makes: data it
// cannot compress (uniform noise, every byte value once in each 256 in a
// shuffled order, which gives each small block a full symbol table), inputs
// shaped against the run-length stage, in blocks from 256 bytes (where the
// per-block fields weigh most) to the default, in every flags word, and tar
// archives of many empty and noise members. Every stream must fit in the
// bound, and the worst of them comes close to it (measured: 0.85 of the
// bound for noise in large blocks in raw mode), so that a bound lowered
// below what the coder spends fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "program_runner.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

const unsigned FLAG_WORDS[] = {0, 1, 2, 3, 8, 9, 10, 11};

std::string shuffledPermutations(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes;
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    while (bytes.size() < n) {
        std::shuffle(all.begin(), all.end(), random);
        bytes += all;
    }
    bytes.resize(n);
    return bytes;
}

// Runs of exactly four of a byte, each byte unlike the one before: the
// run-length stage adds a count to every run.
std::string runsOfFour(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes;
    char previous = 0;
    while (bytes.size() < n) {
        char c;
        do c = static_cast<char>(random() % 256);
        while (c == previous);
        bytes.append(4, c);
        previous = c;
    }
    bytes.resize(n);
    return bytes;
}

std::string tarArchive(int members, size_t memberSize, uint32_t seed) {
    std::string archive;
    for (int i = 0; i < members; ++i) {
        std::string record(512, '\0');
        std::snprintf(&record[0], 100, "member-%d", i);
        std::snprintf(&record[124], 12, "%011o", static_cast<unsigned>(memberSize));
        std::string data = randomBytes(memberSize, seed + static_cast<uint32_t>(i));
        data.resize((memberSize + 511) / 512 * 512, '\0');
        archive += record + data;
    }
    return archive + std::string(1024, '\0');
}

TEST(LibraryBound, WorstExpansionMeasuredStaysWithinTheBound) {
    const struct {
        const char* name;
        std::string data;
        std::vector<uint32_t> blockSizes;
        bool tar;
    } inputs[] = {
        {"noise", randomBytes(1 << 20, 1), {VESK_DEFAULT_BLOCK_SIZE}, false},
        {"noise", randomBytes(200000, 2), {256, 4096, 65536}, false},
        {"permutations", shuffledPermutations(100000, 3), {256, 4096}, false},
        {"runs of four", runsOfFour(100000, 4), {4096}, false},
        {"empty members", tarArchive(300, 0, 5), {VESK_DEFAULT_BLOCK_SIZE}, true},
        {"one-byte members", tarArchive(200, 1, 6), {1000}, true},
        {"noise members", tarArchive(100, 1500, 7), {256}, true},
    };
    double worst = 0;
    std::string worstCase;
    for (const auto& input : inputs) {
        for (uint32_t blockSize : input.blockSizes) {
            for (unsigned flags : FLAG_WORDS) {
                const unsigned options = flags | VESK_CHECKSUM | (input.tar ? VESK_TAR : 0);
                const std::string name = std::string(input.name) + ", flags " + std::to_string(flags) +
                                         ", block size " + std::to_string(blockSize);
                SCOPED_TRACE(name);
                const size_t bound = vesk_compress_bound(input.data.size(), options, blockSize);
                // Room for more than the bound: the size is measured, not cut off.
                std::vector<char> out(2 * bound + (1 << 20));
                size_t size = 0;
                ASSERT_EQ(vesk_compress(out.data(), out.size(), &size, input.data.data(), input.data.size(),
                                        options, blockSize),
                          VESK_OK);
                EXPECT_LE(size, bound) << "the stream is larger than the bound";
                const double ratio = static_cast<double>(size) / static_cast<double>(bound);
                if (ratio > worst) {
                    worst = ratio;
                    worstCase = name + ": " + std::to_string(size) + " of " + std::to_string(bound);
                }
            }
        }
    }
    std::printf("worst compressed size / bound: %.4f (%s)\n", worst, worstCase.c_str());
    RecordProperty("worst_bound_ratio", std::to_string(worst));
    // The inputs still reach near the bound; were they to stop (after a
    // change in the coder), this test would no longer see a bound lowered
    // below what the coder spends. The bound is the format's proven worst
    // case (docs/format.md, section 15), 1.18 times what noise takes in raw
    // mode: noise reaches 0.85 of it.
    EXPECT_GT(worst, 0.8) << "the inputs no longer come near the bound: " << worstCase;
}

}  // namespace
}  // namespace test
}  // namespace vesk
