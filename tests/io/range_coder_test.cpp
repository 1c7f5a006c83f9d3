// The range coder: exact bytes of short streams, the trailer, carries through
// held 0xFF bytes, long symbol sequences with totals up to 0x100001, and the
// division-free operations for small totals against the plain arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "file_streams.h"
#include "io/range_coder.h"
#include "io/stream.h"

namespace vesk {
namespace {

using Bytes = std::vector<uint8_t>;

struct Symbol {
    uint32_t freq, cumFreq, total;
};

Bytes encodeSymbols(const std::vector<Symbol>& symbols) {
    std::FILE* file = std::tmpfile();
    {
        test::FileOutputStream out(file);
        RangeEncoder encoder(&out);
        encoder.start();
        for (const Symbol& s : symbols) encoder.encode(s.freq, s.cumFreq, s.total);
        EXPECT_EQ(encoder.finish(), 0u);
    }
    Bytes bytes = test::readWholeFile(file);
    std::fclose(file);
    return bytes;
}

// Decodes one value per symbol's total and checks each against the symbol;
// the decoder finds the symbol's interval from the value.
void expectDecodes(const Bytes& bytes, const std::vector<Symbol>& symbols) {
    std::FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    {
        test::FileInputStream in(file);
        RangeDecoder decoder(&in);
        decoder.start();
        for (size_t i = 0; i < symbols.size(); ++i) {
            const Symbol& s = symbols[i];
            uint32_t v = decoder.decodeFreq(s.total);
            ASSERT_GE(v, s.cumFreq) << "symbol " << i;
            ASSERT_LT(v, s.cumFreq + s.freq) << "symbol " << i;
            decoder.update(s.freq, s.cumFreq, s.total);
        }
        EXPECT_TRUE(decoder.finish());
        EXPECT_EQ(in.bytesPastEnd(), 2u);  // finish reads two bytes as start does
    }
    std::fclose(file);
}

// The same coder written the plain way: the output as a growing number, a
// carry added straight into the bytes already produced. Counts the carries
// that ran through at least one 0xFF byte.
struct PlainRangeEncoder {
    Bytes out{0};  // the filler byte
    uint32_t low = 0, range = 0x80000000u, byteCount = 0;
    int carriesThroughFF = 0;
    int longestCarryRun = 0;  // 0xFF bytes turned into 0x00 by one carry

