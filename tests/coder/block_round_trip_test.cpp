// Whole blocks in every flags word: the encoder agrees bit for bit with the
// plain reference of the format, and the decoder restores every block of a
// stream, in order, with exactly its bits read.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "coder_test_util.h"
#include "reference_encoder.h"

namespace vesk {
namespace test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t LARGE = 300000;
constexpr size_t LARGE_REFERENCE = 150000;
#else
constexpr size_t LARGE = 2u << 20;
constexpr size_t LARGE_REFERENCE = 1u << 20;
#endif

struct NamedBlock {
    std::string name;
    Bytes block;
};

// Random and structured blocks of the shapes that matter to the merge tree and
// the run-length stage.
std::vector<NamedBlock> sampleBlocks(size_t maxLength) {
    std::mt19937 rng(20240611);
    std::vector<NamedBlock> blocks;
    for (size_t length : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 17, 31, 33})
        blocks.push_back({"random " + std::to_string(length), randomBytes(rng, length)});
    for (size_t length : {2, 5, 6, 12, 100})
        blocks.push_back({"one value " + std::to_string(length), Bytes(length, 0x7E)});
    blocks.push_back({"two values", randomBytes(rng, 777, 2)});
    blocks.push_back({"skewed 4", randomBytes(rng, 4096, 4)});
    blocks.push_back({"random 256", randomBytes(rng, 5000)});
    blocks.push_back({"transform-like", transformLikeBytes(rng, 20000)});
    Bytes allValues;
    for (int v = 255; v >= 0; --v) allValues.push_back(static_cast<uint8_t>(v));
    blocks.push_back({"all values once", allValues});
    Bytes runs;
    for (uint32_t r = 1; r <= 40; ++r) runs.insert(runs.end(), r, static_cast<uint8_t>('A' + r % 3));
    blocks.push_back({"runs 1 to 40", runs});
    // Regions cut just past a power of two: inner nodes shorter than a leaf.
    for (size_t length : {1026, 1028, 1030, 2050, 4098, 65538})
        blocks.push_back({"past a power of two " + std::to_string(length), transformLikeBytes(rng, length)});
    Bytes longRun(3000, 'x');
    longRun[1500] = 'y';
    blocks.push_back({"long runs", longRun});
    blocks.push_back({"large transform-like", transformLikeBytes(rng, maxLength)});
    blocks.push_back({"large random 16", randomBytes(rng, maxLength / 2 + 1, 16)});
    return blocks;
}

std::vector<Bytes> justBlocks(const std::vector<NamedBlock>& named) {
    std::vector<Bytes> blocks;
    for (auto& n : named) blocks.push_back(n.block);
    return blocks;
}

TEST(BlockRoundTrip, EncoderMatchesReferenceBitForBit) {
    // The whole sample goes into one stream, so the models carry from block
    // to block as in a file.
    std::vector<NamedBlock> blocks = sampleBlocks(120000);
    for (uint32_t flags : allFlagWords()) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        EncodingSession<BlockEncoder> production(flags);
        EncodingSession<ReferenceEncoder> reference(flags);
        for (auto& b : blocks) {
            production.channel().putBits(12345, 32);  // a primary index
            reference.channel().putBits(12345, 32);
            production.encode(b.block);
            reference.encode(b.block);
        }
        Bytes produced = production.finish(), expected = reference.finish();
        ASSERT_EQ(produced.size(), expected.size());
        EXPECT_TRUE(produced == expected);
    }
}

// Pieces run backwards on the calling thread, or on threads of their own
// side by side: the order and the threads must not matter. The backwards
// runner has helpers free only every other time it is asked, so that some
// parts of a block are done in pieces and others whole.
PieceRunner backwardsRunner() {
    auto asked = std::make_shared<unsigned>(0);
    return PieceRunner{4,
                       [](size_t count, const std::function<void(size_t)>& body) {
                           for (size_t i = count; i-- > 0;) body(i);
                       },
                       [asked] { return (++*asked & 1) != 0; }};
}

PieceRunner threadedRunner() {
    return PieceRunner{3, [](size_t count, const std::function<void(size_t)>& body) {
                           std::vector<std::thread> threads;
                           for (unsigned t = 0; t < 3; ++t)
                               threads.emplace_back([&body, count, t] {
                                   for (size_t i = t; i < count; i += 3) body(i);
                               });
                           for (std::thread& thread : threads) thread.join();
                       },
                       nullptr};
}

