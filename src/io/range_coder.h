// range_coder.h - the byte-oriented range coder with carry propagation.
//
// The coder has no model of its own: callers pass (freq, cumFreq, total)
// triples, fixed for equiprobable bits and uniform values, adaptive counts for
// the block coders' decisions. All arithmetic is unsigned 32-bit; bit 31 of
// the encoder's `low` is the carry into bytes not yet written. One stream spans
// a whole file: started once before the first block, finished once after the
// last. encode, decodeFreq and update run once per coded symbol, so they are
// inline and allocation-free; equiprobable bits and the two- and three-way
// decisions of the adaptive models (small totals) have their own operations,
// which code the same bytes without a division. The registers of each side
// are a plain struct of their own, which hot loops copy into local variables.
#pragma once

#include <cstdint>

#include "io/stream.h"

namespace vesk {

constexpr uint32_t RANGE_INITIAL = 0x80000000u;
constexpr uint32_t RANGE_BOTTOM = 0x800000u;        // shift a byte while range is at or below
constexpr uint32_t RANGE_CARRY_FREE = 0x7F800000u;  // low below it: held bytes are settled
constexpr uint32_t RANGE_KEPT_BITS = 0x7FFFFFu;
constexpr uint32_t RANGE_DECODER_START = 0x80u;

// Largest total passed to the coder by this system (a uniform value of
// 0x100000 plus one); totals must stay at or below 2^23.
constexpr uint32_t RANGE_MAX_TOTAL = 1u << 23;

// Totals below this bound (the adaptive models' sums of 8-bit counts) may
// use the division-free decisions encodeOfTwo / encodeOfThree and
// decodeOfTwo / decodeOfThree.
constexpr uint32_t SMALL_TOTAL_LIMIT = 1024;

// Exact quotients by small totals without a division. For 2 <= d < 2^32,
// m = floor((2^64 - 1) / d) + 1 exceeds 2^64 / d by e = m*d - 2^64 with
// 0 <= e <= d, so for every 32-bit x, x*m / 2^64 exceeds x / d by less than
// x*d / (d * 2^64) < 2^-32 <= 1/d: the integer part of x*m / 2^64 is exactly
// floor(x / d). One multiply replaces a division of several times its latency.
struct SmallReciprocals {
    uint64_t factor[SMALL_TOTAL_LIMIT];
    constexpr SmallReciprocals() : factor() {
        for (uint32_t d = 2; d < SMALL_TOTAL_LIMIT; ++d) factor[d] = UINT64_MAX / d + 1;
    }
};
inline constexpr SmallReciprocals SMALL_RECIPROCALS{};

// floor(value / total). REQUIRES: 2 <= total < SMALL_TOTAL_LIMIT.
inline uint32_t divideBySmall(uint32_t value, uint32_t total) {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(value) * SMALL_RECIPROCALS.factor[total]) >>
                                 64);
}

// The registers of an encoding stream. RangeEncoder holds one; a hot loop may
// take a copy into a local variable, code with it and put it back, so that
// its fields stay in machine registers (stores of 8-bit model counts could
// otherwise alias a coder reached through a pointer, and every decision would
// reload it from memory).
struct RangeEncoderState {
    uint32_t low = 0;
    uint32_t range = RANGE_INITIAL;
    uint32_t pendingCount = 0;
    uint8_t cacheByte = 0;
    uint32_t byteCount = 0;
    OutputStream* out = nullptr;

    // Codes the symbol [cumFreq, cumFreq + freq) of total.
    // REQUIRES: freq >= 1, cumFreq + freq <= total <= 2^23.
    [[gnu::always_inline]] inline void encode(uint32_t freq, uint32_t cumFreq, uint32_t total) {
        normalize();
        uint32_t unit = range / total;
        uint32_t below = unit * cumFreq;
        // Which case holds follows the data, so it is chosen without a branch.
        uint32_t last = 0u - static_cast<uint32_t>(cumFreq + freq >= total);
        low += below;
        range = ((unit * freq) & ~last) | ((range - below) & last);  // the last symbol takes the remainder
    }

    // An equiprobable bit, as encode(1, bit, 2) codes it: the lower or upper
    // half of the range, the upper half taking the odd unit.
    [[gnu::always_inline]] inline void encodeBit(uint32_t bit) {
        normalize();
        uint32_t half = range >> 1;
        low += half & (0u - bit);
        range = half + (bit & range & 1);
    }

