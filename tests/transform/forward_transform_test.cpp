// forward_transform_test.cpp - the forward transform against the worked
// examples and against plain references, on random, periodic, structured and
// real inputs; every output must also come back through the inverse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "transform/reference_transform.h"
#include "transform/forward_transform.h"
#include "transform/inverse_transform.h"
#include "transform/thread_task_runner.h"

namespace vesk {
namespace {

using test::Bytes;
using test::Transformed;

#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t LARGE_MIB = 1;  // large cases shrink under AddressSanitizer
constexpr uint32_t CASE_SCALE = 4;
#else
constexpr uint32_t LARGE_MIB = 8;
constexpr uint32_t CASE_SCALE = 1;
#endif

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

class ForwardTransformTest : public ::testing::Test {
protected:
    // The sorter is about 2.6 MiB: on the heap, one per test, reused for every
    // block so that state left from one block would spoil the next.
    std::unique_ptr<ForwardTransform> sorter = std::make_unique<ForwardTransform>();
    std::unique_ptr<InverseTransform> inverter = std::make_unique<InverseTransform>();

    // Checks one block against the given reference and by round trip.
    void check(const Bytes& block, const Transformed& expected, const std::string& label) {
        SCOPED_TRACE(label + " n=" + std::to_string(block.size()) + " " + test::printable(block));
        const Transformed got = test::forward(*sorter, block);
        ASSERT_EQ(got.primaryIndex, expected.primaryIndex);
        ASSERT_TRUE(got.block == expected.block);
        ASSERT_TRUE(test::inverse(*inverter, got) == block);
    }
    void checkSmall(const Bytes& block, const std::string& label) {
        check(block, test::referenceBySort(block), label);
    }
    void checkLarge(const Bytes& block, const std::string& label) {
        check(block, test::referenceByDoubling(block), label);
    }
};

Bytes randomBlock(std::mt19937& rng, uint32_t n, uint32_t alphabet, uint32_t lowest = 0) {
    Bytes block(n);
    for (auto& b : block) b = uint8_t(lowest + rng() % alphabet);
    return block;
}

Bytes periodicBlock(std::mt19937& rng, uint32_t n, uint32_t period, uint32_t alphabet) {
    const Bytes unit = randomBlock(rng, period, alphabet);
    Bytes block(n);
    for (uint32_t i = 0; i < n; ++i) block[i] = unit[i % period];
    return block;
}

void mutate(std::mt19937& rng, Bytes& block, uint32_t changes) {
    for (uint32_t c = 0; c < changes && !block.empty(); ++c) block[rng() % block.size()] = uint8_t(rng());
}

Bytes fibonacciWord(uint32_t n) {
    std::string previous = "a", current = "ab";
    while (current.size() < n) {
        std::string next = current + previous;
        previous.swap(current);
        current.swap(next);
    }
    return bytesOf(current.substr(0, n));
}

Bytes thueMorseWord(uint32_t n) {
    Bytes block(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t ones = 0;
        for (uint32_t v = i; v != 0; v &= v - 1) ++ones;
        block[i] = uint8_t('a' + (ones & 1));
    }
    return block;
}

TEST_F(ForwardTransformTest, WorkedExamples) {
    struct Case {
        const char* block;
        const char* transformed;
        uint32_t primaryIndex;
    };
    const Case cases[] = {
        {"banana", "annbaa", 4}, {"abc", "cab", 1}, {"aaab", "baaa", 1},
        {"cba", "abc", 3},       {"x", "x", 1},     {"mississippi", "ipssmpissii", 5},
    };
    for (const Case& c : cases) {
        const Transformed expected{bytesOf(c.transformed), c.primaryIndex};
        check(bytesOf(c.block), expected, c.block);
    }
}

TEST_F(ForwardTransformTest, OneRepeatedByteIsItsOwnTransform) {
    for (uint32_t value : {0u, 1u, 0x61u, 0xFFu}) {
        for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 16u, 17u, 1000u, 65537u}) {
            const Bytes block(n, uint8_t(value));
            check(block, Transformed{block, n}, "byte " + std::to_string(value));
        }
    }
}

