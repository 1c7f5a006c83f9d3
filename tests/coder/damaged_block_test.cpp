// Damaged coded blocks: each limit of the format, broken by a block crafted
// value by value, makes decodeBlock return false; randomly damaged and
// truncated streams either decode or return false, and never stray outside
// the buffer (the buffers here are exactly `capacity` bytes, so the address
// sanitizer sees any stray write).
//
// Three limits need no check of their own: a child list cannot exceed 256
// entries or the room of its side, nor can the tree write more bytes than
// its region, because child lists are built only from their parent's entries
// with shares inside the range the room allows. The random damage below
// exercises that.
#include <algorithm>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "file_streams.h"
#include "coder_test_util.h"

namespace vesk {
namespace test {
namespace {

// A stream written value by value in the mode of streamFlags.
Bytes craft(uint32_t streamFlags, const std::function<void(BitWriter&)>& write) {
    std::FILE* file = std::tmpfile();
    {
        test::FileOutputStream out(file);
        RangeEncoder range(&out);
        bool rangeMode = (streamFlags & FLAG_RANGE_CODER) != 0;
        if (rangeMode) range.start();
        BitWriter bits(rangeMode, &range, &out);
        write(bits);
        bits.finishBits();
    }
    Bytes bytes = readWholeFile(file);
    std::fclose(file);
    return bytes;
}

// The block "aaaa" after a run-length section (the caller's), raw mode.
void plainBlockOfFourA(BitWriter& w) {
    w.putBits(4, 32);
    w.putBits('a', 8);
    w.putBounded(4, 4);
    w.putBit(0);
}

struct DamageCase {
    const char* name;
    uint32_t flags;
    uint32_t capacity;
    std::function<void(BitWriter&)> write;
    bool accepted;  // a control case that stays within the limits
};

TEST(DamagedBlock, EachLimitIsRefused) {
    const DamageCase cases[] = {
        {"flags word differs", 0, 100, [](BitWriter& w) { w.putBits(FLAG_RLE, 32); }, false},
        {"flags word differs in range mode", FLAG_RANGE_CODER, 100,
         [](BitWriter& w) { w.putBits(FLAG_RANGE_CODER | FLAG_MAX, 32); }, false},
        {"even length of 2^31 above the capacity", 0, 100,
         [](BitWriter& w) {
             w.putBits(0, 32);
             w.putBits(0x80000000u, 32);
         },
         false},
        {"even length just above the capacity", 0, 100,
         [](BitWriter& w) {
             w.putBits(0, 32);
             w.putBits(102, 32);  // and a table that would fill it
             w.putBits('a', 8);
             w.putBounded(102, 102);
             w.putBit(0);
         },
         false},
        {"even length equal to the capacity", 0, 100,
         [](BitWriter& w) {
             w.putBits(0, 32);
             w.putBits(100, 32);
             w.putBits('a', 8);
             w.putBounded(100, 100);
             w.putBit(0);
         },
         true},
        {"odd even length", 0, 100,
         [](BitWriter& w) {
             w.putBits(0, 32);
             w.putBits(7, 32);
             w.putBits('a', 8);
             w.putBounded(7, 7);
             w.putBit(0);
         },
         false},
        {"symbol count 0", 0, 100,
         [](BitWriter& w) {
             w.putBits(0, 32);
             w.putBits(4, 32);
             w.putBits('a', 8);
             w.putBounded(0, 4);
             w.putBits('b', 8);  // the rest of a table that adds up
             w.putBounded(4, 4);
             w.putBit(0);
         },
         false},
        {"symbol count 0 in range mode", FLAG_RANGE_CODER, 100,
         [](BitWriter& w) {
             w.putBits(FLAG_RANGE_CODER, 32);
             w.putBits(4, 32);
             w.putBits('a', 8);
             w.putUniform(0, 4);
             w.putBits('b', 8);
             w.putUniform(4, 4);
             w.putBit(0);
         },
         false},
        {"symbol count above what remains (32-bit uniform)", FLAG_RANGE_CODER, 0x200100,
         [](BitWriter& w) {
             w.putBits(FLAG_RANGE_CODER, 32);
             w.putBits(0x200000, 32);
             w.putBits('a', 8);
             w.putUniform(0x200001, 0x200000);
             // A second count that makes the wrapped remainder 0 again.
             w.putBits('b', 8);
             w.putUniform(0xFFFFFFFFu, 0xFFFFFFFFu);
             w.putBit(0);
         },
         false},
        {"symbols descending", 0, 100,
         [](BitWriter& w) {
             w.putBits(0, 32);
             w.putBits(4, 32);
             w.putBits('b', 8);
             w.putBounded(2, 4);
             w.putBits('a', 8);
             w.putBounded(2, 2);
         },
         false},
        {"symbol repeated", 0, 100,
         [](BitWriter& w) {
             w.putBits(0, 32);
             w.putBits(4, 32);
             w.putBits('b', 8);
             w.putBounded(2, 4);
             w.putBits('b', 8);
             w.putBounded(2, 2);
         },
         false},
        {"257 symbol entries", 0, 258,
         [](BitWriter& w) {
             w.putBits(0, 32);
             w.putBits(258, 32);
             uint32_t remaining = 258;
             for (uint32_t s = 0; s < 256; ++s) {
                 w.putBits(s, 8);
                 w.putBounded(1, remaining--);
             }
             w.putBits(255, 8);
             w.putBounded(2, 2);
         },
         false},
        {"tail byte beyond the capacity", 0, 4,
         [](BitWriter& w) {
             w.putBits(0, 32);
             w.putBits(4, 32);
             w.putBits('a', 8);
             w.putBounded(4, 4);
             w.putBit(1);
             w.putBits('b', 8);
         },
         false},
        {"tail byte that just fits", 0, 5,
         [](BitWriter& w) {
             w.putBits(0, 32);
             w.putBits(4, 32);
             w.putBits('a', 8);
             w.putBounded(4, 4);
             w.putBit(1);
             w.putBits('b', 8);
         },
         true},
        {"run-bit tail of 65537 bytes", FLAG_RLE, 8 << 20,
         [](BitWriter& w) {
             w.putBits(FLAG_RLE, 32);
             w.putBit(1);
             w.putBits(65537, 32);
         },
         false},
        {"run-bit tail longer than the capacity can use", FLAG_RLE, 24,
         [](BitWriter& w) {
             w.putBits(FLAG_RLE, 32);
             w.putBit(1);
             w.putBits(3, 32);  // 24 bytes hold at most 8 runs: 2 bytes
         },
         false},
        {"run-bit group in a block too small for one", FLAG_RLE, 1000,
         [](BitWriter& w) {
             w.putBits(FLAG_RLE, 32);
             w.putBit(0);
         },
         false},
        {"second run-bit group where only one fits", FLAG_RLE, 3 * 524288 + 2,
         [](BitWriter& w) {
             w.putBits(FLAG_RLE, 32);
             w.putBit(0);
             for (int i = 0; i < 65536; ++i) w.putBits(0, 8);
             w.putBit(0);
         },
         false},
        {"groups without end past the end of the file", FLAG_RLE, 8 << 20,
         [](BitWriter& w) { w.putBits(FLAG_RLE, 32); },  // then only zero bits
         false},
        {"more runs than run bits", FLAG_RLE, 100,
         [](BitWriter& w) {
             w.putBits(FLAG_RLE, 32);
             w.putBit(1);
             w.putBits(0, 32);
             plainBlockOfFourA(w);
         },
         false},
        {"expansion beyond the capacity", FLAG_RLE, 5,
         [](BitWriter& w) {
             w.putBits(FLAG_RLE, 32);
             w.putBit(1);
             w.putBits(1, 32);
             w.putBits(0x80, 8);  // run bit 1: aaaa becomes six bytes
             plainBlockOfFourA(w);
         },
         false},
        {"expansion that just fits", FLAG_RLE, 6,
         [](BitWriter& w) {
             w.putBits(FLAG_RLE, 32);
             w.putBit(1);
             w.putBits(1, 32);
             w.putBits(0x80, 8);
             plainBlockOfFourA(w);
         },
         true},
        {"a valid group where one fits", FLAG_RLE, 3 * 524288,
         [](BitWriter& w) {
             w.putBits(FLAG_RLE, 32);
             w.putBit(0);
             for (int i = 0; i < 65536; ++i) w.putBits(0, 8);
             w.putBit(1);
             w.putBits(0, 32);
             w.putBits(0, 32);  // even length 0: the runs are missing, but
             w.putBit(0);       // unused run bits are not checked
         },
         true},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes coded = craft(c.flags, c.write);
        DecodingSession reader(c.flags, coded);
        Bytes block;
        EXPECT_EQ(reader.decode(block, c.capacity), c.accepted);
    }
}

// Valid streams for the random damage: a few blocks of different shapes.
std::vector<Bytes> damageSample() {
    std::mt19937 rng(31);
    return {transformLikeBytes(rng, 3000), randomBytes(rng, 700, 5), Bytes(500, 'k'), randomBytes(rng, 33),
            transformLikeBytes(rng, 9000)};
}

void decodeDamaged(uint32_t flags, const Bytes& coded, const std::vector<Bytes>& blocks, int& refused) {
    DecodingSession reader(flags, coded);
    for (const Bytes& original : blocks) {
        Bytes block;
        if (!reader.decode(block, static_cast<uint32_t>(original.size()))) {
            ++refused;
            return;
        }
        EXPECT_LE(block.size(), original.size());
        reader.channel().getBits(8);  // the sentinel, or whatever stands there
    }
}

TEST(DamagedBlock, RandomBitFlipsDecodeOrAreRefused) {
#if defined(__SANITIZE_ADDRESS__)
    const int rounds = 150;
#else
    const int rounds = 600;
#endif
    std::vector<Bytes> blocks = damageSample();
    std::mt19937 rng(77);
    for (uint32_t flags : allFlagWords()) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        Bytes valid = encodeWithSentinels(flags, blocks);
        int refused = 0;
        for (int round = 0; round < rounds; ++round) {
            Bytes damaged = valid;
            int flips = 1 + static_cast<int>(rng() % 3);
            for (int f = 0; f < flips; ++f) {
                // Damage early bits more often: that is where the structure is.
                size_t limit = rng() % 2 ? std::min<size_t>(damaged.size(), 64) : damaged.size();
                damaged[rng() % limit] ^= static_cast<uint8_t>(1u << (rng() % 8));
            }
            decodeDamaged(flags, damaged, blocks, refused);
        }
        EXPECT_GT(refused, 0);
    }
}

TEST(DamagedBlock, TruncatedStreamsDecodeOrAreRefused) {
    std::vector<Bytes> blocks = damageSample();
    std::mt19937 rng(78);
    for (uint32_t flags : allFlagWords()) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        Bytes valid = encodeWithSentinels(flags, blocks);
        int refused = 0;
        for (int round = 0; round < 60; ++round) {
            Bytes truncated(valid.begin(), valid.begin() + static_cast<long>(rng() % valid.size()));
            decodeDamaged(flags, truncated, blocks, refused);
        }
    }
}

TEST(DamagedBlock, ACutBlockStopsSoonAfterItsDataEnds) {
    // A block cut to a quarter of its coded bytes: the decoder must give up
    // near where the data ends, not fill the rest of the block from the
    // zeros beyond it (a few bytes announcing a block of many MiB would
    // otherwise cost the work of a whole block). The untouched second half
    // of the buffer shows it.
    const uint32_t length = 1u << 20;
    const uint8_t untouched = 0xEE;  // outside the block's alphabet
    std::mt19937 rng(80);
    const Bytes original = randomBytes(rng, length, 200);
    for (uint32_t flags : allFlagWords()) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        EncodingSession<BlockEncoder> session(flags);
        session.encode(original);
        Bytes coded = session.finish();
        coded.resize(coded.size() / 4);
        DecodingSession reader(flags, coded);
        Bytes buffer(length, untouched);
        EXPECT_FALSE(reader.coder().decodeBlock(buffer.data(), length));
        EXPECT_EQ(std::count(buffer.begin() + length / 2, buffer.end(), untouched), long(length / 2));
    }
}

TEST(DamagedBlock, RandomBitsAfterAValidFlagsWord) {
    // Garbage that passes the flags check, decoded into a large buffer: the
    // decoder must end, within its limits, whatever it reads.
    std::mt19937 rng(79);
#if defined(__SANITIZE_ADDRESS__)
    const int rounds = 20;
#else
    const int rounds = 100;
#endif
    for (uint32_t flags : allFlagWords()) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        for (int round = 0; round < rounds; ++round) {
            Bytes garbage = craft(flags, [&](BitWriter& w) {
                w.putBits(flags, 32);
                for (int i = 0; i < 2000; ++i) w.putBit(rng() & 1);
            });
            DecodingSession reader(flags, garbage);
            Bytes block;
            reader.decode(block, 1 << 20);
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
