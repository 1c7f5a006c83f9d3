// Byte-exact coded blocks, the contexts the encoder chooses, and the small
// shapes of blocks (one byte, one pair, one value).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "file_streams.h"
#include "coder/merge_tree.h"
#include "coder/models.h"
#include "coder_test_util.h"

namespace vesk {
namespace test {
namespace {

// Records every adaptive decision of the merge tree.
struct Recorder : DecisionObserver {
    struct Split {
        uint32_t context;
        uint8_t symbol;
        uint32_t outcome;
    };
    std::vector<Split> splits;
    std::vector<uint32_t> bisections;  // contexts
    std::vector<int> order;            // 0 split, 1 bisection, in coding order
    void splitDecision(uint32_t context, uint8_t symbol, uint32_t outcome) override {
        splits.push_back({context, symbol, outcome});
        order.push_back(0);
    }
    void bisectionDecision(uint32_t context, uint32_t) override {
        bisections.push_back(context);
        order.push_back(1);
    }
};

const Bytes EXAMPLE = textOf("baacccab");

TEST(CodedBlock, WorkedExampleIsFourteenBytesInRawMode) {
    EncodingSession<BlockEncoder> session(0);
    session.encode(EXAMPLE);
    Bytes coded = session.finish();
    EXPECT_EQ(coded,
              (Bytes{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x86, 0xC8, 0xCE, 0x36, 0xF2, 0x00}));
}

TEST(CodedBlock, WorkedExampleDecodesWithExactlyItsBits) {
    // The 106 bits of the block followed by a sentinel: the decoder must stop
    // exactly at the end of the block.
    Bytes coded = encodeWithSentinels(0, {EXAMPLE});
    DecodingSession session(0, coded);
    Bytes block;
    ASSERT_TRUE(session.decode(block, 8));
    EXPECT_EQ(block, EXAMPLE);
    EXPECT_EQ(session.channel().getBits(8), SENTINEL);
}

TEST(CodedBlock, WorkedExampleBitsAreTheListedReads) {
    // The same block written value by value as the example lists its reads.
    std::FILE* file = std::tmpfile();
    {
        test::FileOutputStream out(file);
        BitWriter bits(false, nullptr, &out);
        bits.putBits(0, 32);  // block flags word
        bits.putBits(8, 32);  // even length
        bits.putBits('a', 8);
        for (uint32_t b : {1, 1, 0}) bits.putBit(b);  // a: 3 of 8
        bits.putBits('b', 8);
        for (uint32_t b : {0, 1}) bits.putBit(b);  // b: 2 of 5
        bits.putBits('c', 8);
        for (uint32_t b : {1, 1}) bits.putBit(b);     // c: 3 of 3
        for (uint32_t b : {0, 1, 1}) bits.putBit(b);  // root: a 2 of 3, b 1 of 2
        for (uint32_t b : {1, 1}) bits.putBit(b);     // node 1: a 1 of 2, b 1 of 1
        for (uint32_t b : {0, 0}) bits.putBit(b);     // node 2: a 0 of 1, b 0 of 1
        for (uint32_t b : {1, 0, 0}) bits.putBit(b);  // pair orders
        bits.putBit(0);                               // no tail byte
        bits.finishBits();
    }
    Bytes listed = readWholeFile(file);
    std::fclose(file);
    EncodingSession<BlockEncoder> session(0);
    session.encode(EXAMPLE);
    EXPECT_EQ(session.finish(), listed);
}

TEST(CodedBlock, WorkedExampleContextsInRangeMode) {
    EncodingSession<BlockEncoder> session(FLAG_RANGE_CODER);
    Recorder recorder;
    session.coder().setObserver(&recorder);
    session.encode(EXAMPLE);
    session.coder().setObserver(nullptr);

    std::vector<uint32_t> splitContexts;
    for (auto& s : recorder.splits) splitContexts.push_back(s.context);
    EXPECT_EQ(splitContexts, (std::vector<uint32_t>{518, 388, 516, 514, 514, 642}));
    EXPECT_EQ(recorder.bisections, (std::vector<uint32_t>{0}));
    // The bisection belongs to the root's first share.
    EXPECT_EQ(recorder.order, (std::vector<int>{0, 1, 0, 0, 0, 0, 0}));
    std::vector<uint32_t> outcomes;
    for (auto& s : recorder.splits) outcomes.push_back(s.outcome);
    EXPECT_EQ(outcomes, (std::vector<uint32_t>{SplitModel::LEFT_HEAVY, SplitModel::EVEN, SplitModel::EVEN,
                                               SplitModel::LEFT_HEAVY, SplitModel::RIGHT_HEAVY,
                                               SplitModel::RIGHT_HEAVY}));

    Bytes coded = session.finish();
    DecodingSession reader(FLAG_RANGE_CODER, coded);
    Bytes block;
    ASSERT_TRUE(reader.decode(block, 8));
    EXPECT_EQ(block, EXAMPLE);
}

TEST(CodedBlock, WorkedExampleWithMaxGoesByCountWithRecentBit) {
    EncodingSession<BlockEncoder> session(FLAG_RANGE_CODER | FLAG_MAX);
    Recorder recorder;
    session.coder().setObserver(&recorder);
    session.encode(EXAMPLE);
    session.coder().setObserver(nullptr);
    // Root: b (count 2) before a (3); c is then forced. The first node of a
    // size class sees every symbol as recent.
    ASSERT_GE(recorder.splits.size(), 2u);
    EXPECT_EQ(recorder.splits[0].symbol, 'b');
    EXPECT_EQ(recorder.splits[1].symbol, 'a');
    EXPECT_EQ(recorder.splits[0].context & 1, 1u);
    EXPECT_EQ(recorder.splits[1].context & 1, 1u);
    EXPECT_EQ(recorder.splits[0].context, SplitModel::context(0, 8, 2, 1));
    Bytes coded = session.finish();
    DecodingSession reader(FLAG_RANGE_CODER | FLAG_MAX, coded);
    Bytes block;
    ASSERT_TRUE(reader.decode(block, 8));
    EXPECT_EQ(block, EXAMPLE);
}

// Small blocks written value by value, in raw mode: what the coded block
// holds for one byte, one pair and one repeated value.
struct SmallCase {
    const char* name;
    Bytes block;
    void (*expected)(BitWriter&);
};

TEST(CodedBlock, SmallBlocksInRawMode) {
    const SmallCase cases[] = {
        {"one byte",
         {0x41},
         [](BitWriter& w) {
             w.putBits(0, 32);
             w.putBits(0, 32);  // even length 0: no table, no tree
             w.putBit(1);
             w.putBits(0x41, 8);
         }},
        {"two unequal bytes",
         {0x42, 0x41},
         [](BitWriter& w) {
             w.putBits(0, 32);
             w.putBits(2, 32);
             w.putBits(0x41, 8);
             w.putBounded(1, 2);
             w.putBits(0x42, 8);  // bound 1: one bit
             w.putBounded(1, 1);
             w.putBit(1);  // descending
             w.putBit(0);
         }},
        {"two equal bytes",
         {0x41, 0x41},
         [](BitWriter& w) {
             w.putBits(0, 32);
             w.putBits(2, 32);
             w.putBits(0x41, 8);
             w.putBounded(2, 2);
             w.putBit(0);
         }},
        {"one value, odd length", Bytes(9, 0x33),
         [](BitWriter& w) {
             w.putBits(0, 32);
             w.putBits(8, 32);
             w.putBits(0x33, 8);
             w.putBounded(8, 8);  // no split codes, no pair orders
             w.putBit(1);
             w.putBits(0x33, 8);
         }},
        {"six bytes, last leaf empty", textOf("abbaab"),
         [](BitWriter& w) {
             w.putBits(0, 32);
             w.putBits(6, 32);
             w.putBits('a', 8);
             w.putBounded(3, 6);
             w.putBits('b', 8);
             w.putBounded(3, 3);
             // Root over 4 + 2 bytes: a has 2 on the left, of 1 to 3
             // possible; then b is forced.
             w.putBounded(1, 2);
             // Left node ab|ba: a 1 of 2, b forced. The right pair is not entered.
             w.putBounded(1, 2);
             w.putBit(0);  // ab
             w.putBit(1);  // ba
             w.putBit(0);  // ab
             w.putBit(0);
         }},
    };
    for (const SmallCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* file = std::tmpfile();
        {
            test::FileOutputStream out(file);
            BitWriter bits(false, nullptr, &out);
            c.expected(bits);
            bits.finishBits();
        }
        Bytes expected = readWholeFile(file);
        std::fclose(file);
        EncodingSession<BlockEncoder> session(0);
        session.encode(c.block);
        EXPECT_EQ(session.finish(), expected);

        Bytes coded = encodeWithSentinels(0, {c.block});
        DecodingSession reader(0, coded);
        Bytes block;
        ASSERT_TRUE(reader.decode(block, static_cast<uint32_t>(c.block.size())));
        EXPECT_EQ(block, c.block);
        EXPECT_EQ(reader.channel().getBits(8), SENTINEL);
    }
}

TEST(CodedBlock, PairOrderContexts) {
    struct Case {
        const char* name;
        Bytes data;
        uint32_t position;
        uint32_t expected;
    };
    // lo = 'a', hi = 'b' throughout; the pair at `position` is a b.
    const Case cases[] = {
        {"first and last pair", textOf("ab"), 0, 0x00},
        {"previous a a", textOf("aaab"), 2, 0xC0},
        {"previous b a", textOf("baab"), 2, 0x60},
        {"previous a b", textOf("abab"), 2, 0x90},
        {"previous c c", textOf("ccab"), 2, 0x00},
        {"next a a", textOf("abaa"), 0, 0x0C},
        {"next b b", textOf("abbb"), 0, 0x03},
        {"next a b", textOf("abab"), 0, 0x0A},
        {"next b a", textOf("abba"), 0, 0x0A},
        {"next a c", textOf("abac"), 0, 0x08},
        {"next c b", textOf("abcb"), 0, 0x02},
        {"both sides", textOf("baabbb"), 2, 0x63},
        {"no next pair past the even part", textOf("aaabaa"), 2, 0xC0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t length = static_cast<uint32_t>(c.data.size());
        if (std::string(c.name) == "no next pair past the even part") length = 4;
        EXPECT_EQ(PairOrderModel::context(c.data.data(), c.position, length, 'a', 'b'), c.expected);
    }
}

TEST(CodedBlock, ShareMappingCoversEveryShareOnce) {
    // Each share 0..open maps to one outcome and distance and back; the
    // distances stay within the bisection's range.
    for (uint32_t open = 1; open <= 40; ++open) {
        SCOPED_TRACE(open);
        for (uint32_t share = 0; share <= open; ++share) {
            uint32_t outcome = shareOutcome(share, open);
            if (outcome == SplitModel::EVEN) {
                EXPECT_EQ(open % 2, 0u);
                EXPECT_EQ(share * 2, open);
                continue;
            }
            uint32_t distance = shareDistance(share, open);
            EXPECT_LE(distance, bisectionMax(open));
            EXPECT_EQ(shareFromDistance(outcome, distance, open), share);
        }
    }
    // The listed examples: open 4 left-heavy d = 0, 1 give 3, 4; right-heavy 1, 0.
    EXPECT_EQ(shareFromDistance(SplitModel::LEFT_HEAVY, 0, 4), 3u);
    EXPECT_EQ(shareFromDistance(SplitModel::LEFT_HEAVY, 1, 4), 4u);
    EXPECT_EQ(shareFromDistance(SplitModel::RIGHT_HEAVY, 0, 4), 1u);
    EXPECT_EQ(shareFromDistance(SplitModel::RIGHT_HEAVY, 1, 4), 0u);
    EXPECT_EQ(shareFromDistance(SplitModel::LEFT_HEAVY, 2, 5), 5u);
    EXPECT_EQ(shareFromDistance(SplitModel::RIGHT_HEAVY, 2, 5), 0u);
}

TEST(CodedBlock, CountOrderIsByCountThenSymbol) {
    // Lists of every length up to 70 and some longer ones (across the
    // cut-overs between the sorting network, ranking, counting into buckets
    // and the radix sort), with few distinct counts so that ties are common,
    // counts on both sides of the last bucket's start (32), or counts of up
    // to 2^30 (which take every radix pass and keep ranking out); and crafted
    // lists of small counts with k of them large (the last bucket, ranked
    // when it holds at most 64), against a stable sort by count.
    std::mt19937 rng(11);
    std::vector<std::vector<uint32_t>> lists;
    std::vector<uint32_t> lengths;
    for (uint32_t entries = 2; entries <= 70; ++entries) lengths.push_back(entries);
    for (uint32_t entries : {100u, 129u, 200u, 255u, 256u}) lengths.push_back(entries);
    const uint32_t spreads[] = {1, 4, 40, 1000, 1u << 30};
    for (uint32_t entries : lengths) {
        for (int round = 0; round < 200; ++round) {
            const uint32_t spread = 1 + rng() % spreads[round % 5];
            std::vector<uint32_t> counts(entries);
            for (uint32_t& count : counts) count = uint32_t(1 + rng() % spread);
            lists.push_back(counts);
        }
    }
    const uint32_t largeCounts[] = {32, 33, 1000, (1u << 23) - 1, 1u << 23};
    for (uint32_t entries : {9u, 64u, 100u, 256u}) {
        for (uint32_t large : {0u, 1u, 2u, 63u, 64u, 65u, 200u}) {
            if (large > entries) continue;
            for (uint32_t top : largeCounts) {
                std::vector<uint32_t> counts(entries);
                for (uint32_t& count : counts) count = 1 + rng() % 31;  // 1 to 31
                std::vector<uint32_t> positions(entries);
                for (uint32_t e = 0; e < entries; ++e) positions[e] = e;
                std::shuffle(positions.begin(), positions.end(), rng);
                for (uint32_t k = 0; k < large; ++k) counts[positions[k]] = top - rng() % 2;  // ties
                lists.push_back(counts);
            }
        }
    }
    for (const std::vector<uint32_t>& counts : lists) {
        const uint32_t entries = uint32_t(counts.size());
        SymbolCount list[256];
        for (uint32_t e = 0; e < entries; ++e) list[e] = SymbolCount{counts[e], uint8_t(e)};
        std::vector<uint8_t> expected(entries);
        for (uint32_t e = 0; e < entries; ++e) expected[e] = uint8_t(e);
        std::stable_sort(expected.begin(), expected.end(),
                         [&](uint8_t a, uint8_t b) { return list[a].count < list[b].count; });
        uint8_t order[256];
        countOrder(list, entries, order);
        ASSERT_EQ(std::vector<uint8_t>(order, order + entries), expected) << entries << " entries";
    }
}

TEST(CodedBlock, TreeShapes) {
    struct Case {
        uint32_t n, chunkSize, leafCount;
    };
    const Case cases[] = {{0, 1, 1},
                          {2, 2, 1},
                          {6, 2, 4},
                          {8, 2, 4},
                          {1024, 2, 512},
                          {1026, 4, 512},
                          {8388608, 16384, 512},
                          {16384, 32, 512},
                          {32, 2, 16},
                          {0x7FFFFFFE, 4194304, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        TreeShape shape = treeShape(c.n);
        EXPECT_EQ(shape.chunkSize, c.chunkSize);
        EXPECT_EQ(shape.leafCount, c.leafCount);
    }
}

TEST(CodedBlock, ModelsCarryOverButPairOrdersStartAfresh) {
    // In range mode a repeated block codes differently the second time (the
    // split models have adapted), and both copies decode in order.
    std::mt19937 rng(7);
    Bytes block = transformLikeBytes(rng, 4000);
    EncodingSession<BlockEncoder> once(FLAG_RANGE_CODER);
    once.encode(block);
    Bytes single = once.finish();
    Bytes twice = encodeWithSentinels(FLAG_RANGE_CODER, {block, block});
    EXPECT_LT(twice.size(), 2 * single.size() - 16);
    DecodingSession reader(FLAG_RANGE_CODER, twice);
    for (int copy = 0; copy < 2; ++copy) {
        Bytes decoded;
        ASSERT_TRUE(reader.decode(decoded, 4000));
        EXPECT_EQ(decoded, block);
        EXPECT_EQ(reader.channel().getBits(8), SENTINEL);
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
