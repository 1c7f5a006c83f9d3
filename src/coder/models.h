// models.h - the adaptive count tables of the pair-merge coder, shared by the
// block encoder and the block decoder.
//
// Every model is a table of contexts of 8-bit counts, each at least 1. An
// outcome k is range-coded as [sum of the counts before k, + count k) out of
// the sum of the context's counts; then count k is raised by the model's
// increment and, when it passes the model's limit, it is halved together with
// every other count of its context above 1. The context formulas and this
// rule live here once, so the two sides cannot drift apart. The models are
// used in range-coder mode only.
#pragma once

#include <cstdint>
#include <cstring>

#include "io/range_coder.h"

namespace vesk {

// The shared count-update rule: raise counts[outcome] by increment; when it
// then exceeds limit, halve it and every other of the `size` counts above 1.
inline void raiseCount(uint8_t* counts, uint32_t size, uint32_t outcome, uint32_t increment, uint32_t limit) {
    uint32_t raised = counts[outcome] + increment;
    if (raised > limit) {
        for (uint32_t k = 0; k < size; ++k)
            if (k != outcome && counts[k] > 1) counts[k] = static_cast<uint8_t>(counts[k] >> 1);
        raised >>= 1;
    }
    counts[outcome] = static_cast<uint8_t>(raised);
}

// Width class of the largest value still possible in a bisection, indexed by
// min(max, 15).
constexpr uint8_t WIDTH_CLASS[16] = {0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3};

// SplitModel: the first decision of each left share: left-heavy (more of the
// open occurrences go left), right-heavy, or even. The even outcome exists
// only for an even number of open occurrences; for an odd number its count
// takes no part in the coding but is still halved with the others.
struct SplitModel {
    static constexpr uint32_t CONTEXT_COUNT = 8192;
    static constexpr uint32_t LIMIT = 250;
    static constexpr uint32_t LEFT_HEAVY = 0;
    static constexpr uint32_t RIGHT_HEAVY = 1;
    static constexpr uint32_t EVEN = 2;

    // Context of a share out of `open` occurrences (open >= 1); sizeGroup is
    // 0..7, fillRatio 0..15, recentBit 0 or 1.
    static inline uint32_t context(uint32_t sizeGroup, uint32_t fillRatio, uint32_t open,
                                   uint32_t recentBit) {
        uint32_t clipped = open < 15 ? open : 15;
        return ((sizeGroup * 16 + fillRatio) * 32 + clipped) * 2 + recentBit;
    }

    SplitModel() { reset(); }
    // cleared false: the counts are left unset, for a decoder in raw mode,
    // which never reads them (setting 24 KiB would cost a stream of a few
    // bytes more than decoding it).
    explicit SplitModel(bool cleared) {
        if (cleared) reset();
    }
    void reset() { std::memset(counts, 1, sizeof counts); }

    template <class Coder>  // RangeEncoder or a local RangeEncoderState
    inline void encode(Coder& coder, uint32_t ctx, uint32_t outcome, bool evenAllowed) {
        uint8_t* c = counts[ctx];
        uint32_t total = c[0] + c[1] + (c[2] & (0u - static_cast<uint32_t>(evenAllowed)));
        coder.encodeOfThree(c[0], c[1], total, evenAllowed, outcome);
        raiseCount(c, 3, outcome, 1, LIMIT);
    }

    template <class Coder>  // RangeDecoder or a local RangeDecoderState
    inline uint32_t decode(Coder& coder, uint32_t ctx, bool evenAllowed) {
        uint8_t* c = counts[ctx];
        uint32_t total = c[0] + c[1] + (c[2] & (0u - static_cast<uint32_t>(evenAllowed)));
        uint32_t outcome = coder.decodeOfThree(c[0], c[1], total, evenAllowed);
        raiseCount(c, 3, outcome, 1, LIMIT);
        return outcome;
    }

    uint8_t counts[CONTEXT_COUNT][4];  // left-heavy, right-heavy, even, unused
};

// BisectionModel: one step of a bisection of a share's distance from the
// middle: lower (the value is at most half the largest possible) or upper.
// The increment is 4 while the context has seen little (count sum below 32),
// 3 after that.
struct BisectionModel {
    static constexpr uint32_t CONTEXT_COUNT = 65536;
    static constexpr uint32_t LIMIT = 128;
    static constexpr uint32_t LOWER = 0;
    static constexpr uint32_t UPPER = 1;