    void carry() {
        size_t i = out.size();
        int flipped = 0;
        while (out[--i] == 0xFF) {
            out[i] = 0;
            ++flipped;
        }
        ++out[i];
        if (flipped) ++carriesThroughFF;
        if (flipped > longestCarryRun) longestCarryRun = flipped;
    }
    void shift() {
        if (low & 0x80000000u) carry();
        out.push_back(static_cast<uint8_t>(low >> 23));
        low = (low & 0x7FFFFF) << 8;
        range <<= 8;
        ++byteCount;
    }
    void normalize() {
        while (range <= 0x800000) shift();
    }
    void encode(const Symbol& s) {
        normalize();
        uint32_t r = range / s.total;
        low += r * s.cumFreq;
        range = s.cumFreq + s.freq < s.total ? r * s.freq : range - r * s.cumFreq;
    }
    Bytes finish() {
        while (range <= 0x800000) shift();
        byteCount += 5;
        uint32_t t = low >> 23;
        if ((low & 0x7FFFFF) >= ((byteCount >> 1) & 0x7FFFFF)) ++t;
        if (t > 0xFF) carry();
        out.push_back(static_cast<uint8_t>(t));
        out.push_back(static_cast<uint8_t>(byteCount >> 16));
        out.push_back(static_cast<uint8_t>(byteCount >> 8));
        out.push_back(static_cast<uint8_t>(byteCount));
        return out;
    }
};

std::vector<Symbol> randomSymbols(std::mt19937& rng, size_t count, uint32_t maxTotal) {
    std::vector<Symbol> symbols;
    for (size_t i = 0; i < count; ++i) {
        uint32_t total = 2 + rng() % (maxTotal - 1);
        uint32_t freq = 1 + rng() % (rng() % 4 == 0 ? total : (total + 15) / 16);
        if (freq > total) freq = total;
        uint32_t cumFreq = rng() % (total - freq + 1);
        symbols.push_back({freq, cumFreq, total});
    }
    return symbols;
}

TEST(RangeCoder, EmptyStreamIsFiveBytes) {
    EXPECT_EQ(encodeSymbols({}), (Bytes{0x00, 0x00, 0x00, 0x00, 0x05}));
    expectDecodes(encodeSymbols({}), {});
}

TEST(RangeCoder, OneBitStreams) {
    for (uint32_t bit : {0u, 1u}) {
        SCOPED_TRACE(bit);
        std::vector<Symbol> symbols = {{1, bit, 2}};
        Bytes bytes = encodeSymbols(symbols);
        EXPECT_EQ(bytes.size(), 5u);
        expectDecodes(bytes, symbols);
    }
}

TEST(RangeCoder, LastSymbolOfLargestTotal) {
    // The largest total the system uses: a uniform value of 0x100000 + 1.
    const uint32_t total = 0x100001;
    for (uint32_t value : {0u, 1u, 0x7FFFFu, 0xFFFFFu, 0x100000u}) {
        SCOPED_TRACE(value);
        std::vector<Symbol> symbols = {{1, value, total}, {1, total - 1 - value, total}, {1, 1, 2}};
        expectDecodes(encodeSymbols(symbols), symbols);
    }
}

TEST(RangeCoder, AgreesWithPlainCarryArithmetic) {
    // Random streams, many of them with carries through held 0xFF bytes; the
    // trailer always holds the stream's length.
    std::mt19937 rng(1234);
    int carriesThroughFF = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        std::vector<Symbol> symbols = randomSymbols(rng, 1 + rng() % 3000, round % 2 ? 0x100001 : 64);
        PlainRangeEncoder plain;
        for (const Symbol& s : symbols) plain.encode(s);
        Bytes expected = plain.finish();
        carriesThroughFF += plain.carriesThroughFF;
        Bytes bytes = encodeSymbols(symbols);
        ASSERT_EQ(bytes, expected);
        size_t n = bytes.size();
        EXPECT_EQ((uint32_t(bytes[n - 3]) << 16) | (uint32_t(bytes[n - 2]) << 8) | bytes[n - 1],
                  n & 0xFFFFFF);
    }
    EXPECT_GT(carriesThroughFF, 0);
}

// The inverse of an odd number modulo 2^32.
uint32_t inverseOf(uint32_t odd) {
    uint32_t x = odd;  // right to 3 bits; each step doubles them
    for (int i = 0; i < 5; ++i) x *= 2 - odd * x;
    return x;
}

// A last symbol that leaves `plain` (after the symbols so far) in the equal
// state of the final-byte rule: at finish, the kept bits of low equal those
// the trailer gives the code value. Chosen with an odd step r = range /
// total, whose multiples reach every value of the kept bits, and a range
// left above the shift point, so that finish shifts nothing more; false
// when the cumulative count it needs does not fit.
bool equalStateSymbol(PlainRangeEncoder plain, Symbol* last) {
    plain.normalize();
    uint32_t r = (plain.range >> 23) | 1;  // totals stay at or below 2^23
    while (plain.range / (plain.range / r) != r) r += 2;
    const uint32_t total = plain.range / r;
    const uint32_t freq = (0x800000u / r) + 1;  // r * freq above the shift point
    const uint32_t target = ((plain.byteCount + 5) >> 1) & 0x7FFFFFu;
    const uint32_t cumFreq = ((target - plain.low) * inverseOf(r)) & 0x7FFFFFu;
    if (cumFreq + freq >= total) return false;
    *last = Symbol{freq, cumFreq, total};
    plain.encode(*last);
    EXPECT_GT(plain.range, 0x800000u);
    EXPECT_EQ(plain.low & 0x7FFFFFu, target);
    return true;
}

TEST(RangeCoder, FinishFromTheEqualStateOfTheFinalByteRule) {
    // Where the kept bits of low equal the trailer's share of the code value
    // the rule takes the final byte one up (low + 2^23 is still inside the
    // interval, range being above 2^23): the bytes are the plain encoder's
    // and the stream decodes. After prefixes of several lengths and totals,
    // some with a carry into the final byte.
    std::mt19937 rng(77);
    int found = 0, carried = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::vector<Symbol> symbols = randomSymbols(rng, rng() % 500, round % 2 ? 0x100001 : 64);
        PlainRangeEncoder plain;
        for (const Symbol& s : symbols) plain.encode(s);
        Symbol last;
        if (!equalStateSymbol(plain, &last)) continue;
        ++found;
        symbols.push_back(last);
        plain.encode(last);
        carried += (plain.low >> 23) + 1 > 0xFF;
        const Bytes expected = plain.finish();
        const Bytes bytes = encodeSymbols(symbols);
        ASSERT_EQ(bytes, expected);
        expectDecodes(bytes, symbols);
    }
    EXPECT_GT(found, 30);
    EXPECT_GT(carried, 0);
}

