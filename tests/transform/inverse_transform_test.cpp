// inverse_transform_test.cpp - the inverse transform on the worked examples,
// on exhaustive small blocks, on damaged input (against the plain walk) and
// on blocks large enough to take the walks of large and of 16 MiB blocks.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "transform/reference_transform.h"
#include "transform/forward_transform.h"
#include "transform/inverse_transform.h"
#include "transform/inverse_transform_internal.h"

namespace vesk {
namespace {

using test::Bytes;
using test::Transformed;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

class InverseTransformTest : public ::testing::Test {
protected:
    std::unique_ptr<InverseTransform> inverter = std::make_unique<InverseTransform>();
    std::unique_ptr<ForwardTransform> sorter = std::make_unique<ForwardTransform>();  // makes inputs
};

TEST_F(InverseTransformTest, WorkedExamples) {
    struct Case {
        const char* transformed;
        uint32_t primaryIndex;
        const char* block;
    };
    const Case cases[] = {
        {"annbaa", 4, "banana"},   {"cab", 1, "abc"}, {"abc", 3, "cba"},
        {"baaa", 1, "aaab"},       {"x", 1, "x"},     {"ipssmpissii", 5, "mississippi"},
        {"zzzzzzz", 7, "zzzzzzz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(test::inverse(*inverter, Transformed{bytesOf(c.transformed), c.primaryIndex}),
                  bytesOf(c.block));
    }
}

TEST_F(InverseTransformTest, RefusesPrimaryIndexOutsideTheBlock) {
    const Bytes transformed = bytesOf("annbaa");
    for (uint32_t primary : {0u, 7u, 8u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(primary);
        Bytes buffer = transformed;
        EXPECT_FALSE(inverter->inverseTransform(buffer.data(), uint32_t(buffer.size()), primary));
        EXPECT_EQ(buffer, transformed);
    }
    uint8_t untouched = 0x5A;
    EXPECT_FALSE(inverter->inverseTransform(&untouched, 0, 1));
    EXPECT_FALSE(inverter->inverseTransform(&untouched, 0, 0));
    EXPECT_EQ(untouched, 0x5A);
    // A refused call leaves the inverse usable.
    EXPECT_EQ(test::inverse(*inverter, Transformed{transformed, 4}), bytesOf("banana"));
}

TEST_F(InverseTransformTest, DamagedBlocksStayInBoundsAndMatchThePlainWalk) {
    // Arbitrary bytes with an index in range are accepted and come out as the
    // plain walk gives them; the buffers are exactly n bytes so that
    // AddressSanitizer sees any stray access. Every other block is made of
    // runs, as transformed blocks are, and runs of a mean length of 16 and
    // more are linked run by run. Some blocks are large enough to be walked
    // in interleaved segments.
    std::mt19937 rng(21);
    for (uint32_t round = 0; round < 2000; ++round) {
        const uint32_t n = uint32_t(1 + rng() % (round % 100 == 0 ? 600000 : round % 20 == 0 ? 5000 : 300));
        Bytes buffer(n);
        const uint32_t alphabet = 1 + rng() % 256;
        const uint32_t longestRun = round % 2 == 0 ? 1 : 1 + rng() % 64;
        for (uint32_t i = 0; i < n;) {
            const uint8_t b = uint8_t(rng() % alphabet);
            for (uint32_t run = 1 + rng() % longestRun; run > 0 && i < n; --run) buffer[i++] = b;
        }
        const uint32_t primary = uint32_t(round % 3 == 0 ? n : 1 + rng() % n);
        const Transformed damaged{buffer, primary};
        SCOPED_TRACE("round " + std::to_string(round) + " n=" + std::to_string(n));
        ASSERT_TRUE(inverter->inverseTransform(buffer.data(), n, primary));
        ASSERT_TRUE(buffer == test::referenceWalk(damaged));
    }
}

TEST_F(InverseTransformTest, EveryShortBlockRoundTrips) {
    // All blocks of up to 8 bytes over {0, 1, 255} and up to 13 over {0, 7}
    // through both transforms, against the reference as well.
    struct Alphabet {
        std::vector<uint8_t> values;
        uint32_t longest;
    };
    const Alphabet alphabets[] = {{{0, 1, 255}, 8}, {{0, 7}, 13}};
    for (const Alphabet& alphabet : alphabets) {
        const uint32_t size = uint32_t(alphabet.values.size());
        for (uint32_t n = 1; n <= alphabet.longest; ++n) {
            uint64_t combinations = 1;
            for (uint32_t i = 0; i < n; ++i) combinations *= size;
            for (uint64_t index = 0; index < combinations; ++index) {
                Bytes block(n);
                uint64_t rest = index;
                for (uint32_t i = 0; i < n; ++i, rest /= size) block[i] = alphabet.values[rest % size];
                const Transformed got = test::forward(*sorter, block);
                ASSERT_TRUE(got == test::referenceBySort(block)) << test::printable(block);
                ASSERT_EQ(test::inverse(*inverter, got), block) << test::printable(block);
            }
        }
    }
}

TEST_F(InverseTransformTest, LargeBlocksRoundTripWhereverThePrimaryRowFalls) {
    // Large blocks are walked in segments that start at the cut rows (one in
    // each window of CUT_SPACING rows) and at the primary row. The sizes put
    // a cut row exactly at n, one row below n, or leave the last window
    // without a cut row (it would lie just past n); a unique smallest first
    // byte makes the primary index 1, a unique largest one makes it n. The
    // other bytes are random, so the walk is taken in segments.
    std::mt19937 rng(23);
    const uint32_t window = 80;
    ASSERT_NE(cutOffset(window), 0u);
    const uint32_t cut = cutRowOf(window);
    for (uint32_t n : {cut, cut - 1, cut + 1}) {
        for (bool largestFirst : {false, true}) {
            SCOPED_TRACE("n=" + std::to_string(n) + (largestFirst ? " largest first" : " smallest first"));
            Bytes block(n);
            block[0] = largestFirst ? 255 : 0;
            for (uint32_t i = 1; i < n; ++i) block[i] = uint8_t(1 + rng() % 254);
            const Transformed got = test::forward(*sorter, block);
            ASSERT_EQ(got.primaryIndex, largestFirst ? n : 1u);
            EXPECT_EQ(isCutRow(got.primaryIndex), largestFirst && n == cut);
            EXPECT_TRUE(test::inverse(*inverter, got) == block);
        }
    }
}

TEST_F(InverseTransformTest, LargeDamagedBlocksGiveWhatThePlainWalkGives) {
    // Any bytes with a primary index in range must come out exactly as the
    // plain walk gives them, whichever walk the block takes: damaged rows
    // form several cycles, and the walk from the primary row may close early
    // and go round again. Random bytes are walked in segments; one repeated
    // value and a repetitive block's transformed form with a few bytes
    // changed step to nearby rows and are walked plainly. From 16 MiB on the
    // entries hold rows only (random bytes of that size are walked in
    // segments by BlockOfSixteenMiBAndMoreRoundTrips).
    std::mt19937 rng(24);
    auto randomBytes = [&](uint32_t n) {
        Bytes block(n);
        for (auto& b : block) b = uint8_t(rng());
        return block;
    };
    auto damagedRepeat = [&](uint32_t n) {
        Bytes repeat(n);
        for (uint32_t i = 0; i < n; ++i) repeat[i] = uint8_t("abc"[i % 3]);
        Bytes transformed = test::forward(*sorter, repeat).block;
        for (uint32_t k = 0; k < 20; ++k) transformed[rng() % n] = uint8_t(rng());
        return transformed;
    };
    struct Case {
        const char* label;
        Bytes block;
        bool allPrimaries;  // else one primary index, for the slow reference walks
    };
    const uint32_t large = 300000;
    const uint32_t huge = (16u << 20) + 5;
    const Case cases[] = {
        {"random bytes", randomBytes(large), true},
        {"one value", Bytes(large, 'q'), true},
        {"abc repeated, transformed and damaged", damagedRepeat(large), true},
        {"one value, 16 MiB", Bytes(huge, 'q'), false},
    };
    for (const Case& c : cases) {
        const uint32_t n = uint32_t(c.block.size());
        std::vector<uint32_t> primaries = {uint32_t(1 + rng() % n)};
        if (c.allPrimaries) primaries.insert(primaries.end(), {1u, n, cutRowOf(7), cutRowOf(7) + 1});
        for (uint32_t primary : primaries) {
            SCOPED_TRACE(std::string(c.label) + " primary=" + std::to_string(primary));
            const Transformed damaged{c.block, primary};
            ASSERT_TRUE(test::inverse(*inverter, damaged) == test::referenceWalk(damaged));
        }
    }
}

TEST_F(InverseTransformTest, BlockOfSixteenMiBAndMoreRoundTrips) {
    // Rows of 16 MiB and more no longer fit beside a byte in one 32-bit entry.
    const uint32_t n = (16u << 20) + 3;
    std::mt19937 rng(22);
    Bytes unit(4093);
    for (auto& b : unit) b = uint8_t(rng() % 64);
    Bytes block(n);
    for (uint32_t i = 0; i < n; ++i) block[i] = unit[i % unit.size()];
    for (uint32_t k = 0; k < 64; ++k) block[rng() % n] = uint8_t(rng());
    const Transformed got = test::forward(*sorter, block);
    ASSERT_TRUE(test::inverse(*inverter, got) == block);
    // And a smaller block afterwards, with the tables sized for the large one.
    EXPECT_EQ(test::inverse(*inverter, Transformed{bytesOf("annbaa"), 4}), bytesOf("banana"));
}

}  // namespace
}  // namespace vesk
