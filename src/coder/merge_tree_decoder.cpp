// merge_tree_decoder.cpp - reading the split codes of a block's merge tree and
// writing the even part, leaf after leaf.
//
// The decoder needs no tree tables: it halves each region into a power-of-two
// left part and the rest, left part first, which is the encoder's tree of
// halvings walked in the same pre-order. The two child lists of a node live
// in the call; the recursion is about log2(block size) deep. Child lists are
// built only from the parent's entries with shares that the room allows, so
// their counts always add up to exactly the sizes of the two parts and
// nothing is written outside the region.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "coder/block_decoder.h"

namespace vesk {

void BlockDecoder::decodeTree(const SymbolCount* list, uint32_t entries, uint32_t leftSize,
                              uint32_t rightSize) {
    if (!bits.usesRangeCoder() && !(flags & FLAG_MAX))
        decodeTreeOf<true>(list, entries, leftSize, rightSize);
    else
        decodeTreeOf<false>(list, entries, leftSize, rightSize);
}

// A value 0..max (max >= 1) by halving, the mirror of encodeBisection.
inline uint32_t BlockDecoder::decodeBisection(uint32_t max) {
    RangeDecoder& coder = bits.coder();
    uint32_t value = 0, step = 0, path = 0;
    for (;;) {
        uint32_t half = max >> 1;
        uint32_t ctx = BisectionModel::context(sizeGroup, step, max, path, recentBit);
        uint32_t outcome = bisectionModel.decode(coder, ctx);
        value += (half + 1) & (0u - outcome);
        max = half - (outcome & ~max & 1);
        if (max == 0) return value;
        path = ((path << 1) | outcome) & 15;
        step += step < 7;
    }
}

// A left share in range mode, 0..open, with room `left` of the whole `room`
// on the left: left-heavy, right-heavy or even, then for the first two the
// distance from the middle. Inlined into the walk of the node's entries: a
// call per share costs more than the decision itself.
[[gnu::always_inline]] inline uint32_t BlockDecoder::decodeShare(uint32_t open, uint32_t left, uint32_t room) {
    uint32_t ctx = SplitModel::context(sizeGroup, fillRatio(left, room - left), open, recentBit);
    uint32_t outcome = splitModel.decode(bits.coder(), ctx, (open & 1) == 0);
    if (outcome == SplitModel::EVEN) return open >> 1;
    uint32_t max = bisectionMax(open);
    uint32_t distance = max != 0 ? decodeBisection(max) : 0;
    return shareFromDistance(outcome, distance, open);
}

// Writes a region whose histogram is list at the end of the output: a leaf
// of two bytes, or a region of one value.
inline void BlockDecoder::writeRegion(const SymbolCount* list, uint32_t entries, uint32_t size) {
    uint8_t* out = output + outputSize;
    outputSize += size;
    if (size == 2) {
        out[0] = list[0].symbol;
        out[1] = list[entries - 1].symbol;
    } else if (entries == 1) {
        std::memset(out, list[0].symbol, size);
    } else {
        for (uint32_t e = 0; e < entries; ++e) {
            std::memset(out, list[e].symbol, list[e].count);
            out += list[e].count;
        }
    }
}

// PLAIN_RAW: raw mode without FLAG_MAX, the default, compiled on its own.
template <bool PLAIN_RAW>
void BlockDecoder::decodeTreeOf(const SymbolCount* list, uint32_t entries, uint32_t leftSize,
                                uint32_t rightSize) {
    assert(leftSize >= 1 && rightSize >= 1 && entries >= 2);
    uint32_t roomLeft = leftSize, roomRight = rightSize;
    SymbolCount leftList[256], rightList[256];
    uint32_t leftEntries = 0, rightEntries = 0;

    if (PLAIN_RAW || !(flags & FLAG_MAX)) {
        // Entries in list order. Once one side is full, every later share is
        // forced (open 0, nothing read) and the rest goes to the other side.
        const bool rangeMode = !PLAIN_RAW && bits.usesRangeCoder();
        if (rangeMode) {
            sizeClass = floorLog2(leftSize);
            sizeGroup = sizeClass >> 2;
        }
        // room is roomLeft + roomRight, kept apart from them: it does not
        // depend on the shares decoded, so the division by it in fillRatio
        // need not wait for them.
        uint32_t room = leftSize + rightSize;
        uint32_t e = 0;
        do {  // entries >= 2
            const uint32_t total = list[e].count;
            const uint8_t symbol = list[e].symbol;
            ShareRange range = shareRange(total, roomLeft, roomRight);
            uint32_t share = range.lowest;
            if (!rangeMode)
                share += bits.getBounded(range.open);
            else if (range.open != 0)
                share += decodeShare(range.open, roomLeft, room);
            room -= total;
            leftList[leftEntries] = SymbolCount{share, symbol};
            leftEntries += share != 0;
            rightList[rightEntries] = SymbolCount{total - share, symbol};
            rightEntries += total != share;
            roomLeft -= share;
            roomRight -= total - share;
        } while (++e < entries);
    } else {
        // FLAG_MAX: entries are decided in ascending order of count, equal
        // counts in symbol (list) order; the lists come out in symbol order.
        sizeClass = floorLog2(leftSize);
        sizeGroup = sizeClass >> 2;
        const bool rangeMode = bits.usesRangeCoder();
        uint8_t order[256];
        countOrder(list, entries, order);

        uint32_t share[256];
        const uint64_t* recent = recency.of(sizeClass);
        uint32_t room = leftSize + rightSize;  // roomLeft + roomRight
        uint32_t k = 0;
        for (; k < entries && roomLeft != 0 && roomRight != 0; ++k) {
            const uint32_t e = order[k];
            const uint32_t total = list[e].count;
            ShareRange range = shareRange(total, roomLeft, roomRight);
            uint32_t s = range.lowest;
            if (rangeMode) {
                recentBit = RecencySets::contains(recent, list[e].symbol);
                if (range.open != 0) s += decodeShare(range.open, roomLeft, room);
            } else if (range.open != 0) {
                s += bits.getBounded(range.open);
            }
            room -= total;
            share[e] = s;
            roomLeft -= s;
            roomRight -= total - s;
        }
        const bool restLeft = roomLeft != 0;
        for (; k < entries; ++k) {
            const uint32_t e = order[k];
            share[e] = restLeft ? list[e].count : 0;
        }
        // The right child's values become its size class's recency set (read
        // in range mode only).
        ValueSet rightValues;
        for (uint32_t e = 0; e < entries; ++e) {
            const uint8_t symbol = list[e].symbol;
            const uint32_t toRight = list[e].count - share[e];
            leftList[leftEntries] = SymbolCount{share[e], symbol};
            leftEntries += share[e] != 0;
            rightList[rightEntries] = SymbolCount{toRight, symbol};
            rightEntries += toRight != 0;
            rightValues.addIf(symbol, toRight != 0);
        }
        rightValues.storeInto(recency, sizeClass);
    }

    if (leftSize > 2 && leftEntries > 1)
        decodeTreeOf<PLAIN_RAW>(leftList, leftEntries, leftSize >> 1, leftSize >> 1);
    else
        writeRegion(leftList, leftEntries, leftSize);
    if (rightSize > 2 && rightEntries > 1) {
        uint32_t part = leftPartSize(rightSize);
        decodeTreeOf<PLAIN_RAW>(rightList, rightEntries, part, rightSize - part);
    } else {
        writeRegion(rightList, rightEntries, rightSize);
    }
}

}  // namespace vesk