TEST(RangeCoder, CarryRunsThroughHeldBytes) {
    // Symbols steered with the plain coder's state. The interval always
    // spans a multiple of 2^23 (its range exceeds 2^23), and once it spans
    // 2^31 it keeps doing so: a symbol that ends just below 2^31, but reaches
    // across it, leaves a 0xFF byte held back at the following shifts; one
    // that starts just above it carries into the held bytes.
    int carriesThroughFF = 0, longestCarryRun = 0;
    for (int round = 0; round < 50; ++round) {
        std::vector<Symbol> symbols;
        PlainRangeEncoder plain;
        const uint32_t carryEvery = 2 + round % 7;
        for (uint32_t i = 0; i < 300; ++i) {
            plain.normalize();
            const uint32_t total = 1u << 16;
            uint32_t r = plain.range / total;
            uint64_t top = uint64_t(plain.low) + plain.range;
            uint64_t boundary =
                top > 0x80000000u ? 0x80000000u : (uint64_t(plain.low) / 0x800000 + 1) * 0x800000;
            uint64_t cumFreq = i % carryEvery == carryEvery - 1 ? (boundary - plain.low + r - 1) / r
                                                                : (boundary - 1 - plain.low) / r;
            if (cumFreq > total - 2) cumFreq = total - 2;
            symbols.push_back({2, static_cast<uint32_t>(cumFreq), total});
            plain.encode(symbols.back());
        }
        Bytes expected = plain.finish();
        carriesThroughFF += plain.carriesThroughFF;
        longestCarryRun = std::max(longestCarryRun, plain.longestCarryRun);
        Bytes bytes = encodeSymbols(symbols);
        ASSERT_EQ(bytes, expected);
        expectDecodes(bytes, symbols);
    }
    EXPECT_GT(carriesThroughFF, 50);
    EXPECT_GE(longestCarryRun, 8);
}

TEST(RangeCoder, LongRandomSequencesRoundTrip) {
    std::mt19937 rng(99);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::vector<Symbol> symbols = randomSymbols(rng, 20000, 0x100001);
        expectDecodes(encodeSymbols(symbols), symbols);
    }
}

TEST(RangeCoder, SmallTotalDivisionIsExact) {
    // Every small total, against numerators at and around its multiples
    // across the whole 32-bit range, and random ones.
    std::mt19937 rng(7);
    for (uint32_t d = 2; d < SMALL_TOTAL_LIMIT; ++d) {
        std::vector<uint32_t> values = {0,         1,         d - 1,       d,          d + 1,
                                        0x800000u, 0x800001u, 0x80000000u, 0xFFFFFFFFu};
        for (uint64_t k : {uint64_t(1) << 23, uint64_t(0xFFFFFFFFu) / d, uint64_t(0x80000000u) / d}) {
            for (int delta = -1; delta <= 1; ++delta) {
                uint64_t multiple = (k + delta) * d;
                if (multiple >= 1 && multiple <= 0xFFFFFFFFu) {
                    values.push_back(uint32_t(multiple));
                    values.push_back(uint32_t(multiple - 1));
                }
            }
        }
        for (int i = 0; i < 64; ++i) values.push_back(rng());
        for (uint32_t x : values) ASSERT_EQ(divideBySmall(x, d), x / d) << x << " / " << d;
    }
}

// Adaptive-looking decisions: two or three outcomes with small counts.
struct Decision {
    uint32_t counts[3];  // counts[2] is 0 when there is no third outcome
    uint32_t outcome;
    uint32_t total() const { return counts[0] + counts[1] + counts[2]; }
    Symbol symbol() const {
        uint32_t cumFreq = 0;
        for (uint32_t k = 0; k < outcome; ++k) cumFreq += counts[k];
        return {counts[outcome], cumFreq, total()};
    }
};

std::vector<Decision> randomDecisions(std::mt19937& rng, size_t count) {
    std::vector<Decision> decisions;
    for (size_t i = 0; i < count; ++i) {
        Decision d;
        if (rng() % 8 == 0) {  // an equiprobable bit
            d = Decision{{1, 1, 0}, uint32_t(rng() % 2)};
            decisions.push_back(d);
            continue;
        }
        const bool skewed = rng() % 2 == 0;  // long runs of one outcome
        d.counts[0] = 1 + rng() % (skewed ? 250 : 8);
        d.counts[1] = 1 + rng() % (rng() % 3 == 0 ? 250 : 4);
        d.counts[2] = rng() % 3 == 0 ? 0 : 1 + rng() % 250;
        const uint32_t outcomes = d.counts[2] ? 3 : 2;
        d.outcome = skewed && rng() % 8 != 0 ? 0 : rng() % outcomes;
        decisions.push_back(d);
    }
    return decisions;
}