TEST_F(ForwardTransformTest, ReferencesAgree) {
    std::mt19937 rng(11);
    for (uint32_t round = 0; round < 400; ++round) {
        const uint32_t n = 1 + rng() % 300;
        const Bytes block =
            round % 2 ? randomBlock(rng, n, 1 + rng() % 4) : periodicBlock(rng, n, 1 + rng() % 9, 3);
        SCOPED_TRACE(test::printable(block));
        ASSERT_TRUE(test::referenceByDoubling(block) == test::referenceBySort(block));
    }
}

TEST_F(ForwardTransformTest, RandomBlocksMatchReference) {
    std::mt19937 rng(1);
    const uint32_t alphabets[] = {1, 2, 3, 4, 256};
    for (uint32_t alphabet : alphabets) {
        const std::string label = "alphabet " + std::to_string(alphabet);
        for (uint32_t n = 1; n <= 64; ++n)
            for (uint32_t repeat = 0; repeat < 4; ++repeat) checkSmall(randomBlock(rng, n, alphabet), label);
        for (uint32_t round = 0; round < 600 / CASE_SCALE; ++round) {
            const uint32_t n = 65 + rng() % (round % 10 == 0 ? 4000 : 600);
            checkSmall(randomBlock(rng, n, alphabet), label);
        }
    }
}

TEST_F(ForwardTransformTest, PeriodicBlocksMatchReference) {
    std::mt19937 rng(2);
    for (uint32_t period = 1; period <= 40; ++period) {
        for (uint32_t round = 0; round < 8; ++round) {
            const uint32_t n = period + rng() % (round < 2 ? 3000 : 400);
            const uint32_t alphabet = round % 4 == 0 ? 256 : 2 + round % 3;
            Bytes block = periodicBlock(rng, n, period, alphabet);
            checkSmall(block, "period " + std::to_string(period));
            mutate(rng, block, 1 + round % 3);
            checkSmall(block, "period " + std::to_string(period) + " changed");
        }
    }
}

TEST_F(ForwardTransformTest, NestedAndBrokenRepeats) {
    // Repeats of repeats and runs broken near the end stress the handling of
    // periodic groups deeper than the first level.
    std::mt19937 rng(3);
    for (uint32_t round = 0; round < 300 / CASE_SCALE; ++round) {
        const uint32_t inner = 1 + rng() % 6;
        const uint32_t outer = inner * (2 + rng() % 5) + rng() % 3;
        Bytes unit = periodicBlock(rng, outer, inner, 2 + rng() % 3);
        mutate(rng, unit, rng() % 2);
        Bytes block;
        const uint32_t n = 200 + rng() % 2500;
        while (block.size() < n) block.insert(block.end(), unit.begin(), unit.end());
        block.resize(n);
        if (round % 3 == 0) mutate(rng, block, 1);
        checkSmall(block, "nested period " + std::to_string(inner) + "/" + std::to_string(outer));
    }
}

TEST_F(ForwardTransformTest, PeriodicRunsEndingHigherOrLower) {
    // A run of repeats followed by a byte above or below the repeat: the last
    // members of the periodic group look past the run to something greater
    // or smaller, so the repeats are placed from both ends of the group.
    for (const char* unit : {"ab", "abc", "aab", "abb", "abcd", "ba"}) {
        for (char tail : {'\x01', 'a', 'b', 'c', 'e', 'z'}) {
            for (uint32_t repeats : {17u, 20u, 41u, 300u}) {
                Bytes block;
                for (uint32_t r = 0; r < repeats; ++r)
                    for (const char* c = unit; *c; ++c) block.push_back(uint8_t(*c));
                block.push_back(uint8_t(tail));
                checkSmall(block, std::string(unit) + " repeated, then " + tail);
                block.insert(block.end(), block.begin(), block.begin() + 9);
                checkSmall(block, std::string(unit) + " repeated, then " + tail + ", then again");
            }
        }
    }
}