    // step is 0..7, path the last four outcomes (0..15, latest in bit 0), max
    // the largest value still possible (at least 1).
    static inline uint32_t context(uint32_t sizeGroup, uint32_t step, uint32_t max, uint32_t path,
                                   uint32_t recentBit) {
        uint32_t width = WIDTH_CLASS[max < 15 ? max : 15];
        return (sizeGroup * 8 + step) * 1024 + width * 64 + path * 2 + recentBit;
    }

    BisectionModel() { reset(); }
    // cleared false: the counts are left unset (SplitModel's).
    explicit BisectionModel(bool cleared) {
        if (cleared) reset();
    }
    void reset() { std::memset(counts, 1, sizeof counts); }

    template <class Coder>  // RangeEncoder or a local RangeEncoderState
    inline void encode(Coder& coder, uint32_t ctx, uint32_t outcome) {
        uint8_t* c = counts[ctx];
        uint32_t total = c[0] + c[1];
        coder.encodeOfTwo(c[0], total, outcome);
        raise(c, outcome, total);
    }

    template <class Coder>  // RangeDecoder or a local RangeDecoderState
    inline uint32_t decode(Coder& coder, uint32_t ctx) {
        uint8_t* c = counts[ctx];
        uint32_t total = c[0] + c[1];
        uint32_t outcome = coder.decodeOfTwo(c[0], total);
        raise(c, outcome, total);
        return outcome;
    }

    // The update after outcome in a context whose counts c summed to total.
    static inline void raise(uint8_t* c, uint32_t outcome, uint32_t total) {
        raiseCount(c, 2, outcome, total < 32 ? 4 : 3, LIMIT);
    }

    uint8_t counts[CONTEXT_COUNT][2];  // lower, upper
};

// PairOrderModel: the order of each pair of unequal bytes, ascending or
// descending, in a context of which values the neighbouring pairs hold. It
// starts afresh in every block.
struct PairOrderModel {
    static constexpr uint32_t CONTEXT_COUNT = 256;
    static constexpr uint32_t LIMIT = 250;
    static constexpr uint32_t ASCENDING = 0;
    static constexpr uint32_t DESCENDING = 1;

    // Context of the pair at position i (even) of an even part of `length`
    // bytes, holding the values lo < hi. The previous pair (i >= 2) must be
    // in its final order; the next pair (i + 4 <= length) may be in either
    // order, since only which values it holds and whether they are equal count.
    static inline uint32_t context(const uint8_t* data, uint32_t i, uint32_t length, uint32_t lo,
                                   uint32_t hi) {
        // The bits are formed by arithmetic on the comparisons, which follow
        // the data; only the block's first and last pairs take other paths.
        uint32_t ctx = 0;
        if (i >= 2) {
            uint32_t prev0 = data[i - 2], prev1 = data[i - 1];
            ctx = static_cast<uint32_t>(prev0 == lo) << 7 | static_cast<uint32_t>(prev1 == lo) << 6 |
                  static_cast<uint32_t>(prev0 == hi) << 5 | static_cast<uint32_t>(prev1 == hi) << 4;
        }
        if (i + 4 <= length) {
            uint32_t next0 = data[i + 2], next1 = data[i + 3];
            uint32_t equal = next0 == next1;
            uint32_t hasLo = static_cast<uint32_t>(next0 == lo) | static_cast<uint32_t>(next1 == lo);
            uint32_t hasHi = static_cast<uint32_t>(next0 == hi) | static_cast<uint32_t>(next1 == hi);
            ctx |= hasLo << 3 | (hasLo & equal) << 2 | hasHi << 1 | (hasHi & equal);
        }
        return ctx;
    }

    PairOrderModel() { reset(); }
    void reset() { std::memset(counts, 1, sizeof counts); }

    template <class Coder>  // RangeEncoder or a local RangeEncoderState
    inline void encode(Coder& coder, uint32_t ctx, uint32_t outcome) {
        uint8_t* c = counts[ctx];
        coder.encodeOfTwo(c[0], c[0] + c[1], outcome);
        raiseCount(c, 2, outcome, 1, LIMIT);
    }

    template <class Coder>  // RangeDecoder or a local RangeDecoderState
    inline uint32_t decode(Coder& coder, uint32_t ctx) {
        uint8_t* c = counts[ctx];
        uint32_t total = c[0] + c[1];
        uint32_t outcome = coder.decodeOfTwo(c[0], total);
        raiseCount(c, 2, outcome, 1, LIMIT);
        return outcome;
    }

    uint8_t counts[CONTEXT_COUNT][2];  // ascending, descending
};

}  // namespace vesk