// Equiprobable bits take their own path (counts 1 and 1).
bool isBit(const Decision& d) { return d.counts[0] == 1 && d.counts[1] == 1 && d.counts[2] == 0; }

void encodeDecision(RangeEncoder& encoder, const Decision& d) {
    if (isBit(d))
        encoder.encodeBit(d.outcome);
    else if (d.counts[2] == 0 && d.counts[0] % 2 == 0)
        encoder.encodeOfTwo(d.counts[0], d.total(), d.outcome);
    else
        encoder.encodeOfThree(d.counts[0], d.counts[1], d.total(), d.counts[2] != 0, d.outcome);
}

uint32_t decodeDecision(RangeDecoder& decoder, const Decision& d) {
    if (isBit(d)) return decoder.decodeBit();
    if (d.counts[2] == 0 && d.counts[0] % 2 == 0) return decoder.decodeOfTwo(d.counts[0], d.total());
    return decoder.decodeOfThree(d.counts[0], d.counts[1], d.total(), d.counts[2] != 0);
}

TEST(RangeCoder, ThreeWaySelectionsAgree) {
    // The selection by flags (where the machine has it) against the one by
    // masks, and both against the plain comparisons: every low at and next
    // to each bound, with empty and full parts and bounds near 2^31.
    struct Case {
        uint32_t bound1, bound2, range;
    };
    const Case cases[] = {{1, 2, 3},
                          {1, 1, 2},
                          {5, 5, 5},
                          {7, 100, 100},
                          {1, 0x7FFFFFFF, 0x80000000u},
                          {0x40000000, 0x7FFFFFFF, 0x80000000u},
                          {0x800000, 0x1000000, 0x1000001},
                          {300, 301, 0x7FFFFF00}};
    for (const Case& c : cases) {
        std::vector<uint32_t> lows = {0, c.range - 1};
        for (uint32_t bound : {c.bound1, c.bound2})
            for (uint32_t low : {bound - 1, bound, bound + 1})
                if (low < c.range) lows.push_back(low);
        for (uint32_t low : lows) {
            SCOPED_TRACE(testing::Message()
                         << c.bound1 << " " << c.bound2 << " " << c.range << " low " << low);
            const uint32_t outcome = (low >= c.bound1) + (low >= c.bound2);
            const uint32_t ends[4] = {0, c.bound1, c.bound2, c.range};
            const ThreeWaySelection masks = selectOfThreeByMasks(low, c.bound1, c.bound2, c.range);
            EXPECT_EQ(masks.outcome, outcome);
            EXPECT_EQ(masks.lower, ends[outcome]);
            EXPECT_EQ(masks.upper, ends[outcome + 1]);
#if defined(__GNUC__) && defined(__x86_64__)
            const ThreeWaySelection flags = selectOfThreeByFlags(low, c.bound1, c.bound2, c.range);
            EXPECT_EQ(flags.outcome, outcome);
            EXPECT_EQ(flags.lower, ends[outcome]);
            EXPECT_EQ(flags.upper, ends[outcome + 1]);
#endif
        }
    }
}