    // A decision between two outcomes of counts count0 and total - count0,
    // coded as encode would code it, without a division or a branch on the
    // outcome (0 or 1). The mirror of RangeDecoderState::decodeOfTwo.
    // REQUIRES: 1 <= count0 < total < SMALL_TOTAL_LIMIT, outcome <= 1.
    [[gnu::always_inline]] inline void encodeOfTwo(uint32_t count0, uint32_t total, uint32_t outcome) {
        normalize();
        uint32_t bound = divideBySmall(range, total) * count0;
        uint32_t second = 0u - outcome;
        low += bound & second;
        range = (bound & ~second) | ((range - bound) & second);
    }

    // The same for three outcomes of counts count0, count1 and the rest of
    // total; with lastAllowed false the third outcome cannot occur and total
    // must be count0 + count1. The mirror of RangeDecoderState::decodeOfThree.
    // REQUIRES: as decodeOfThree; outcome <= 2, and below 2 unless lastAllowed.
    [[gnu::always_inline]] inline void encodeOfThree(uint32_t count0, uint32_t count1, uint32_t total,
                                                     bool lastAllowed, uint32_t outcome) {
        normalize();
        uint32_t unit = divideBySmall(range, total);
        uint32_t bound1 = unit * count0;
        uint32_t allowed = 0u - static_cast<uint32_t>(lastAllowed);
        uint32_t bound2 = ((unit * (count0 + count1)) & allowed) | (range & ~allowed);
        uint32_t second = 0u - static_cast<uint32_t>(outcome >= 1);
        uint32_t third = 0u - static_cast<uint32_t>(outcome >= 2);
        uint32_t lower = (bound1 & (second ^ third)) | (bound2 & third);
        uint32_t upper = bound1 + ((bound2 - bound1) & second) + ((range - bound2) & third);
        low += lower;
        range = upper - lower;
    }

    [[gnu::always_inline]] inline void shiftByte() {
        if (low < RANGE_CARRY_FREE) {
            out->putByte(cacheByte);
            for (; pendingCount != 0; --pendingCount) out->putByte(0xFF);
            cacheByte = static_cast<uint8_t>(low >> 23);
        } else if (low & 0x80000000u) {
            out->putByte(static_cast<uint8_t>(cacheByte + 1));
            for (; pendingCount != 0; --pendingCount) out->putByte(0x00);
            cacheByte = static_cast<uint8_t>(low >> 23);
        } else {
            ++pendingCount;  // a 0xFF that a later carry may still turn into 0x00
        }
        range <<= 8;
        ++byteCount;
        low = (low & RANGE_KEPT_BITS) << 8;
    }
    [[gnu::always_inline]] inline void normalize() {
        while (range <= RANGE_BOTTOM) shiftByte();
    }
};

class RangeEncoder {
public:
    explicit RangeEncoder(OutputStream* out = nullptr) { st.out = out; }
    RangeEncoder(const RangeEncoder&) = delete;
    RangeEncoder& operator=(const RangeEncoder&) = delete;

    void bind(OutputStream* stream) { st.out = stream; }

    // Begins a stream. The first byte written is the filler byte, 0 unless a
    // previous stream left another value; the decoder skips it.
    void start() {
        st.low = 0;
        st.range = RANGE_INITIAL;
        st.pendingCount = 0;
        st.byteCount = 0;
    }

    inline void encode(uint32_t freq, uint32_t cumFreq, uint32_t total) { st.encode(freq, cumFreq, total); }
    inline void encodeBit(uint32_t bit) { st.encodeBit(bit); }
    inline void encodeOfTwo(uint32_t count0, uint32_t total, uint32_t outcome) {
        st.encodeOfTwo(count0, total, outcome);
    }
    inline void encodeOfThree(uint32_t count0, uint32_t count1, uint32_t total, bool lastAllowed,
                              uint32_t outcome) {
        st.encodeOfThree(count0, count1, total, lastAllowed, outcome);
    }

    // Writes the final byte and the three-byte trailer (the stream's byte
    // count), flushes the stream and resets for another stream. Returns 0.
    uint32_t finish();

    // The registers, for a loop that codes with a local copy of them and
    // stores it back before the encoder is used again.
    RangeEncoderState& state() { return st; }

private:
    RangeEncoderState st;
};

