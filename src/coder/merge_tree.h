// merge_tree.h - the shapes and arithmetic of the merge tree, shared by its
// encoder and its decoder.
//
// A node of the tree stands for a region of the block and holds its histogram.
// A split node divides its region into a power-of-two left part and the rest;
// for each symbol of the node the coder sends how many of its occurrences lie
// in the left part, after removing what the room left on either side forces.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "coder/models.h"

namespace vesk {

// One entry of a histogram: a byte value and how often it occurs (at least 1).
// Histograms are arrays of these, ascending by symbol, at most 256 entries.
struct SymbolCount {
    uint32_t count;
    uint8_t symbol;
};

// MergeNode: one node of the encoder's tree tables, in heap order (the
// children of node i are 2i + 1 over the lower half of its region and 2i + 2
// over the upper half).
struct MergeNode {
    uint32_t symbolCount;      // distinct byte values in the region (0 to 256)
    uint32_t length;           // bytes of the region inside the coded region
    SymbolCount entries[256];  // the histogram, ascending by symbol
};

// RecencySets: the recency state of FLAG_MAX. A node's recentBit for a value
// says whether the value lies in the right child of the latest coded node of
// the same size class (floor(log2) of the left child's length); before the
// first coded node of a class in a block it is 1 for every value. So each
// class keeps the set of values of that right child, all values to start
// with. This is the same state as a count of coded nodes per class with each
// value stamped by the count of the latest node whose right child holds it:
// the value's bit is whether its stamp equals its class's count.
struct RecencySets {
    static constexpr uint32_t CLASSES = 32;
    uint64_t words[CLASSES][4];  // bit v % 64 of word v / 64: value v

