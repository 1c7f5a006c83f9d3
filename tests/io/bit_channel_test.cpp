// The bit channel: raw packing byte for byte, the doubling-mask code,
// uniform values in range mode, mixed sequences read back in both modes, and
// skipping.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "file_streams.h"
#include "io/bit_channel.h"
#include "io/byte_channel.h"
#include "io/stream.h"

namespace vesk {
namespace {

using Bytes = std::vector<uint8_t>;

// The bytes a channel in the given mode writes, finished.
Bytes written(bool rangeMode, const std::function<void(BitWriter&)>& write) {
    std::FILE* file = std::tmpfile();
    {
        test::FileOutputStream out(file);
        RangeEncoder range(&out);
        if (rangeMode) range.start();
        BitWriter bits(rangeMode, &range, &out);
        write(bits);
        bits.finishBits();
    }
    Bytes bytes = test::readWholeFile(file);
    std::fclose(file);
    return bytes;
}

// Reads bytes back through a channel in the given mode.
void readBack(bool rangeMode, const Bytes& bytes, const std::function<void(BitReader&)>& read) {
    std::FILE* file = std::tmpfile();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    {
        test::FileInputStream in(file);
        RangeDecoder range(&in);
        if (rangeMode) range.start();
        BitReader bits(rangeMode, &range, &in);
        read(bits);
    }
    std::fclose(file);
}

TEST(BitChannel, RawPackingBytes) {
    struct Case {
        const char* name;
        std::function<void(BitWriter&)> write;
        Bytes expected;
    };
    const Case cases[] = {
        {"32-bit field 1", [](BitWriter& w) { w.putBits(1, 32); }, {0x80, 0x00, 0x00, 0x00}},
        {"8-bit field 0x01", [](BitWriter& w) { w.putBits(0x01, 8); }, {0x80}},
        {"8-bit field 0xF0", [](BitWriter& w) { w.putBits(0xF0, 8); }, {0x0F}},
        {"three bits padded", [](BitWriter& w) { w.putBit(1), w.putBit(0), w.putBit(1); }, {0xA0}},
        {"sixteen bits, no padding byte", [](BitWriter& w) { w.putBits(0xFFFF, 16); }, {0xFF, 0xFF}},
        {"nothing", [](BitWriter&) {}, {}},
        {"field across a byte boundary", [](BitWriter& w) { w.putBit(1), w.putBits(0x3, 8); }, {0xE0, 0x00}},
        {"bounded by 0 writes nothing", [](BitWriter& w) { w.putBounded(0, 0), w.putBit(1); }, {0x80}},
        {"bounded by 1 writes one bit", [](BitWriter& w) { w.putBounded(1, 1); }, {0x80}},
        {"7 bounded by 7 is three 1 bits", [](BitWriter& w) { w.putBounded(7, 7); }, {0xE0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(false, c.write), c.expected);
    }
}

TEST(BitChannel, BoundedCodeForBoundFive) {
    // value -> the bits sent, in order
    const std::vector<std::pair<uint32_t, std::string>> cases = {{3, "11"},  {2, "01"},  {4, "001"},
                                                                 {1, "100"}, {0, "000"}, {5, "101"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.first);
        Bytes bytes = written(false, [&](BitWriter& w) {
            w.putBounded(c.first, 5);
            w.putBit(1);  // a marker right after the code
        });
        std::string expected = c.second + "1";
        Bytes packed(1, 0);
        for (size_t i = 0; i < expected.size(); ++i)
            if (expected[i] == '1') packed[0] |= static_cast<uint8_t>(0x80 >> i);
        EXPECT_EQ(bytes, packed);
        readBack(false, bytes, [&](BitReader& r) {
            EXPECT_EQ(r.getBounded(5), c.first);
            EXPECT_EQ(r.getBit(), 1u);
        });
    }
}

TEST(BitChannel, BoundedValuesRoundTripAndStopOnTime) {
    // Every value of small bounds and random values of large ones, each
    // followed by a marker bit so that an over- or under-read shows.
    std::vector<std::pair<uint32_t, uint32_t>> values;  // (value, bound)
    for (uint32_t bound = 0; bound <= 70; ++bound)
        for (uint32_t v = 0; v <= bound; ++v) values.push_back({v, bound});
    std::mt19937 rng(3);
    for (int i = 0; i < 3000; ++i) {
        uint32_t bound = rng() >> (rng() % 32);
        if (bound >= 0x80000000u) bound >>= 1;
        values.push_back({bound ? rng() % (bound + 1) : 0, bound});
        values.push_back({bound, bound});
    }
    Bytes bytes = written(false, [&](BitWriter& w) {
        for (size_t i = 0; i < values.size(); ++i) {
            w.putBounded(values[i].first, values[i].second);
            w.putBit(i & 1);
        }
    });
    readBack(false, bytes, [&](BitReader& r) {
        for (size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(r.getBounded(values[i].second), values[i].first) << "bound " << values[i].second;
            ASSERT_EQ(r.getBit(), i & 1);
        }
    });
}

TEST(BitChannel, BoundedReadWithHugeBoundEnds) {
    // A bound of 2^31 or more occurs only in damaged input; the read must end
    // after at most 32 bits.
    Bytes ones(8, 0xFF);
    readBack(false, ones, [&](BitReader& r) {
        EXPECT_EQ(r.getBounded(0xFFFFFFFFu), 0xFFFFFFFFu);
        EXPECT_EQ(r.getBits(32), 0xFFFFFFFFu);  // exactly 32 bits were taken
    });
}

TEST(BitChannel, UniformValueIsOneSymbolUpToItsLimit) {
    struct Case {
        uint32_t value, bound;
        std::function<void(BitWriter&)> same;
    };
    const Case cases[] = {
        {0x12345, 0x100000, [](BitWriter& w) { w.coder().encode(1, 0x12345, 0x100001); }},
        {0x100000, 0x100000, [](BitWriter& w) { w.coder().encode(1, 0x100000, 0x100001); }},
        {0x100001, 0x100001, [](BitWriter& w) { w.putBits(0x100001, 32); }},
        {7, 0x100001, [](BitWriter& w) { w.putBits(7, 32); }},
        {3, 3, [](BitWriter& w) { w.coder().encode(1, 3, 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        Bytes bytes = written(true, [&](BitWriter& w) { w.putUniform(c.value, c.bound); });
        EXPECT_EQ(bytes, written(true, c.same));
        readBack(true, bytes, [&](BitReader& r) { EXPECT_EQ(r.getUniform(c.bound), c.value); });
    }
}

// A random mix of every operation, written and read back in both modes.
TEST(BitChannel, MixedSequencesRoundTrip) {
    enum Kind { BIT, BITS8, BITS32, BOUNDED, UNIFORM };
    struct Op {
        Kind kind;
        uint32_t value, bound;
    };
    std::mt19937 rng(8);
    for (bool rangeMode : {false, true}) {
        SCOPED_TRACE(rangeMode ? "range" : "raw");
        std::vector<Op> ops;
        for (int i = 0; i < 20000; ++i) {
            Kind kind = static_cast<Kind>(rng() % (rangeMode ? 5 : 4));
            uint32_t bound = rng() >> (rng() % 32);
            if (kind == BOUNDED && bound >= 0x80000000u) bound >>= 1;
            uint32_t value = kind == BIT      ? rng() & 1
                             : kind == BITS8  ? rng() & 0xFF
                             : kind == BITS32 ? rng()
                                              : rng() % (uint64_t(bound) + 1);
            ops.push_back({kind, value, bound});
        }
        Bytes bytes = written(rangeMode, [&](BitWriter& w) {
            for (const Op& op : ops) {
                switch (op.kind) {
                    case BIT: w.putBit(op.value); break;
                    case BITS8: w.putBits(op.value, 8); break;
                    case BITS32: w.putBits(op.value, 32); break;
                    case BOUNDED: w.putBounded(op.value, op.bound); break;
                    case UNIFORM: w.putUniform(op.value, op.bound); break;
                }
            }
        });
        readBack(rangeMode, bytes, [&](BitReader& r) {
            for (size_t i = 0; i < ops.size(); ++i) {
                const Op& op = ops[i];
                uint32_t got = 0;
                switch (op.kind) {
                    case BIT: got = r.getBit(); break;
                    case BITS8: got = r.getBits(8); break;
                    case BITS32: got = r.getBits(32); break;
                    case BOUNDED: got = r.getBounded(op.bound); break;
                    case UNIFORM: got = r.getUniform(op.bound); break;
                }
                ASSERT_EQ(got, op.value) << "operation " << i;
            }
        });
    }
}

TEST(BitChannel, ReadAheadCoversTheBytesPastTheEnd) {
    // The reader takes bytes before their bits are needed; readAhead says how
    // many of them are unused, so that a complete stream never has more bytes
    // past the end of the file than that, and a truncated one does.
    Bytes bytes = written(false, [](BitWriter& w) { w.putBits(0xBEEF, 16); });
    ASSERT_EQ(bytes.size(), 2u);
    std::FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    {
        test::FileInputStream in(file);
        BitReader reader(false, nullptr, &in);
        EXPECT_EQ(reader.getBits(8), 0xEFu);
        EXPECT_LE(in.bytesPastEnd(), reader.readAhead());
        EXPECT_EQ(reader.getBits(8), 0xBEu);  // ends exactly on the last byte
        EXPECT_LE(in.bytesPastEnd(), reader.readAhead());
        reader.getBit();  // one bit more than the data holds
        EXPECT_GT(in.bytesPastEnd(), reader.readAhead());
    }
    std::fclose(file);
}

TEST(BitChannel, SkippedBitsLeaveTheReaderWhereReadingThemWould) {
    // Skipping passes whole bytes over in the stream; its reader must end
    // exactly as one that read every bit: the same next bits, position and
    // end-of-data state, across stream loads (a 64-byte buffer here) and
    // past the end of the data.
    std::mt19937 random(7);
    Bytes bytes(300);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    const uint64_t total = 8ull * bytes.size();
    for (uint32_t lead : {0u, 3u, 8u, 29u}) {
        for (uint64_t skip :
             std::vector<uint64_t>{0, 1, 7, 8, 9, 31, 32, 33, 39, 40, 511, 512, 513, 1000, total - 29 - lead,
                                   total - lead, total - lead + 5, total + 100}) {
            SCOPED_TRACE("lead " + std::to_string(lead) + ", skip " + std::to_string(skip));
            MemorySource skippedSource(bytes.data(), bytes.size()), readSource(bytes.data(), bytes.size());
            InputStream skippedIn(&skippedSource, 64), readIn(&readSource, 64);
            BitReader skipped(false, nullptr, &skippedIn), read(false, nullptr, &readIn);
            EXPECT_EQ(skipped.getBits(lead), read.getBits(lead));
            skipped.skipBits(skip);
            for (uint64_t left = skip; left != 0;) {
                const uint32_t count = left < 32 ? static_cast<uint32_t>(left) : 32;
                read.getBits(count);
                left -= count;
            }
            EXPECT_EQ(8 * skippedIn.handedOut() - skipped.heldBitCount(),
                      8 * readIn.handedOut() - read.heldBitCount());
            EXPECT_EQ(skipped.ranPastEnd(), read.ranPastEnd());
            EXPECT_EQ(skipped.getBits(32), read.getBits(32));
            EXPECT_EQ(skipped.ranPastEnd(), read.ranPastEnd());
        }
    }
}

}  // namespace
}  // namespace vesk
