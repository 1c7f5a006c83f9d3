// transform_threads_test.cpp - both transforms of one block spread over 1 to
// 16 threads: the bytes must be those of the single-threaded transform (and
// of the plain references) for blocks of every shape and size.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "io/allocator.h"
#include "transform/forward_transform.h"
#include "transform/inverse_transform.h"
#include "transform/reference_transform.h"
#include "transform/thread_task_runner.h"

namespace vesk {
namespace {

using test::Bytes;
using test::Transformed;

constexpr unsigned MAX_THREADS = 16;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr uint32_t SCALE = 8;  // large cases shrink under the sanitizers,
const std::vector<unsigned> THREAD_COUNTS = {1, 2, 3, 5, 8, 13, 16};  // and take fewer thread counts
#else
constexpr uint32_t SCALE = 1;
const std::vector<unsigned> THREAD_COUNTS = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
#endif
// Blocks of a MiB and more take a few thread counts only.
const std::vector<unsigned> LARGE_THREAD_COUNTS = {2, 7, 16};

Bytes randomBlock(std::mt19937& rng, uint32_t n, uint32_t alphabet) {
    Bytes block(n);
    for (auto& b : block) b = uint8_t(rng() % alphabet);
    return block;
}

Bytes periodicBlock(std::mt19937& rng, uint32_t n, uint32_t period, uint32_t alphabet) {
    const Bytes unit = randomBlock(rng, period, alphabet);
    Bytes block(n);
    for (uint32_t i = 0; i < n; ++i) block[i] = unit[i % period];
    return block;
}

// Words drawn from a small vocabulary, with lines repeated now and then: a
// stand-in for text with many long shared prefixes.
Bytes textLike(std::mt19937& rng, uint32_t n) {
    static const char* const words[] = {"the ",
                                        "of ",
                                        "and ",
                                        "block ",
                                        "sort ",
                                        "suffix ",
                                        "thread ",
                                        "\n  * ",
                                        "Upload to unstable.\n",
                                        " -- Maintainer <m@x.org>\n"};
    Bytes block;
    std::vector<Bytes> lines;
    while (block.size() < n) {
        Bytes line;
        if (!lines.empty() && rng() % 3 == 0) {
            line = lines[rng() % lines.size()];
        } else {
            const uint32_t count = 1 + rng() % 12;
            for (uint32_t w = 0; w < count; ++w) {
                const char* word = words[rng() % (sizeof words / sizeof *words)];
                line.insert(line.end(), word, word + std::strlen(word));
            }
            lines.push_back(line);
        }
        block.insert(block.end(), line.begin(), line.end());
    }
    block.resize(n);
    return block;
}

// Runs of random length and value.
Bytes runsBlock(std::mt19937& rng, uint32_t n, uint32_t meanRun) {
    Bytes block;
    while (block.size() < n) block.insert(block.end(), 1 + rng() % (2 * meanRun), uint8_t(rng() % 4));
    block.resize(n);
    return block;
}

// Messages with the same long header lines and a few changing fields (a
// stand-in for a mail archive), or records of the same elements (for XML):
// most star suffixes share hundreds of bytes with others, so the buckets are
// sorted on copies of the rank array.
Bytes recordsLike(std::mt19937& rng, uint32_t n, bool mail) {
    Bytes block;
    for (uint32_t k = 0; block.size() < n; ++k) {
        const std::string id = std::to_string(rng() % 100000);
        const std::string record =
            mail
                ? "From list@example.org Mon Jan " + std::to_string(1 + rng() % 28) + "\nMessage-ID: <" + id +
                      "@example.org>\nTo: devel@lists.example.net\n"
                      "List-Unsubscribe: <https://lists.example.net/mailman/options/devel>\n"
                      "List-Archive: <https://lists.example.net/pipermail/devel/>\n\nPatch " +
                      std::to_string(k) + " of the series.\n"
                : "  <record id=\"" + std::to_string(k) + "\">\n    <name>item" + id +
                      "</name>\n    <flags><flag name=\"visible\" value=\"true\"/></flags>\n  </record>\n";
        block.insert(block.end(), record.begin(), record.end());
    }
    block.resize(n);
    return block;
}

struct Shape {
    std::string name;
    Bytes block;
    bool large = false;
};

// Blocks of many shapes; `large` adds the ones of a MiB and more.
std::vector<Shape> shapes(bool large) {
    std::mt19937 rng(21);
    std::vector<Shape> all;
    for (uint32_t n : {1u, 2u, 3u, 5u, 8u, 9u, 16u, 17u, 31u, 64u, 65u, 100u, 1000u, 4097u, 65536u})
        all.push_back({"random256 n=" + std::to_string(n), randomBlock(rng, n, 256)});
    for (uint32_t n = 1; n <= 100; n += 7)
        all.push_back({"random2 n=" + std::to_string(n), randomBlock(rng, n, 2)});
    all.push_back({"random2", randomBlock(rng, 200000 / SCALE, 2)});
    all.push_back({"random4", randomBlock(rng, 300000 / SCALE, 4)});
    all.push_back({"text", textLike(rng, 400000 / SCALE)});
    all.push_back({"runs", runsBlock(rng, 200000 / SCALE, 20)});
    all.push_back({"all equal", Bytes(100000 / SCALE, 'x')});
    all.push_back({"ab", periodicBlock(rng, 100001 / SCALE, 2, 256)});
    all.push_back({"mail-like", recordsLike(rng, 300000 / SCALE, true)});
    all.push_back({"xml-like", recordsLike(rng, 300000 / SCALE, false)});
    // Periods around the depth at which the text sort hands groups over.
    for (uint32_t period : {3u, 7u, 31u, 60u, 63u, 64u, 65u, 66u, 70u, 300u})
        all.push_back(
            {"period " + std::to_string(period), periodicBlock(rng, 50000 / SCALE + period, period, 4)});
    {
        // Long repeats with a few changes: deep groups next to settled ones.
        Bytes changed = periodicBlock(rng, 150000 / SCALE, 1000, 256);
        for (uint32_t c = 0; c < 40; ++c) changed[rng() % changed.size()] = uint8_t(rng());
        all.push_back({"repeats changed", changed});
    }
    {
        // A sixth repeated, the rest random: deep groups beside settled
        // ones, too few to leave the block to the plain bucket loop; and a
        // third repeated, which goes there part way.
        for (uint32_t repeated : {40000u, 100000u}) {
            Bytes block = randomBlock(rng, 200000 / SCALE, 256);
            block.insert(block.end(), block.begin(), block.begin() + repeated / SCALE);
            for (uint32_t c = 0; c < 20; ++c) block[200000 / SCALE + rng() % (repeated / SCALE)] ^= 1;
            all.push_back({"random, " + std::to_string(repeated) + " repeated", block});
        }
        Bytes text = textLike(rng, 100000 / SCALE);
        text.insert(text.end(), text.begin(), text.begin() + 20000 / SCALE);
        all.push_back({"text partly repeated", text});
    }
    if (large) {
        all.push_back({"text large", textLike(rng, (3u << 20) / SCALE), true});
        all.push_back({"random large", randomBlock(rng, (2u << 20) / SCALE + 1, 256), true});
        all.push_back({"kib x many", periodicBlock(rng, (1u << 20) / SCALE, 1024, 256), true});
    }
    return all;
}

// One runner per thread count, made once.
ThreadTaskRunner& runnerFor(unsigned threads) {
    static std::unique_ptr<ThreadTaskRunner> runners[MAX_THREADS + 1];
    if (!runners[threads]) runners[threads] = std::make_unique<ThreadTaskRunner>(threads);
    return *runners[threads];
}

TEST(TransformThreads, ForwardIsTheSameAtEveryThreadCount) {
    auto single = std::make_unique<ForwardTransform>();
    auto threaded = std::make_unique<ForwardTransform>();
    threaded->setParallelMinimum(1);  // every block through the threaded code
    auto inverter = std::make_unique<InverseTransform>();
    for (const Shape& shape : shapes(true)) {
        SCOPED_TRACE(shape.name);
        const Transformed expected = test::forward(*single, shape.block);
        if (shape.block.size() <= 5000) {
            ASSERT_TRUE(expected == test::referenceBySort(shape.block));
        }
        ASSERT_TRUE(test::inverse(*inverter, expected) == shape.block);
        const auto& counts = shape.large ? LARGE_THREAD_COUNTS : THREAD_COUNTS;
        for (const unsigned threads : counts) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            ASSERT_TRUE(test::forward(*threaded, shape.block, &runnerFor(threads)) == expected);
        }
        // Reading the caller's copy of the text instead of its own.
        ASSERT_TRUE(test::forward(*threaded, shape.block, &runnerFor(counts.back()), true) == expected);
    }
}

TEST(TransformThreads, ForwardMatchesTheReferenceOnEveryShortBlock) {
    std::mt19937 rng(5);
    auto threaded = std::make_unique<ForwardTransform>();
    threaded->setParallelMinimum(1);
    for (uint32_t n = 1; n <= 100; ++n) {
        for (uint32_t alphabet : {1u, 2u, 3u, 256u}) {
            const Bytes block = randomBlock(rng, n, alphabet);
            SCOPED_TRACE(test::printable(block));
            const Transformed expected = test::referenceBySort(block);
            for (unsigned threads : {2u, 5u}) {
                ASSERT_TRUE(test::forward(*threaded, block, &runnerFor(threads)) == expected);
            }
        }
    }
}

TEST(TransformThreads, ForwardAndInverseAroundTheirCutPoints) {
    // Sizes next to where the threaded code cuts its work: the small-block
    // limit of the counting, parts of 64 KiB, segments of 4 KiB rows, the
    // copy's 1 MiB chunks. At the default parallel minimum, too, so that the
    // pieces have their real sizes.
    std::mt19937 rng(17);
    auto single = std::make_unique<ForwardTransform>();
    auto threaded = std::make_unique<ForwardTransform>();
    auto inverter = std::make_unique<InverseTransform>();
    std::vector<uint32_t> sizes = {4095, 4096, 4097, 8191, 8192, 8193, 65535, 65536, 65537, 131073};
    if (SCALE == 1) sizes.insert(sizes.end(), {(1u << 18) - 1, 1u << 18, (1u << 20) - 1, (1u << 20) + 1});
    for (const uint32_t n : sizes) {
        const Bytes block = textLike(rng, n);
        const Transformed expected = test::forward(*single, block);
        for (const uint32_t minimum : {1u, ForwardTransform::DEFAULT_PARALLEL_MINIMUM}) {
            threaded->setParallelMinimum(minimum);
            inverter->setParallelMinimum(minimum);
            for (unsigned threads : {2u, 3u, 16u}) {
                SCOPED_TRACE("n=" + std::to_string(n) + " minimum " + std::to_string(minimum) + " threads " +
                             std::to_string(threads));
                ASSERT_TRUE(test::forward(*threaded, block, &runnerFor(threads)) == expected);
                Bytes buffer = expected.block;
                ASSERT_TRUE(
                    inverter->inverseTransform(buffer.data(), n, expected.primaryIndex, &runnerFor(threads)));
                ASSERT_TRUE(buffer == block);
            }
        }
    }
}

TEST(TransformThreads, ForwardWithAWholePartOneRun) {
    // The threaded preparation cuts the block into parts of at least 64 KiB
    // (one per thread); the type of a part's first suffix is found within
    // the part, and a part that is one run takes it from the run's end: the
    // byte after the cut, and hands it to the part before when that part
    // ends inside the run. Runs that fill a part and end exactly at its cut,
    // one byte before or after, above and below the byte that follows, with
    // the next part's first suffix of the other type; starting at the part's
    // own cut or before it.
    constexpr uint32_t PART = 65536;
    struct Case {
        unsigned threads;
        uint32_t part;    // the part that is one run
        int32_t overrun;  // where the run ends, from the part's cut
        uint32_t before;  // where it starts, before the part
        uint8_t after;    // the byte after the run: above 'm' (S-type run) or below
    };
    std::vector<Case> cases;
    for (unsigned threads : {4u, 8u})
        for (uint32_t part : {0u, 1u, threads - 2, threads - 1})
            for (int32_t overrun : {-1, 0, 1})
                for (uint32_t before : {0u, 1u, 300u})
                    for (uint8_t after : {uint8_t('a'), uint8_t('z')})
                        if (part != 0 || before == 0)
                            cases.push_back({threads, part, overrun, before, after});
    auto single = std::make_unique<ForwardTransform>();
    auto threaded = std::make_unique<ForwardTransform>();
    threaded->setParallelMinimum(1);
    std::mt19937 rng(61);
    // Every fifth case under the sanitizers.
    for (size_t i = 0; i < cases.size(); i += SCALE == 1 ? 1 : 5) {
        const Case& c = cases[i];
        const uint32_t n = c.threads * PART;
        // Text of a few words around the run.
        Bytes block = textLike(rng, n);
        const uint32_t from = c.part * PART, to = std::min<int64_t>(n, int64_t(from) + PART + c.overrun);
        std::fill(block.begin() + (from - c.before), block.begin() + to, uint8_t('m'));
        if (to < n) block[to] = c.after;
        // The part after the cut starts with a suffix of the other type.
        const uint32_t next = from + PART;
        if (c.overrun <= 0 && next + 1 < n) block[next + 1] = c.after == 'a' ? 'z' : 'a';
        if (c.overrun < 0 && next < n) block[next] = c.after;
        SCOPED_TRACE("threads " + std::to_string(c.threads) + " part " + std::to_string(c.part) +
                     " overrun " + std::to_string(c.overrun) + " before " + std::to_string(c.before) +
                     " after " + char(c.after));
        const Transformed expected = test::forward(*single, block);
        ASSERT_TRUE(test::forward(*threaded, block, &runnerFor(c.threads)) == expected);
    }
}

TEST(TransformThreads, InverseIsTheSameAtEveryThreadCount) {
    auto single = std::make_unique<ForwardTransform>();
    auto inverter = std::make_unique<InverseTransform>();
    inverter->setParallelMinimum(1);
    for (const Shape& shape : shapes(true)) {
        SCOPED_TRACE(shape.name);
        const Transformed transformed = test::forward(*single, shape.block);
        for (const unsigned threads : shape.large ? LARGE_THREAD_COUNTS : THREAD_COUNTS) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            Bytes buffer = transformed.block;
            ASSERT_TRUE(inverter->inverseTransform(buffer.data(), uint32_t(buffer.size()),
                                                   transformed.primaryIndex, &runnerFor(threads)));
            ASSERT_TRUE(buffer == shape.block);
        }
    }
}