TEST(RangeCoder, FinishChecksTheTrailerOfEachStream) {
    // Streams one after another in one input (each after the first starts
    // past offset 0), read through a buffer smaller than a stream: finish
    // says whether the three bytes before its end count the stream's bytes.
    // A change to any trailer byte of one stream is caught there, and only
    // there.
    std::mt19937 rng(17);
    std::vector<std::vector<Symbol>> streams;
    Bytes input;
    std::vector<size_t> ends;
    for (uint32_t length : {0u, 1u, 3000u, 20000u}) {
        std::vector<Symbol> symbols;
        for (uint32_t i = 0; i < length; ++i) {
            const uint32_t total = 2 + rng() % 1000;
            const uint32_t cumFreq = rng() % total;
            symbols.push_back(Symbol{uint32_t(1 + rng() % (total - cumFreq)), cumFreq, total});
        }
        const Bytes bytes = encodeSymbols(symbols);
        input.insert(input.end(), bytes.begin(), bytes.end());
        ends.push_back(input.size());
        streams.push_back(symbols);
    }
    // Past the last stream, the two bytes its finish reads beyond it.
    input.push_back(0);
    input.push_back(0);
    auto verdicts = [&](const Bytes& bytes) {
        std::vector<bool> results;
        std::FILE* file = std::tmpfile();
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::rewind(file);
        {
            test::FileInputStream in(file, 4096);
            RangeDecoder decoder(&in);
            decoder.start();
            for (const std::vector<Symbol>& symbols : streams) {
                for (const Symbol& s : symbols) {
                    decoder.decodeFreq(s.total);
                    decoder.update(s.freq, s.cumFreq, s.total);
                }
                results.push_back(decoder.finish());
                // finish started the next stream, two bytes into it.
            }
        }
        std::fclose(file);
        return results;
    };
    EXPECT_EQ(verdicts(input), std::vector<bool>(streams.size(), true));
    for (size_t s = 0; s < streams.size(); ++s) {
        for (size_t back = 1; back <= 3; ++back) {
            Bytes damaged = input;
            damaged[ends[s] - back] ^= 0x10;
            std::vector<bool> expected(streams.size(), true);
            expected[s] = false;
            EXPECT_EQ(verdicts(damaged), expected) << "stream " << s << ", byte " << back << " from its end";
        }
    }
}

TEST(RangeCoder, SmallTotalsWithoutDivisionGiveTheSameStream) {
    // encodeOfTwo / encodeOfThree write the bytes the plain arithmetic gives;
    // the decisions read back with decodeOfTwo / decodeOfThree, and the
    // stream ends where the trailer says.
    std::mt19937 rng(31);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        std::vector<Decision> decisions = randomDecisions(rng, 1 + rng() % 5000);
        PlainRangeEncoder plain;
        std::FILE* file = std::tmpfile();
        {
            test::FileOutputStream out(file);
            RangeEncoder encoder(&out);
            encoder.start();
            for (const Decision& d : decisions) {
                plain.encode(d.symbol());
                encodeDecision(encoder, d);
            }
            encoder.finish();
        }
        const Bytes bytes = test::readWholeFile(file);
        ASSERT_EQ(bytes, plain.finish());
        std::rewind(file);
        {
            test::FileInputStream in(file);
            RangeDecoder decoder(&in);
            decoder.start();
            for (size_t i = 0; i < decisions.size(); ++i)
                ASSERT_EQ(decodeDecision(decoder, decisions[i]), decisions[i].outcome) << "decision " << i;
            EXPECT_TRUE(decoder.finish());
        }
        std::fclose(file);
    }
}

TEST(RangeCoder, DecisionsOnAnyBytesMatchDecodeFreq) {
    // On bytes that no encoder wrote (so that the value often falls past the
    // last whole unit and decodeFreq clamps it), the division-free decisions
    // follow decodeFreq and update step for step.
    std::mt19937 rng(5);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Bytes noise(20000);
        for (uint8_t& b : noise) b = uint8_t(round % 4 == 0 ? 0xFF : rng());
        std::FILE* file = std::tmpfile();
        std::fwrite(noise.data(), 1, noise.size(), file);
        std::rewind(file);
        test::FileInputStream plainIn(file, 4096);
        std::FILE* copy = std::tmpfile();
        std::fwrite(noise.data(), 1, noise.size(), copy);
        std::rewind(copy);
        test::FileInputStream fastIn(copy, 4096);
        RangeDecoder plain(&plainIn), fast(&fastIn);
        plain.start();
        fast.start();
        for (const Decision& d : randomDecisions(rng, 10000)) {
            const uint32_t v = plain.decodeFreq(d.total());
            uint32_t outcome = 0, cumFreq = 0;
            while (v >= cumFreq + d.counts[outcome]) cumFreq += d.counts[outcome++];
            plain.update(d.counts[outcome], cumFreq, d.total());
            ASSERT_EQ(decodeDecision(fast, d), outcome);
        }
        std::fclose(file);
        std::fclose(copy);
    }
}

TEST(RangeCoder, DecodeFreqAfterLastSymbol) {
    std::vector<Symbol> symbols = {{1, 1, 2}};
    Bytes bytes = encodeSymbols(symbols);
    std::FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    {
        test::FileInputStream in(file);
        RangeDecoder decoder(&in);
        decoder.start();
        EXPECT_EQ(decoder.decodeFreq(2), 1u);
    }
    std::fclose(file);
}

}  // namespace
}  // namespace vesk