TEST_F(ForwardTransformTest, BlocksEndingInZero) {
    // Suffix n-1 falls into pair bucket (T[n-1], 0) and must sort first there.
    std::mt19937 rng(4);
    for (uint32_t round = 0; round < 400; ++round) {
        const uint32_t n = 2 + rng() % 500;
        Bytes block = randomBlock(rng, n, 2 + rng() % 3);
        const uint8_t last = uint8_t(rng() % 3);
        block[n - 1] = last;
        for (uint32_t k = 0; k < 1 + rng() % 5; ++k) {
            const uint32_t at = rng() % (n - 1);
            block[at] = last;
            if (at + 1 < n - 1) block[at + 1] = 0;
        }
        checkSmall(block, "ends in " + std::to_string(last));
    }
}

TEST_F(ForwardTransformTest, FibonacciAndThueMorseWords) {
    for (uint32_t n : {1u, 2u, 3u, 5u, 8u, 13u, 33u, 34u, 35u, 100u, 987u, 1597u, 2000u, 4181u}) {
        checkSmall(fibonacciWord(n), "Fibonacci");
        checkSmall(thueMorseWord(n), "Thue-Morse");
    }
    checkLarge(fibonacciWord(LARGE_MIB << 17), "Fibonacci large");
    checkLarge(thueMorseWord(LARGE_MIB << 17), "Thue-Morse large");
}

TEST_F(ForwardTransformTest, StructuredBlocks) {
    Bytes increasing(255), decreasing(256), allValuesTwice;
    for (uint32_t i = 0; i < 255; ++i) increasing[i] = uint8_t(i + 1);    // one star suffix, at n-2
    for (uint32_t i = 0; i < 256; ++i) decreasing[i] = uint8_t(255 - i);  // none at all
    for (uint32_t i = 0; i < 512; ++i) allValuesTwice.push_back(uint8_t(i * 7));
    checkSmall(increasing, "increasing");
    checkSmall(decreasing, "decreasing");
    checkSmall(allValuesTwice, "all values twice");
    checkSmall(bytesOf("zyxwvvvvvvuuut"), "non-increasing then rise");
    Bytes sawtooth;
    for (uint32_t i = 0; i < 3000; ++i) sawtooth.push_back(uint8_t(i % 37 < 20 ? i % 37 : 40 - i % 37));
    checkSmall(sawtooth, "sawtooth");
}

TEST_F(ForwardTransformTest, BucketsOf15And16StarSuffixes) {
    // Every "\x01\x09" starts a star suffix of one bucket. The tails share
    // long prefixes, some periodic, so that the group sorts go deep; 15 stars
    // stay with insertion sort, 16 take the partitioning sort.
    std::mt19937 rng(5);
    for (uint32_t stars : {14u, 15u, 16u, 17u, 31u, 32u, 33u}) {
        for (uint32_t round = 0; round < 30; ++round) {
            const Bytes common = periodicBlock(rng, 10 + rng() % 60, 1 + rng() % 4, 3);
            Bytes block;
            for (uint32_t s = 0; s < stars; ++s) {
                block.push_back(1);
                block.push_back(9);
                const uint32_t shared = rng() % (common.size() + 1);
                for (uint32_t i = 0; i < shared; ++i) block.push_back(uint8_t(2 + common[i]));
                for (uint32_t i = 0; i < 1 + rng() % 4; ++i) block.push_back(uint8_t(2 + rng() % 4));
            }
            checkSmall(block, std::to_string(stars) + " stars");
        }
    }
}

TEST_F(ForwardTransformTest, LargeRandomBlocks) {
    std::mt19937 rng(6);
    checkLarge(randomBlock(rng, LARGE_MIB << 20, 256), "random bytes");
    checkLarge(randomBlock(rng, 1u << 20, 4), "random over 4 values");
}