TEST(TransformThreads, InverseOfSixteenMiBAndMore) {
    // From 16 MiB on the successor entries hold rows only and the bytes are
    // read from the transformed block while the threads walk.
    if (SCALE != 1) GTEST_SKIP() << "too slow under the sanitizers";
    std::mt19937 rng(41);
    const uint32_t n = (16u << 20) + 3;
    const Bytes block = randomBlock(rng, n, 256);
    auto single = std::make_unique<ForwardTransform>();
    const Transformed transformed = test::forward(*single, block);
    auto inverter = std::make_unique<InverseTransform>();
    for (unsigned threads : {3u, 16u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        Bytes buffer = transformed.block;
        ASSERT_TRUE(
            inverter->inverseTransform(buffer.data(), n, transformed.primaryIndex, &runnerFor(threads)));
        ASSERT_TRUE(buffer == block);
    }
}

TEST(TransformThreads, InverseOfDamagedBlocksIsThePlainWalkAtEveryThreadCount) {
    // Arbitrary bytes with an index in range: rows in several cycles, walks
    // that close early and go round again. Buffers of exactly n bytes, so
    // that AddressSanitizer sees a stray access.
    std::mt19937 rng(33);
    auto inverter = std::make_unique<InverseTransform>();
    inverter->setParallelMinimum(1);
    for (uint32_t round = 0; round < 60; ++round) {
        const uint32_t n = 1 + rng() % (round % 10 == 0 ? 300000 / SCALE : round % 3 == 0 ? 20000 : 300);
        Bytes damaged(n);
        const uint32_t alphabet = 1 + rng() % 256;
        const uint32_t longestRun = round % 2 == 0 ? 1 : 1 + rng() % 64;
        for (uint32_t i = 0; i < n;) {
            const uint8_t b = uint8_t(rng() % alphabet);
            for (uint32_t run = 1 + rng() % longestRun; run > 0 && i < n; --run) damaged[i++] = b;
        }
        const uint32_t primary = round % 3 == 0 ? n : 1 + rng() % n;
        SCOPED_TRACE("round " + std::to_string(round) + " n=" + std::to_string(n));
        const Bytes expected = test::referenceWalk(Transformed{damaged, primary});
        for (unsigned threads : {2u, 3u, 8u, 16u}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            Bytes buffer = damaged;
            ASSERT_TRUE(inverter->inverseTransform(buffer.data(), n, primary, &runnerFor(threads)));
            ASSERT_TRUE(buffer == expected);
        }
    }
}

// Counts the bytes handed out through it (the transforms' tables take the
// allocator in effect when they are made).
struct AllocatedBytes {
    std::atomic<size_t> total{0};
    Allocator allocator;
    AllocatedBytes() {
        allocator.alloc = [](void* self, size_t size) {
            static_cast<AllocatedBytes*>(self)->total += size;
            return std::malloc(size);
        };
        allocator.release = [](void*, void* address) { std::free(address); };
        allocator.opaque = this;
    }
};

TEST(TransformThreads, InverseTablesFitTheBlockWhateverTheThreadCount) {
    // The threads of a decompression's helpers come and go, so one inverse
    // walks its blocks on ever other numbers of threads: after the first
    // block, blocks no larger take no fresh memory for the walk, however many
    // threads walk them (the counts and the pieces, a few KiB, aside).
    std::mt19937 rng(57);
    const uint32_t n = (1u << 20) / SCALE;
    const Bytes block = textLike(rng, n);
    auto single = std::make_unique<ForwardTransform>();
    const Transformed transformed = test::forward(*single, block);
    AllocatedBytes counted;
    AllocationScope scope(&counted.allocator);
    auto inverter = std::make_unique<InverseTransform>();
    inverter->setParallelMinimum(1);
    size_t afterFirst = 0;
    for (unsigned threads : {2u, 16u, 5u, 11u, 3u, 16u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        Bytes buffer = transformed.block;
        ASSERT_TRUE(
            inverter->inverseTransform(buffer.data(), n, transformed.primaryIndex, &runnerFor(threads)));
        ASSERT_TRUE(buffer == block);
        if (afterFirst == 0) afterFirst = counted.total;
    }
    EXPECT_GE(afterFirst, size_t(5) * n);  // the successor table and the pool
    EXPECT_LE(counted.total - afterFirst, size_t(64) << 10);
}

TEST(TransformThreads, RunnerRunsEveryTaskOnce) {
    // Batches of every size, one after the other on the same runner, and a
    // batch posted from inside a task (which runs inline).
    for (unsigned threads : {1u, 2u, 7u, 16u}) {
        ThreadTaskRunner& runner = runnerFor(threads);
        EXPECT_EQ(runner.concurrency(), threads);
        for (size_t count :
             {size_t(0), size_t(1), size_t(2), size_t(15), size_t(16), size_t(17), size_t(1000)}) {
            std::vector<std::atomic<int>> ran(count);
            auto task = [&](size_t i) {
                ran[i].fetch_add(1);
                if (i == 0) {
                    size_t inner = 0;
                    auto nested = [&](size_t) { ++inner; };
                    runEach(&runner, 3, nested);
                    EXPECT_EQ(inner, 3u);
                }
            };
            runEach(&runner, count, task);
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(ran[i].load(), 1) << "task " << i << " of " << count;
        }
    }
}

TEST(TransformThreads, TaskOutOfMemoryThrowsOnTheCallerAfterAllTasks) {
    for (unsigned threads : {1u, 4u}) {
        std::vector<std::atomic<int>> ran(64);
        auto task = [&](size_t i) {
            ran[i].fetch_add(1);
            if (i == 5) throw std::bad_alloc();
        };
        EXPECT_THROW(runEach(&runnerFor(threads), ran.size(), task), std::bad_alloc);
        // Without a runner the loop stops at the throwing task, as plain code would.
        const size_t expected = threads == 1 ? 6 : ran.size();
        size_t total = 0;
        for (auto& r : ran) total += size_t(r.load());
        EXPECT_EQ(total, expected);
        // The runner works on afterwards.
        std::atomic<int> after{0};
        auto count = [&](size_t) { after.fetch_add(1); };
        runEach(&runnerFor(threads), 10, count);
        EXPECT_EQ(after.load(), 10);
    }
}

}  // namespace
}  // namespace vesk