// The part of a three-way decision that the code value falls on: outcome 0
// below bound1, 1 from bound1 below bound2, 2 from bound2 on (bound1 <=
// bound2 <= range); lower and upper are the chosen part's ends. It follows
// the data, so it is selected without a branch.
struct ThreeWaySelection {
    uint32_t lower, upper, outcome;
};

// By masks, on any machine.
inline ThreeWaySelection selectOfThreeByMasks(uint32_t low, uint32_t bound1, uint32_t bound2,
                                              uint32_t range) {
    const uint32_t second = 0u - static_cast<uint32_t>(low >= bound1);
    const uint32_t third = 0u - static_cast<uint32_t>(low >= bound2);  // implies second
    return ThreeWaySelection{(bound1 & (second ^ third)) | (bound2 & third),
                             bound1 + ((bound2 - bound1) & second) + ((range - bound2) & third),
                             (second & 1) + (third & 1)};
}

#if defined(__GNUC__) && defined(__x86_64__)
constexpr bool HAS_SELECT_BY_FLAGS = true;
// By conditional moves, the outcome counted from the carry of each
// comparison (sbb -1 adds 1 when low is not below the bound): half the
// instructions of the masks; the compiler, left to itself, branches.
inline ThreeWaySelection selectOfThreeByFlags(uint32_t low, uint32_t bound1, uint32_t bound2,
                                              uint32_t range) {
    uint32_t lower = 0, upper = bound1, outcome = 0;
    __asm__(
        "cmpl %[bound1], %[low]\n\t"
        "cmovael %[bound1], %[lower]\n\t"
        "cmovael %[bound2], %[upper]\n\t"
        "sbbl $-1, %[outcome]\n\t"
        "cmpl %[bound2], %[low]\n\t"
        "cmovael %[bound2], %[lower]\n\t"
        "cmovael %[range], %[upper]\n\t"
        "sbbl $-1, %[outcome]"
        : [lower] "+&r"(lower), [upper] "+&r"(upper), [outcome] "+&r"(outcome)
        : [low] "r"(low), [bound1] "r"(bound1), [bound2] "r"(bound2), [range] "r"(range)
        : "cc");
    return ThreeWaySelection{lower, upper, outcome};
}
inline ThreeWaySelection selectOfThree(uint32_t low, uint32_t bound1, uint32_t bound2, uint32_t range) {
    return selectOfThreeByFlags(low, bound1, bound2, range);
}
#else
constexpr bool HAS_SELECT_BY_FLAGS = false;
inline ThreeWaySelection selectOfThree(uint32_t low, uint32_t bound1, uint32_t bound2, uint32_t range) {
    return selectOfThreeByMasks(low, bound1, bound2, range);
}
#endif

// The registers of a decoding stream, held by RangeDecoder; a hot loop may
// work on a local copy, as with RangeEncoderState.
struct RangeDecoderState {
    uint32_t low = 0;
    uint32_t range = 0;
    uint32_t step = 0;
    uint8_t cacheByte = 0;
    uint32_t byteCount = 0;
    // Where the current stream starts in the input (its offset there, as
    // handedOut counts): how many bytes the stream was read with is then
    // known at its end without a count kept per byte.
    uint64_t streamStart = 0;
    InputStream* in = nullptr;

    // Returns the cumulative count v (0 <= v < total) the code value falls on.
    // Every call must be followed by exactly one update with the same total.
    [[gnu::always_inline]] inline uint32_t decodeFreq(uint32_t total) {
        normalize();
        step = range / total;
        uint32_t v = low / step;
        return v < total ? v : total - 1;
    }

    // Removes the symbol [cumFreq, cumFreq + freq) that contains the value
    // the latest decodeFreq returned.
    [[gnu::always_inline]] inline void update(uint32_t freq, uint32_t cumFreq, uint32_t total) {
        low -= step * cumFreq;
        if (cumFreq + freq < total)
            range = step * freq;
        else
            range -= step * cumFreq;
    }

    // An equiprobable bit, as decodeFreq(2) and update read it.
    [[gnu::always_inline]] inline uint32_t decodeBit() {
        normalize();
        uint32_t half = range >> 1;
        uint32_t bit = low >= half;
        low -= half & (0u - bit);
        range = half + (bit & range & 1);
        return bit;
    }

