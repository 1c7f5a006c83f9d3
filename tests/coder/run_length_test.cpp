// The run-length stage: which runs are shortened to what, the run bits and
// how they are framed in groups and a tail, and their expansion back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "file_streams.h"
#include "coder_test_util.h"

namespace vesk {
namespace test {
namespace {

// Reads the raw bits of a coded stream, most significant bit of each byte first.
class RawBits {
public:
    explicit RawBits(const Bytes& bytes) : bytes(bytes) {}
    uint32_t bit() {
        uint32_t b = position / 8 < bytes.size() ? (bytes[position / 8] >> (7 - position % 8)) & 1 : 0;
        ++position;
        return b;
    }
    uint32_t field(uint32_t count) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < count; ++i) value |= bit() << i;
        return value;
    }
    size_t bitsLeft() const { return bytes.size() * 8 > position ? bytes.size() * 8 - position : 0; }

private:
    const Bytes& bytes;
    size_t position = 0;
};

// One block coded in raw mode with FLAG_RLE, taken apart: its run-bit groups,
// its tail and the shortened block that the rest of it codes.
struct RunLengthSection {
    std::vector<Bytes> groups;
    Bytes tail;
    Bytes shortened;
};

RunLengthSection codeAndTakeApart(const Bytes& block) {
    EncodingSession<BlockEncoder> session(FLAG_RLE);
    session.encode(block);
    Bytes coded = session.finish();

    RunLengthSection section;
    RawBits bits(coded);
    EXPECT_EQ(bits.field(32), FLAG_RLE);
    // The lengths come from the stream under test: a group or tail that
    // would run past the end of the stream fails at once.
    for (;;) {
        if (bits.bitsLeft() == 0) {
            ADD_FAILURE() << "the stream ends before the run-length tail";
            return section;
        }
        bool last = bits.bit() != 0;
        if (last && bits.bitsLeft() < 32) {
            ADD_FAILURE() << "the stream ends inside the tail's length";
            return section;
        }
        uint32_t size = last ? bits.field(32) : 65536;
        if (size > bits.bitsLeft() / 8) {
            ADD_FAILURE() << "a run-bit section of " << size << " bytes runs past the end of the stream";
            return section;
        }
        Bytes bytes;
        for (uint32_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(bits.field(8)));
        if (last) {
            section.tail = bytes;
            break;
        }
        section.groups.push_back(bytes);
    }
    // The rest is a plain coded block without its flags word: give it one and
    // decode it as such.
    std::FILE* file = std::tmpfile();
    {
        test::FileOutputStream out(file);
        BitWriter writer(false, nullptr, &out);
        writer.putBits(0, 32);
        while (bits.bitsLeft() > 0) writer.putBit(bits.bit());
        writer.finishBits();
    }
    Bytes plain = readWholeFile(file);
    std::fclose(file);
    DecodingSession reader(0, plain);
    EXPECT_TRUE(reader.decode(section.shortened, static_cast<uint32_t>(block.size())));
    return section;
}

Bytes runsOf(const std::vector<std::pair<char, size_t>>& runs) {
    Bytes block;
    for (auto& run : runs) block.insert(block.end(), run.second, static_cast<uint8_t>(run.first));
    return block;
}

TEST(RunLength, ShortenedRunsAndTheirBits) {
    struct Case {
        const char* name;
        Bytes block;
        Bytes shortened;
        Bytes tail;
    };
    const Case cases[] = {
        // Lengths 3..7 keep 3, 3, 4, 4, 5 bytes; their bits 0, 1, 0, 1, 0 are
        // met from the end of the block: 7, 6, 5, 4, 3 give 0 1 0 1 0.
        {"lengths 3 to 7",
         runsOf({{'a', 3}, {'b', 1}, {'c', 4}, {'d', 1}, {'e', 5}, {'f', 1}, {'g', 6}, {'h', 1}, {'i', 7}}),
         runsOf({{'a', 3}, {'b', 1}, {'c', 3}, {'d', 1}, {'e', 4}, {'f', 1}, {'g', 4}, {'h', 1}, {'i', 5}}),
         {0x50}},
        {"ten equal bytes", Bytes(10, 'q'), Bytes(6, 'q'), {0x80}},
        {"1000 equal bytes", Bytes(1000, 'z'), Bytes(501, 'z'), {0x80}},
        {"999 equal bytes", Bytes(999, 'z'), Bytes(501, 'z'), {0x00}},
        {"no runs of three", textOf("aabbaXcc"), textOf("aabbaXcc"), {}},
        {"one byte", textOf("x"), textOf("x"), {}},
        {"runs at both ends",
         runsOf({{'a', 4}, {'b', 2}, {'a', 8}}),
         runsOf({{'a', 3}, {'b', 2}, {'a', 5}}),
         {0xC0}},
        // Eight run bits fill one byte; the tail then has an empty second byte.
        {"eight runs",
         runsOf({{'a', 4}, {'b', 3}, {'a', 4}, {'b', 3}, {'a', 4}, {'b', 3}, {'a', 4}, {'b', 5}}),
         runsOf({{'a', 3}, {'b', 3}, {'a', 3}, {'b', 3}, {'a', 3}, {'b', 3}, {'a', 3}, {'b', 4}}),
         {0x55, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunLengthSection section = codeAndTakeApart(c.block);
        EXPECT_TRUE(section.groups.empty());
        EXPECT_EQ(section.tail, c.tail);
        EXPECT_EQ(section.shortened, c.shortened);

        for (uint32_t flags : {FLAG_RLE, FLAG_RLE | FLAG_RANGE_CODER}) {
            Bytes coded = encodeWithSentinels(flags, {c.block});
            DecodingSession reader(flags, coded);
            Bytes decoded;
            ASSERT_TRUE(reader.decode(decoded, static_cast<uint32_t>(c.block.size())));
            EXPECT_EQ(decoded, c.block);
            EXPECT_EQ(reader.channel().getBits(8), SENTINEL);
        }
    }
}

// `runCount` runs of 3 to 6 bytes of alternating values, and the run bits
// the stage must produce for them, in placement order.
struct ManyRuns {
    Bytes block;
    std::vector<uint32_t> runBits;
};

ManyRuns manyRuns(size_t runCount) {
    std::mt19937 rng(5);
    std::vector<size_t> lengths(runCount);
    for (size_t& l : lengths) l = 3 + rng() % 4;
    ManyRuns result;
    for (size_t r = 0; r < runCount; ++r)
        result.block.insert(result.block.end(), lengths[r], r % 2 ? 'b' : 'a');
    for (size_t r = runCount; r-- > 0;) result.runBits.push_back((lengths[r] - 3) & 1);
    return result;
}

Bytes packBits(const std::vector<uint32_t>& bits, size_t from, size_t count, size_t bytes) {
    Bytes packed(bytes, 0);
    for (size_t i = 0; i < count; ++i)
        if (bits[from + i]) packed[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return packed;
}

// Every run length from 1 to 40, each beside runs of other lengths and at
// every alignment to eight bytes, and runs of one value in another's
// run: the expansion finds each run's start and writes it whole.
TEST(RunLength, EveryRunLengthRoundTrips) {
    Bytes block;
    uint32_t value = 0;  // each run's value differs from its neighbours'
    for (size_t length = 1; length <= 40; ++length) {
        for (size_t before = 0; before < 9; ++before) {
            for (size_t k = 0; k < before; ++k) block.push_back(static_cast<uint8_t>(200 + k % 2));
            block.insert(block.end(), length, static_cast<uint8_t>(value++ % 190));
        }
    }
    block.insert(block.begin(), 13, static_cast<uint8_t>(250));  // a run at the block's start
    for (uint32_t flags : {FLAG_RLE, FLAG_RLE | FLAG_RANGE_CODER}) {
        Bytes coded = encodeWithSentinels(flags, {block});
        DecodingSession reader(flags, coded);
        Bytes decoded;
        ASSERT_TRUE(reader.decode(decoded, static_cast<uint32_t>(block.size())));
        EXPECT_EQ(decoded, block);
        EXPECT_EQ(reader.channel().getBits(8), SENTINEL);
    }
}

// Blocks where the expansion takes eight bytes at a time wherever none of
// them ends three equal bytes: runs of one and two bytes only, with one run
// of 3 to 5 bytes at every distance from the end, runs of two across every
// alignment, and short random blocks over two or three values (runs of
// every kind side by side), each expanded into exactly its own length.
TEST(RunLength, ShortRunsBesideLongOnesRoundTrip) {
    std::mt19937 rng(23);
    std::vector<Bytes> blocks;
    auto shortRuns = [&](size_t length) {
        Bytes block;
        uint8_t value = 0;
        while (block.size() < length) {
            block.insert(block.end(), std::min<size_t>(1 + rng() % 2, length - block.size()), value);
            value = static_cast<uint8_t>(value + 1 + rng() % 3);
        }
        return block;
    };
    for (size_t length : {0u, 1u, 2u, 9u, 10u, 11u, 17u, 64u, 1000u}) blocks.push_back(shortRuns(length));
    for (size_t run = 3; run <= 5; ++run) {
        for (size_t after = 0; after <= 20; ++after) {
            Bytes block = shortRuns(11 + after % 7);
            if (!block.empty() && block.back() == 77) block.back() = 78;
            block.insert(block.end(), run, static_cast<uint8_t>(77));
            Bytes tail = shortRuns(after);
            for (uint8_t& b : tail) b = static_cast<uint8_t>(b == 77 ? 79 : b);
            block.insert(block.end(), tail.begin(), tail.end());
            blocks.push_back(block);
        }
    }
    for (size_t offset = 0; offset < 12; ++offset) {
        Bytes block;
        for (size_t k = 0; k < offset; ++k) block.push_back(static_cast<uint8_t>(100 + k % 2));
        for (uint8_t value = 0; value < 12; ++value) block.insert(block.end(), 2, value);
        blocks.push_back(block);
    }
    for (size_t length = 1; length <= 120; ++length) {
        for (uint32_t values : {2u, 3u}) {
            Bytes block(length);
            for (uint8_t& b : block) b = static_cast<uint8_t>(rng() % values);
            blocks.push_back(block);
        }
    }
    for (uint32_t flags : {FLAG_RLE, FLAG_RLE | FLAG_RANGE_CODER | FLAG_MAX}) {
        for (const Bytes& block : blocks) {
            if (block.empty()) continue;
            Bytes coded = encodeWithSentinels(flags, {block});
            DecodingSession reader(flags, coded);
            Bytes decoded;
            ASSERT_TRUE(reader.decode(decoded, static_cast<uint32_t>(block.size())));
            ASSERT_EQ(decoded, block) << block.size() << " bytes, flags " << flags;
            EXPECT_EQ(reader.channel().getBits(8), SENTINEL);
        }
    }
}

TEST(RunLength, FullGroupThenTail) {
    // 524288 run bits fill one group exactly: the tail is then empty. One
    // run more starts a new buffer and gives a tail of one byte.
    for (size_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        ManyRuns runs = manyRuns(524288 + extra);
        RunLengthSection section = codeAndTakeApart(runs.block);
        ASSERT_EQ(section.groups.size(), 1u);
        EXPECT_TRUE(section.groups[0] == packBits(runs.runBits, 0, 524288, 65536));
        EXPECT_EQ(section.tail, packBits(runs.runBits, 524288, extra, extra));

        for (uint32_t flags : {FLAG_RLE, FLAG_RLE | FLAG_RANGE_CODER | FLAG_MAX}) {
            Bytes coded = encodeWithSentinels(flags, {runs.block, textOf("after")});
            DecodingSession reader(flags, coded);
            Bytes decoded;
            ASSERT_TRUE(reader.decode(decoded, static_cast<uint32_t>(runs.block.size())));
            EXPECT_TRUE(decoded == runs.block);
            EXPECT_EQ(reader.channel().getBits(8), SENTINEL);
            ASSERT_TRUE(reader.decode(decoded, 5));
            EXPECT_EQ(decoded, textOf("after"));
        }
    }
}

TEST(RunLength, ExpansionFillsTheCapacityExactly) {
    // A block whose expansion is exactly the capacity, one that leaves room,
    // and one that needs no move at all (no runs, full capacity).
    Bytes block = runsOf({{'m', 9}, {'n', 1}, {'m', 2}, {'o', 30}});
    for (uint32_t capacity : {42u, 43u, 1000u}) {
        SCOPED_TRACE(capacity);
        Bytes coded = encodeWithSentinels(FLAG_RLE, {block, textOf("abcabc")});
        DecodingSession reader(FLAG_RLE, coded);
        Bytes decoded;
        ASSERT_TRUE(reader.decode(decoded, capacity));
        EXPECT_EQ(decoded, block);
        ASSERT_EQ(reader.channel().getBits(8), SENTINEL);
        ASSERT_TRUE(reader.decode(decoded, 6));
        EXPECT_EQ(decoded, textOf("abcabc"));
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