    // Every set back to all values, for the classes below `classes`.
    void reset(uint32_t classes) { std::memset(words, 0xFF, classes * sizeof words[0]); }
    const uint64_t* of(uint32_t sizeClass) const { return words[sizeClass]; }
    // Whether value is in set (one of the sets given by of): the recentBit.
    static uint32_t contains(const uint64_t* set, uint32_t value) {
        return static_cast<uint32_t>(set[value >> 6] >> (value & 63)) & 1;
    }
};

// The set being gathered for a node's right child, without a branch per value.
struct ValueSet {
    uint64_t words[4] = {0, 0, 0, 0};
    void addIf(uint32_t value, bool present) {
        words[value >> 6] |= static_cast<uint64_t>(present) << (value & 63);
    }
    void storeInto(RecencySets& sets, uint32_t sizeClass) const {
        std::memcpy(sets.words[sizeClass], words, sizeof words);
    }
};

// The root tree covers at most this many leaf regions; each leaf region is
// halved further in the same way.
constexpr uint32_t MERGE_TREE_MAX_LEAVES = 512;
constexpr uint32_t MERGE_TREE_NODES = 2 * MERGE_TREE_MAX_LEAVES;

// floor(log2(value)), value >= 1.
inline uint32_t floorLog2(uint32_t value) { return 31u - static_cast<uint32_t>(__builtin_clz(value)); }

// The largest power of two strictly below size (size >= 2): the length of the
// left part of a split region.
inline uint32_t leftPartSize(uint32_t size) { return 1u << floorLog2(size - 1); }

// Shape of the tree over a region of n bytes: leafCount leaves of chunkSize
// bytes, the last ones cut at the region's end or wholly past it.
struct TreeShape {
    uint32_t chunkSize;
    uint32_t leafCount;
};

inline TreeShape treeShape(uint32_t n) {
    assert(n <= 0x80000000u);
    uint32_t p = 1;
    while (p < n) p <<= 1;
    TreeShape shape{p, 1};
    while (shape.chunkSize > 2 && shape.leafCount < MERGE_TREE_MAX_LEAVES) {
        shape.chunkSize >>= 1;
        shape.leafCount <<= 1;
    }
    return shape;
}

// Which left shares of a symbol are possible: t occurrences placed in room
// `left` and `right` can put lowest..lowest + open of them on the left.
// open = 0 means the share is forced and nothing is coded. Once one side is
// full, every later symbol of the node (whose counts add up to the room left
// on the other side) is forced wholly to the other side.
struct ShareRange {
    uint32_t lowest;
    uint32_t open;
};

inline ShareRange shareRange(uint32_t t, uint32_t left, uint32_t right) {
    // lowest = max(t - right, 0), highest = min(t, left), without branches:
    // which case holds depends on the data and is hard to predict.
    uint32_t lowest = (t - right) & (0u - static_cast<uint32_t>(t > right));
    uint32_t highest = left ^ ((t ^ left) & (0u - static_cast<uint32_t>(t < left)));
    return ShareRange{lowest, highest - lowest};
}

// Puts the smaller of two keys first, without a branch.
inline void orderKeys(uint64_t& a, uint64_t& b) {
    const uint64_t low = a < b ? a : b, high = a < b ? b : a;
    a = low;
    b = high;
}

// A sorting network: a fixed sequence of compare-exchanges that no key
// steers (optimal for four keys).
inline void sortFourKeys(uint64_t* k) {
    orderKeys(k[0], k[1]), orderKeys(k[2], k[3]), orderKeys(k[0], k[2]), orderKeys(k[1], k[3]);
    orderKeys(k[1], k[2]);
}
// Ranks keys[0 .. count) (distinct, each below 2^31) and writes position
// base + k of keys[k]'s entry, from key & 0xFF, at order[base + its rank]:
// count^2 comparisons, but no branch that the keys steer, and the compiler
// compares several keys at a time.
inline void rankKeys(const int32_t* keys, uint32_t count, uint8_t* order) {
    for (uint32_t k = 0; k < count; ++k) {
        const int32_t key = keys[k];
        uint32_t rank = 0;
        for (uint32_t f = 0; f < count; ++f) rank += keys[f] < key;
        order[rank] = static_cast<uint8_t>(key);
    }
}

// The order in which FLAG_MAX decides a node's entries: their positions in
// list (ascending by symbol), sorted by ascending count, equal counts in list
// order. order must have room for 256 positions; those past entries are left
// undefined. Kept out of line: inlined into the walks it changes how the
// compiler lays out the other modes' walks in the same file (measured more
// branch misses in raw-mode decoding).
[[gnu::noinline]] inline void countOrder(const SymbolCount* list, uint32_t entries, uint8_t* order) {
    if (entries == 2) {
        uint8_t second = list[1].count < list[0].count;
        order[0] = second;
        order[1] = static_cast<uint8_t>(1 - second);
        return;
    }
    // (count, position) as one key: keys are distinct and order as wanted.
    uint64_t keys[256];
    // The shortest lists: a sorting network over 4 keys, the missing ones
    // padded with keys above every real one.
    auto sortPadded = [&](uint32_t width, void (*sort)(uint64_t*)) {
        for (uint32_t e = 0; e < width; ++e) keys[e] = UINT64_MAX;
        for (uint32_t e = 0; e < entries; ++e) keys[e] = (static_cast<uint64_t>(list[e].count) << 8) | e;
        sort(keys);
        for (uint32_t e = 0; e < width; ++e) order[e] = static_cast<uint8_t>(keys[e]);
    };
    if (entries <= 4) return sortPadded(4, sortFourKeys);
    if (entries <= 8) {
        // Up to eight: ranking costs less than counting into buckets. Always
        // eight keys, the missing ones padded with keys above every real one
        // (which rank past the real ones), so that no loop's length varies.
        int32_t small[8];
        for (uint32_t e = 0; e < 8; ++e) small[e] = static_cast<int32_t>(INT32_MAX - 8 + e);
        uint32_t largest = 0;
        for (uint32_t e = 0; e < entries; ++e) {
            largest |= list[e].count;
            small[e] = static_cast<int32_t>((list[e].count << 8) | e);
        }
        if (largest < (1u << 23)) return rankKeys(small, 8, order);
    }
    // Counts below SMALL_COUNTS are sorted by counting: one bucket for each,
    // filled in list order (a node of many entries mostly has small counts);
    // the larger ones share the last bucket and are ranked there.
    constexpr uint32_t SMALL_COUNTS = 32;
    constexpr uint32_t LARGE = SMALL_COUNTS - 1;  // bucket of counts from SMALL_COUNTS on
    constexpr uint32_t MOST_RANKED = 64;
    uint32_t starts[SMALL_COUNTS] = {};
    uint32_t largest = 0;
    auto bucketOf = [](uint32_t count) { return (count < SMALL_COUNTS ? count : SMALL_COUNTS) - 1; };
    for (uint32_t e = 0; e < entries; ++e) {
        const uint32_t count = list[e].count;
        largest |= count;
        ++starts[bucketOf(count)];
    }
    const uint32_t ranked = starts[LARGE];
    if (ranked <= MOST_RANKED && largest < (1u << 23)) {
        // Buckets from the largest count's on are empty but the last, which
        // starts after all the others.
        const uint32_t used = largest < LARGE ? largest : LARGE;
        uint32_t sum = 0;
        for (uint32_t b = 0; b < used; ++b) {
            const uint32_t n = starts[b];
            starts[b] = sum;
            sum += n;
        }
        starts[LARGE] = entries - ranked;
        // Every entry's key is written at the next free place of the last
        // bucket's keys, so only those of that bucket stay.
        int32_t large[MOST_RANKED + 1];
        const uint32_t largeStart = entries - ranked;
        for (uint32_t e = 0; e < entries; ++e) {
            const uint32_t count = list[e].count;
            large[starts[LARGE] - largeStart] = static_cast<int32_t>((count << 8) | e);
            order[starts[bucketOf(count)]++] = static_cast<uint8_t>(e);
        }
        if (ranked >= 2) rankKeys(large, ranked, order + largeStart);
        return;
    }
    // Longer lists: a stable radix sort of the positions by count, a byte
    // at a time from the lowest, as many passes as the largest count has
    // bytes. The positions start in list order, so equal counts keep it.
    uint8_t from[256], to[256];
    for (uint32_t e = 0; e < entries; ++e) from[e] = static_cast<uint8_t>(e);
    uint8_t* source = from;
    uint8_t* target = to;
    for (uint32_t shift = 0; shift < 32 && (largest >> shift) != 0; shift += 8) {
        uint32_t starts[256] = {};
        for (uint32_t e = 0; e < entries; ++e) ++starts[(list[e].count >> shift) & 0xFF];
        uint32_t sum = 0;
        for (uint32_t d = 0; d < 256; ++d) {
            const uint32_t n = starts[d];
            starts[d] = sum;
            sum += n;
        }
        for (uint32_t k = 0; k < entries; ++k) {
            const uint8_t e = source[k];
            target[starts[(list[e].count >> shift) & 0xFF]++] = e;
        }
        std::swap(source, target);
    }
    std::memcpy(order, source, entries);
}

// fillRatio: how full the left side's room is compared with the whole, 0..15.
// 16 x left wraps for left >= 2^28, alike on both sides.
inline uint32_t fillRatio(uint32_t left, uint32_t right) { return (left * 16u) / (left + right); }

// In range mode a share s (0..open) is sent as an outcome of SplitModel and,
// unless the outcome is even or the distance can only be 0, a distance from
// the middle (0..bisectionMax(open)) coded by bisection. Left-heavy shares
// count up from just above the middle, right-heavy shares down from just
// below it.
inline uint32_t bisectionMax(uint32_t open) { return (open - 1) >> 1; }

inline uint32_t shareOutcome(uint32_t share, uint32_t open) {
    static_assert(SplitModel::LEFT_HEAVY == 0 && SplitModel::RIGHT_HEAVY == 1 && SplitModel::EVEN == 2, "");
    uint32_t other = open - share;
    return 2 - 2 * static_cast<uint32_t>(share > other) - static_cast<uint32_t>(share < other);
}

// The distance from the middle of a left-heavy or right-heavy share:
// (|share - other| - 1) / 2, without a branch.
inline uint32_t shareDistance(uint32_t share, uint32_t open) {
    const uint32_t other = open - share;
    const uint32_t leftHeavy = 0u - static_cast<uint32_t>(share > other);
    return ((((share - other) & leftHeavy) | ((other - share) & ~leftHeavy)) - 1) >> 1;
}

// outcome is LEFT_HEAVY or RIGHT_HEAVY; chosen without a branch, as it
// follows the data.
inline uint32_t shareFromDistance(uint32_t outcome, uint32_t distance, uint32_t open) {
    const uint32_t leftHeavy = (open >> 1) + 1 + distance, rightHeavy = ((open + 1) >> 1) - 1 - distance;
    return leftHeavy ^ ((leftHeavy ^ rightHeavy) & (0u - outcome));
}

}  // namespace vesk