TEST(BlockRoundTrip, CodedInPiecesMatchesCodedWhole) {
    // Raw modes code the root tree's leaf regions apart and put them in the
    // walk; range-coder modes walk them apart onto decision tapes, which the
    // walk codes with the models (the recency bits of a region's first nodes
    // of each size class coming from the regions before it). Blocks cut
    // past a leaf (where a node of the region's end stands for its first
    // leaf), odd lengths, runs and large blocks.
    std::vector<NamedBlock> blocks = sampleBlocks(120000);
    std::mt19937 rng(9);
    for (size_t length : {LARGE + 17, LARGE / 2 + 3 * 4096 + 1, size_t(1) << 18})
        blocks.push_back({"large " + std::to_string(length), transformLikeBytes(rng, length)});
    for (uint32_t flags : allFlagWords()) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        EncodingSession<BlockEncoder> whole(flags), backwards(flags), threaded(flags);
        const PieceRunner backwardsPieces = backwardsRunner(), threadedPieces = threadedRunner();
        for (auto& b : blocks) {
            whole.encode(b.block);
            backwards.encode(b.block, backwardsPieces);
            threaded.encode(b.block, threadedPieces);
        }
        const Bytes expected = whole.finish();
        EXPECT_TRUE(backwards.finish() == expected);
        EXPECT_TRUE(threaded.finish() == expected);
    }
}

TEST(BlockRoundTrip, RunsShortenedAheadMatchRunsShortenedInTheCoder) {
    // The run-length stage done ahead (on the thread that sorted the block)
    // sends the same section: blocks without runs, with runs at both ends,
    // and one whose run bits fill a group and go on into the tail.
    std::vector<NamedBlock> blocks = sampleBlocks(20000);
    Bytes threes;
    for (uint32_t i = 0; i < RUN_BITS_PER_GROUP + 100; ++i)  // one run bit per run
        threes.insert(threes.end(), 3 + (i % 3 == 0), static_cast<uint8_t>(i & 1 ? 'a' : 'b'));
    blocks.push_back({"a group of run bits and a tail", threes});
    const PieceRunner pieces = threadedRunner();
    for (uint32_t flags : allFlagWords()) {
        if (!(flags & FLAG_RLE)) continue;
        SCOPED_TRACE("flags " + std::to_string(flags));
        EncodingSession<BlockEncoder> whole(flags), ahead(flags), aheadInPieces(flags);
        for (auto& b : blocks) {
            whole.encode(b.block);
            ahead.encodeWithRunsAhead(b.block, nullptr);
            aheadInPieces.encodeWithRunsAhead(b.block, &pieces);
        }
        const Bytes expected = whole.finish();
        EXPECT_TRUE(ahead.finish() == expected);
        EXPECT_TRUE(aheadInPieces.finish() == expected);
    }
}

TEST(BlockRoundTrip, BlocksCodedFromTapesMatchCodedWhole) {
    // Range-coder modes: blocks recorded apart (by an encoder that codes
    // nothing, as a worker thread does) and coded from their tapes, every
    // other one, amid blocks coded whole: the models and the recency state
    // must carry across both kinds. Tiny, odd, single-valued and large
    // blocks.
    std::vector<NamedBlock> blocks = sampleBlocks(60000);
    std::mt19937 rng(12);
    blocks.push_back({"one byte", Bytes{7}});
    blocks.push_back({"large", transformLikeBytes(rng, LARGE / 2 + 5)});
    for (uint32_t flags : allFlagWords()) {
        if (!(flags & FLAG_RANGE_CODER)) continue;
        SCOPED_TRACE("flags " + std::to_string(flags));
        EncodingSession<BlockEncoder> whole(flags), taped(flags);
        std::unique_ptr<BlockEncoder> recorder(new BlockEncoder(flags, nullptr, nullptr));
        for (size_t round = 0; round < 2; ++round) {
            for (size_t i = 0; i < blocks.size(); ++i) {
                whole.encode(blocks[i].block);
                if ((i + round) % 2 == 0)
                    taped.encodeTaped(blocks[i].block, *recorder, flags);
                else
                    taped.encode(blocks[i].block);
            }
        }
        const Bytes expected = whole.finish();
        EXPECT_TRUE(taped.finish() == expected);
    }
}