TEST_F(ForwardTransformTest, BucketsLargerThanTheKeyCache) {
    // Groups of up to 65536 star suffixes are sorted with their keys copied
    // beside their cursors; larger buckets are partitioned in place until
    // their classes fit. Two values at random put about n / 4 star suffixes
    // into bucket (0, 1); periodic stretches in such a block reach the
    // repetition handling from inside the copied-key sort.
    std::mt19937 rng(8);
    const uint32_t n = 1u << 20;
    checkLarge(randomBlock(rng, n, 2), "random over 2 values");
    Bytes stretches = randomBlock(rng, n, 2);
    for (uint32_t k = 0; k < 64; ++k) {
        const Bytes unit = randomBlock(rng, 2 + rng() % 9, 2);
        const uint32_t at = rng() % (n - 3000);
        for (uint32_t i = 0; i < 3000; ++i) stretches[at + i] = unit[i % unit.size()];
    }
    checkLarge(stretches, "random over 2 values with periodic stretches");
}

TEST_F(ForwardTransformTest, LargeTextBlocks) {
    Bytes licenses;
    for (const char* name :
         {"Apache-2.0", "Artistic", "BSD", "GFDL-1.3", "GPL-2", "GPL-3", "LGPL-2.1", "LGPL-3", "MPL-2.0"}) {
        const Bytes file = test::readFile(std::string("/usr/share/common-licenses/") + name);
        licenses.insert(licenses.end(), file.begin(), file.end());
    }
    if (!licenses.empty()) checkLarge(licenses, "licenses");

    // A tar of the C++ library headers: source text with long repeated runs.
    const std::string dir = ::testing::TempDir();
    const std::string tarPath = dir + "vesk_transform_headers.tar";
    const std::string command = "tar cf '" + tarPath + "' -C /usr/include c++ 2>/dev/null";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "could not build a tar of /usr/include/c++";
    const Bytes tar = test::readFile(tarPath, size_t(LARGE_MIB) << 20);
    std::remove(tarPath.c_str());
    ASSERT_GT(tar.size(), 1000000u);
    checkLarge(tar, "tar of headers");
}

TEST_F(ForwardTransformTest, LargeRepetitiveBlocks) {
    // Periodic blocks are taken over by the repetition handling at depth 32;
    // without it these would compare suffix pairs over their full length.
    Bytes ab(1u << 20);
    for (uint32_t i = 0; i < ab.size(); ++i) ab[i] = uint8_t("ab"[i & 1]);
    checkLarge(ab, "ab repeated");
    std::mt19937 rng(7);
    for (uint32_t period : {3u, 7u, 17u, 40u}) {
        checkLarge(periodicBlock(rng, (1u << 20) + period / 2, period, 256),
                   "period " + std::to_string(period));
    }
    Bytes changed = periodicBlock(rng, 1u << 20, 12, 3);
    mutate(rng, changed, 3);
    checkLarge(changed, "period 12 changed");
}

TEST_F(ForwardTransformTest, HugeRepetitiveBlocksRoundTrip) {
    const uint32_t n = LARGE_MIB << 20;
    Bytes ab(n);
    for (uint32_t i = 0; i < n; ++i) ab[i] = uint8_t("ab"[i & 1]);
    // The empty suffix and the a-suffixes are preceded by b (the whole block,
    // last of the a-suffixes, is the primary index), the b-suffixes by a.
    Transformed expected;
    expected.block.assign(n / 2, 'b');
    expected.block.insert(expected.block.end(), n / 2, 'a');
    expected.primaryIndex = n / 2;
    check(ab, expected, "ab repeated");

    std::mt19937 rng(8);
    for (uint32_t period : {5u, 33u}) {
        const Bytes block = periodicBlock(rng, n, period, 256);
        SCOPED_TRACE("period " + std::to_string(period));
        const Transformed got = test::forward(*sorter, block);
        ASSERT_TRUE(test::inverse(*inverter, got) == block);
    }
    const Bytes same(n, 'q');
    check(same, Transformed{same, n}, "one byte repeated");
}

// Star suffixes of a block: S-type suffixes followed by an L-type one
// (suffix n-1 is L-type; equal bytes take the type of the suffix after).
uint32_t starSuffixes(const Bytes& block) {
    const size_t n = block.size();
    uint32_t stars = 0;
    bool nextIsS = false;
    for (size_t i = n - 1; i-- > 0;) {
        const bool isS = block[i] < block[i + 1] || (block[i] == block[i + 1] && nextIsS);
        stars += isS && !nextIsS;
        nextIsS = isS;
    }
    return stars;
}