    // A decision between two outcomes of counts count0 and total - count0:
    // decodeFreq(total) and update in one, without a division. Returns 0 when
    // the value falls on [0, count0), else 1.
    // REQUIRES: 1 <= count0 < total < SMALL_TOTAL_LIMIT.
    [[gnu::always_inline]] inline uint32_t decodeOfTwo(uint32_t count0, uint32_t total) {
        normalize();
        // The value lies on the first outcome exactly when low is below
        // count0 units of range / total; a value past total units (the
        // rounding rest) belongs to the last outcome. A branch here, unlike
        // in the three-way decision: the models' two-way decisions are often
        // skewed, and a predicted outcome lets the next decision start before
        // this one is resolved (measured faster than selecting by masks).
        uint32_t bound = divideBySmall(range, total) * count0;
        if (low >= bound) {
            low -= bound;
            range -= bound;
            return 1;
        }
        range = bound;
        return 0;
    }

    // The same for three outcomes of counts count0, count1 and the rest of
    // total; with lastAllowed false the third outcome cannot occur and total
    // must be count0 + count1 (the second outcome is then the last). Returns
    // 0, 1 or 2.
    // REQUIRES: count0, count1 >= 1, count0 + count1 <= total < SMALL_TOTAL_LIMIT,
    // count0 + count1 < total exactly when lastAllowed.
    [[gnu::always_inline]] inline uint32_t decodeOfThree(uint32_t count0, uint32_t count1, uint32_t total,
                                                         bool lastAllowed) {
        normalize();
        uint32_t unit = divideBySmall(range, total);
        uint32_t bound1 = unit * count0;
        // Without a third outcome its bound is the end of the range, which low
        // (always below range) never reaches.
        uint32_t allowed = 0u - static_cast<uint32_t>(lastAllowed);
        uint32_t bound2 = ((unit * (count0 + count1)) & allowed) | (range & ~allowed);
        const ThreeWaySelection chosen = selectOfThree(low, bound1, bound2, range);
        low -= chosen.lower;
        range = chosen.upper - chosen.lower;
        return chosen.outcome;
    }

    [[gnu::always_inline]] inline void normalize() {
        while (range <= RANGE_BOTTOM) {
            low = (low << 8) | (static_cast<uint32_t>(cacheByte & 1) << 7);
            uint8_t b = in->getByte();
            low |= b >> 1;
            cacheByte = b;
            range <<= 8;
        }
    }
};

class RangeDecoder {
public:
    explicit RangeDecoder(InputStream* in = nullptr) { st.in = in; }
    RangeDecoder(const RangeDecoder&) = delete;
    RangeDecoder& operator=(const RangeDecoder&) = delete;

    void bind(InputStream* stream) { st.in = stream; }

    // Begins reading a stream: skips the filler byte and takes one code byte.
    void start() {
        st.step = 0;
        st.byteCount = 0;
        st.streamStart = st.in->handedOut();
        st.in->getByte();
        uint8_t b = st.in->getByte();
        st.cacheByte = b;
        st.low = b >> 1;
        st.range = RANGE_DECODER_START;
    }

    inline uint32_t decodeFreq(uint32_t total) { return st.decodeFreq(total); }
    inline void update(uint32_t freq, uint32_t cumFreq, uint32_t total) { st.update(freq, cumFreq, total); }
    inline uint32_t decodeBit() { return st.decodeBit(); }
    inline uint32_t decodeOfTwo(uint32_t count0, uint32_t total) { return st.decodeOfTwo(count0, total); }
    inline uint32_t decodeOfThree(uint32_t count0, uint32_t count1, uint32_t total, bool lastAllowed) {
        return st.decodeOfThree(count0, count1, total, lastAllowed);
    }

    // Ends reading: consumes the rest of the stream through its trailer, then
    // reads two bytes more as start does (past the coded data, never used).
    // Returns whether the trailer holds the number of bytes the stream was
    // read with, as every complete stream's trailer does.
    bool finish() {
        st.normalize();
        uint8_t last[InputStream::READ_BACK];
        st.in->lastBytes(last);
        const uint8_t* trailer = last + InputStream::READ_BACK - 3;
        const uint32_t counted = static_cast<uint32_t>(trailer[0]) << 16 | trailer[1] << 8 | trailer[2];
        const uint64_t bytesRead = st.in->handedOut() - st.streamStart;
        bool trailerMatches = counted == (bytesRead & 0xFFFFFFu);
        start();
        return trailerMatches;
    }

    // The registers, for a loop that decodes with a local copy of them and
    // stores it back before the decoder is used again.
    RangeDecoderState& state() { return st; }

private:
    RangeDecoderState st;
};

}  // namespace vesk