TEST(BlockRoundTrip, LargeBlocksMatchReference) {
    // Root leaves of hundreds of bytes and more, halved further below them.
    std::mt19937 rng(4);
    std::vector<Bytes> blocks = {transformLikeBytes(rng, LARGE_REFERENCE),
                                 randomBytes(rng, LARGE_REFERENCE / 3 + 2, 3)};
    for (uint32_t flags : {0u, FLAG_RANGE_CODER | FLAG_RLE | FLAG_MAX}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        EncodingSession<BlockEncoder> production(flags);
        EncodingSession<ReferenceEncoder> reference(flags);
        for (const Bytes& b : blocks) {
            production.encode(b);
            reference.encode(b);
        }
        EXPECT_TRUE(production.finish() == reference.finish());
    }
}

TEST(BlockRoundTrip, EachSampleAloneMatchesReference) {
    // Block by block, so a mismatch names its block.
    std::vector<NamedBlock> blocks = sampleBlocks(20000);
    for (uint32_t flags : allFlagWords()) {
        for (auto& b : blocks) {
            SCOPED_TRACE("flags " + std::to_string(flags) + ", " + b.name);
            EncodingSession<BlockEncoder> production(flags);
            EncodingSession<ReferenceEncoder> reference(flags);
            production.encode(b.block);
            reference.encode(b.block);
            ASSERT_EQ(production.finish(), reference.finish());
        }
    }
}

void expectStreamDecodes(uint32_t flags, const std::vector<Bytes>& blocks, uint32_t extraRoom) {
    Bytes coded = encodeWithSentinels(flags, blocks);
    DecodingSession reader(flags, coded);
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i) + " of length " + std::to_string(blocks[i].size()));
        Bytes decoded;
        ASSERT_TRUE(reader.decode(decoded, static_cast<uint32_t>(blocks[i].size()) + extraRoom));
        ASSERT_EQ(decoded.size(), blocks[i].size());
        ASSERT_TRUE(decoded == blocks[i]);
        ASSERT_EQ(reader.channel().getBits(8), SENTINEL);
    }
}

TEST(BlockRoundTrip, StreamsDecodeInEveryFlagsWord) {
    std::vector<Bytes> blocks = justBlocks(sampleBlocks(LARGE));
    for (uint32_t flags : allFlagWords()) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        expectStreamDecodes(flags, blocks, 0);
    }
}

TEST(BlockRoundTrip, LargerCapacityThanTheBlock) {
    std::vector<Bytes> blocks = justBlocks(sampleBlocks(30000));
    for (uint32_t flags : allFlagWords()) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        expectStreamDecodes(flags, blocks, 1);
        expectStreamDecodes(flags, blocks, 100000);
    }
}

TEST(BlockRoundTrip, ManyRandomBlocks) {
    // Many short blocks of random length and alphabet, in one stream each.
    std::mt19937 rng(99);
#if defined(__SANITIZE_ADDRESS__)
    const int count = 60;
#else
    const int count = 300;
#endif
    std::vector<Bytes> blocks;
    for (int i = 0; i < count; ++i) {
        size_t length = 1 + rng() % (i % 10 == 0 ? 3000 : 64);
        uint32_t alphabet = 1 + rng() % (i % 3 == 0 ? 256 : 6);
        blocks.push_back(i % 4 == 0 ? transformLikeBytes(rng, length) : randomBytes(rng, length, alphabet));
    }
    for (uint32_t flags : allFlagWords()) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        expectStreamDecodes(flags, blocks, 0);
        EncodingSession<BlockEncoder> production(flags);
        EncodingSession<ReferenceEncoder> reference(flags);
        for (auto& b : blocks) {
            production.encode(b);
            reference.encode(b);
        }
        EXPECT_TRUE(production.finish() == reference.finish());
    }
}

TEST(BlockRoundTrip, MegabyteBlocksWithFewValues) {
    // Long blocks of one value, and of two values in long runs: single-value
    // regions cost nothing, and the run-length stage collapses them.
    Bytes one(1 << 20, 0x00);
    Bytes two(3 << 19, 'a');
    for (size_t i = 0; i < two.size(); i += 4096) two[i] = 'b';
    for (uint32_t flags : allFlagWords()) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        expectStreamDecodes(flags, {one, two, one}, 0);
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