// The work buffer is sized for the most star suffixes a block can have (n /
// 2); a block touches only what its own star list needs beyond the rank
// array and the suffix array: max(4n + 8 + 4 x stars, 5n + 7) bytes, so
// that the untouched rest of a worker's buffer costs no memory. Checked on
// one thread and through the threaded code, with a marker in the rest.
TEST(ForwardTransformBuffer, TouchesOnlyWhatTheBlockNeeds) {
    std::mt19937 rng(21);
    struct Shape {
        std::string name;
        Bytes block;
    };
    std::vector<Shape> shapes;
    for (uint32_t n : {1u, 2u, 3u, 17u, 1000u, 9000u, 70001u}) {
        const std::string size = " n=" + std::to_string(n);
        shapes.push_back({"random" + size, randomBlock(rng, n, 256)});
        shapes.push_back({"two bytes" + size, randomBlock(rng, n, 2)});
        shapes.push_back({"ab" + size, periodicBlock(rng, n, 2, 256)});  // stars near n / 2
        shapes.push_back({"one byte" + size, Bytes(n, 'z')});            // no star suffix
        shapes.push_back({"period 300" + size, periodicBlock(rng, n, 300, 4)});
    }
    constexpr uint8_t MARK = 0xA5;
    ThreadTaskRunner runner(4);
    auto sorter = std::make_unique<ForwardTransform>();
    auto threaded = std::make_unique<ForwardTransform>();
    threaded->setParallelMinimum(1);
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const Bytes& block = shape.block;
        const uint32_t n = uint32_t(block.size());
        const Transformed expected = test::referenceByDoubling(block);
        const uint64_t used = std::max(4ull * n + 8 + 4ull * starSuffixes(block), 5ull * n + 7);
        for (const bool useThreads : {false, true}) {
            SCOPED_TRACE(useThreads ? "4 threads" : "one thread");
            std::vector<uint32_t> words(size_t((forwardWorkSize(n) + 3) / 4));
            uint8_t* buffer = reinterpret_cast<uint8_t*>(words.data());
            std::memset(buffer, MARK, forwardWorkSize(n));
            std::memcpy(buffer, block.data(), n);
            Transformed got;
            if (useThreads)
                threaded->forwardTransform(buffer, n, &got.primaryIndex, &runner);
            else
                sorter->forwardTransform(buffer, n, &got.primaryIndex);
            got.block.assign(buffer, buffer + n);
            ASSERT_TRUE(got == expected);
            uint64_t touched = 0;
            for (uint64_t i = used; i < forwardWorkSize(n); ++i) touched += buffer[i] != MARK;
            EXPECT_EQ(touched, 0u) << "bytes written from " << used << " of " << forwardWorkSize(n);
        }
    }
}

TEST(ForwardTransformThreads, TwoSortersAtOnceMatchOne) {
    std::mt19937 rng(9);
    std::vector<Bytes> blocks;
    for (uint32_t i = 0; i < 40; ++i) {
        const uint32_t n = 1000 + rng() % 30000;
        blocks.push_back(i % 2 ? periodicBlock(rng, n, 1 + rng() % 40, 3) : randomBlock(rng, n, 4));
    }
    auto single = std::make_unique<ForwardTransform>();
    std::vector<Transformed> expected;
    for (const Bytes& block : blocks) expected.push_back(test::forward(*single, block));

    std::vector<Transformed> results[2];
    auto work = [&](int which) {
        auto own = std::make_unique<ForwardTransform>();
        for (const Bytes& block : blocks) results[which].push_back(test::forward(*own, block));
    };
    std::thread first(work, 0), second(work, 1);
    first.join();
    second.join();
    for (int which = 0; which < 2; ++which) {
        ASSERT_EQ(results[which].size(), blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) EXPECT_TRUE(results[which][i] == expected[i]) << i;
    }
}

}  // namespace
}  // namespace vesk
