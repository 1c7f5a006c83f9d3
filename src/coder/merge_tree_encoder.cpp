// merge_tree_encoder.cpp - building the merge tree of a block and writing its
// split codes.
//
// The top of the tree (at most 512 leaf regions) is built bottom-up in the
// node table: leaf histograms by counting, inner nodes by merging their
// children's sorted lists. Its walk in pre-order writes the split codes; at
// each leaf region of more than two bytes it goes on top-down (encodeRegion):
// every node counts the bytes of its left part, which gives both children's
// histograms from its own. The order of the codes is that of one pre-order
// walk over the whole tree of halvings, whatever its shape of tables.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "coder/block_encoder.h"

namespace vesk {

namespace {

// Fills `leaf` with the histogram of the `length` bytes at data. The four
// counter rows are 0 on entry and on return.
void countLeaf(uint32_t (*rows)[256], const uint8_t* data, uint32_t length, MergeNode& leaf) {
    leaf.length = length;
    if (length >= 256) {
        // Long leaves: four rows take turns (runs of one value would chain
        // every increment of a single row on the one before), then a scan of
        // all values gives the histogram in order.
        const uint8_t* p = data;
        for (const uint8_t* end = data + (length & ~3u); p != end; p += 4) {
            ++rows[0][p[0]];
            ++rows[1][p[1]];
            ++rows[2][p[2]];
            ++rows[3][p[3]];
        }
        for (const uint8_t* end = data + length; p != end; ++p) ++rows[0][*p];
        uint32_t e = 0;
        for (uint32_t s = 0; s < 256; ++s) {
            uint32_t count = rows[0][s] + rows[1][s] + rows[2][s] + rows[3][s];
            rows[0][s] = rows[1][s] = rows[2][s] = rows[3][s] = 0;
            leaf.entries[e] = SymbolCount{count, static_cast<uint8_t>(s)};
            e += count != 0;
        }
        leaf.symbolCount = e;
        return;
    }
    uint32_t* counters = rows[0];
    if (length == 2) {
        uint8_t a = data[0], b = data[1];
        if (a == b) {
            leaf.symbolCount = 1;
            leaf.entries[0] = SymbolCount{2, a};
        } else {
            leaf.symbolCount = 2;
            leaf.entries[0] = SymbolCount{1, a < b ? a : b};
            leaf.entries[1] = SymbolCount{1, a < b ? b : a};
        }
        return;
    }
    uint8_t distinct[256];
    uint32_t distinctCount = 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t b = data[i];
        if (counters[b]++ == 0) distinct[distinctCount++] = b;
    }
    if (distinctCount > 48) {
        // Many values: a scan of all 256 counters is cheaper than a sort.
        uint32_t e = 0;
        for (uint32_t s = 0; s < 256; ++s) {
            if (counters[s] == 0) continue;
            leaf.entries[e++] = SymbolCount{counters[s], static_cast<uint8_t>(s)};
            counters[s] = 0;
        }
    } else {
        for (uint32_t i = 1; i < distinctCount; ++i) {
            uint8_t v = distinct[i];
            uint32_t j = i;
            for (; j > 0 && distinct[j - 1] > v; --j) distinct[j] = distinct[j - 1];
            distinct[j] = v;
        }
        for (uint32_t i = 0; i < distinctCount; ++i) {
            uint8_t s = distinct[i];
            leaf.entries[i] = SymbolCount{counters[s], s};
            counters[s] = 0;
        }
    }
    leaf.symbolCount = distinctCount;
}

// parent = the merge of two sorted histograms; a symbol in both gets the sum.
void mergeChildren(const MergeNode& left, const MergeNode& right, MergeNode& parent) {
    parent.length = left.length + right.length;
    if (right.symbolCount == 0) {
        parent.symbolCount = left.symbolCount;
        std::memcpy(parent.entries, left.entries, left.symbolCount * sizeof(SymbolCount));
        return;
    }
    const SymbolCount* a = left.entries;
    const SymbolCount* aEnd = a + left.symbolCount;
    const SymbolCount* b = right.entries;
    const SymbolCount* bEnd = b + right.symbolCount;
    SymbolCount* out = parent.entries;
    while (a != aEnd && b != bEnd) {
        if (a->symbol < b->symbol) {
            *out++ = *a++;
        } else if (b->symbol < a->symbol) {
            *out++ = *b++;
        } else {
            *out++ = SymbolCount{a->count + b->count, a->symbol};
            ++a;
            ++b;
        }
    }
    while (a != aEnd) *out++ = *a++;
    while (b != bEnd) *out++ = *b++;
    parent.symbolCount = static_cast<uint32_t>(out - parent.entries);
}

}  // namespace

// value (0..max, max >= 1) by halving: each step says whether the value lies
// in the lower or the upper part of what is still possible.
inline void BlockEncoder::encodeBisection(uint32_t value, uint32_t max) {
    RangeEncoder& coder = bits.coder();
    uint32_t step = 0, path = 0;
    for (;;) {
        uint32_t mid = max >> 1;
        uint32_t ctx = BisectionModel::context(sizeGroup, step, max, path, recentBit);
        // Upper (value > mid): value -= mid + 1 and max -= mid + 1, which is
        // mid less one for an even max; lower: max = mid. Without branches,
        // as the outcome follows the data.
        static_assert(BisectionModel::LOWER == 0 && BisectionModel::UPPER == 1, "");
        uint32_t outcome = value > mid;
        value -= (mid + 1) & (0u - outcome);
        max = mid - (outcome & ~max & 1);
        if (decisionObserver) decisionObserver->bisectionDecision(ctx, outcome);
        bisectionModel.encode(coder, ctx, outcome);
        if (max == 0) return;
        path = ((path << 1) | outcome) & 15;
        step += step < 7;
    }
}

// A left share in range mode: left-heavy, right-heavy or even, then for the
// first two the distance from the middle by bisection.
inline void BlockEncoder::encodeShare(uint32_t share, uint32_t open, uint32_t left, uint32_t right,
                               uint8_t symbol) {
    uint32_t ctx = SplitModel::context(sizeGroup, fillRatio(left, right), open, recentBit);
    uint32_t outcome = shareOutcome(share, open);
    if (decisionObserver) decisionObserver->splitDecision(ctx, symbol, outcome);
    splitModel.encode(bits.coder(), ctx, outcome, (open & 1) == 0);
    if (outcome == SplitModel::EVEN) return;
    uint32_t max = bisectionMax(open);
    if (max != 0) encodeBisection(shareDistance(share, open), max);
}

void BlockEncoder::encodeTree(const uint8_t* data, uint32_t n) {
    TreeShape shape = treeShape(n);
    buildTree(data, n, shape);

    // The head of the block: the even length and the root's histogram, each
    // count bounded by what the entries before it left over.
    bits.putBits(n, 32);
    const MergeNode& root = tree.nodes[0];
    uint32_t remaining = n;
    for (uint32_t e = 0; e < root.symbolCount; ++e) {
        const SymbolCount& entry = root.entries[e];
        bits.putBits(entry.symbol, 8);
        if (bits.usesRangeCoder())
            bits.putUniform(entry.count, remaining);
        else
            bits.putBounded(entry.count, remaining);
        remaining -= entry.count;
    }

    TreeWalk walk{data, n, shape.chunkSize};
    visitNode(walk, 0, 0, shape.chunkSize * shape.leafCount);
}

void BlockEncoder::buildTree(const uint8_t* data, uint32_t n, TreeShape shape) {
    MergeNode* nodes = tree.nodes;
    const uint32_t leafCount = shape.leafCount, chunkSize = shape.chunkSize;
    for (uint32_t k = 0; k < leafCount; ++k) {
        MergeNode& leaf = nodes[leafCount - 1 + k];
        uint32_t start = k * chunkSize;
        if (start >= n) {
            leaf.symbolCount = 0;
            leaf.length = 0;
            continue;
        }
        uint32_t length = n - start < chunkSize ? n - start : chunkSize;
        countLeaf(tree.counters, data + start, length, leaf);
    }
    for (uint32_t i = leafCount - 1; i-- > 0;) mergeChildren(nodes[2 * i + 1], nodes[2 * i + 2], nodes[i]);
}

void BlockEncoder::visitNode(const TreeWalk& walk, uint32_t node, uint32_t start, uint32_t regionSize) {
    const MergeNode* nodes = tree.nodes;
    const MergeNode& current = nodes[node];
    if (current.length <= walk.chunkSize) {
        // A leaf region: split further unless it holds a single value or a
        // single pair.
        if (current.symbolCount >= 2) {
            uint32_t m = walk.length - start < walk.chunkSize ? walk.length - start : walk.chunkSize;
            if (m > 2) encodeRegion(walk.data + start, m, current.entries, current.symbolCount);
        }
        return;
    }
    const MergeNode& left = nodes[2 * node + 1];
    const MergeNode& right = nodes[2 * node + 2];
    if (current.symbolCount >= 2 && right.symbolCount >= 1) {
        // The left child's count of each of the node's symbols.
        uint32_t leftCounts[256];
        const SymbolCount* leftEntry = left.entries;
        const SymbolCount* leftEnd = leftEntry + left.symbolCount;
        for (uint32_t e = 0; e < current.symbolCount; ++e) {
            uint32_t inLeft = 0;
            if (leftEntry != leftEnd && leftEntry->symbol == current.entries[e].symbol) inLeft = (leftEntry++)->count;
            leftCounts[e] = inLeft;
        }
        encodeSplit(current.entries, leftCounts, current.symbolCount, left.length, right.length);
    }
    uint32_t half = regionSize >> 1;
    if (left.symbolCount >= 2 && left.length > 2) visitNode(walk, 2 * node + 1, start, half);
    if (right.symbolCount >= 2 && right.length > 2) visitNode(walk, 2 * node + 2, start + half, half);
}

// A leaf region of the root tree, coded top-down: each node counts the bytes
// of its left part and hands both children their histograms, which come out
// in symbol order from its own. The recursion is at most about 21 deep, each
// level holding two lists of at most 256 entries.
void BlockEncoder::encodeRegion(const uint8_t* data, uint32_t size, const SymbolCount* list, uint32_t entries) {
    if (flags & FLAG_MAX)
        encodeRegionOf<SPLIT_BY_COUNT>(data, size, list, entries);
    else if (bits.usesRangeCoder())
        encodeRegionOf<SPLIT_RANGE>(data, size, list, entries);
    else
        encodeRegionOf<SPLIT_RAW>(data, size, list, entries);
}

// Without FLAG_MAX (SPLIT_RAW, SPLIT_RANGE) the shares are written in symbol
// order as the node's counts are taken; with it (SPLIT_BY_COUNT) encodeSplit
// writes them once all counts are known.
template <BlockEncoder::SplitMode MODE>
void BlockEncoder::encodeRegionOf(const uint8_t* data, uint32_t size, const SymbolCount* list, uint32_t entries) {
    assert(size > 2 && entries >= 2);
    const uint32_t leftSize = leftPartSize(size), rightSize = size - leftSize;
    SymbolCount leftList[256], rightList[256];
    uint32_t leftCounts[256];
    uint32_t leftEntries = 0, rightEntries = 0;
    uint32_t roomLeft = leftSize, roomRight = rightSize;
    if (MODE == SPLIT_RANGE) {
        sizeClass = floorLog2(leftSize);
        sizeGroup = sizeClass >> 2;
    }

    auto place = [&](uint32_t e, uint8_t symbol, uint32_t total, uint32_t inLeft) {
        leftList[leftEntries] = SymbolCount{inLeft, symbol};
        leftEntries += inLeft != 0;
        rightList[rightEntries] = SymbolCount{total - inLeft, symbol};
        rightEntries += total != inLeft;
        if (MODE == SPLIT_BY_COUNT) {
            leftCounts[e] = inLeft;
            return;
        }
        // Nothing is written for a forced share, so also nothing once one
        // side is full.
        ShareRange range = shareRange(total, roomLeft, roomRight);
        if (MODE == SPLIT_RAW)
            bits.putBounded(inLeft - range.lowest, range.open);
        else if (range.open != 0)
            encodeShare(inLeft - range.lowest, range.open, roomLeft, roomRight, symbol);
        roomLeft -= inLeft;
        roomRight -= total - inLeft;
    };

    // The left part's count of each symbol of the node, then both children's
    // lists. Four counter rows take turns, so that runs of one value (common
    // in block-sorted data) do not chain every increment on the one before.
    uint32_t e = 0;
    if (leftSize == 2) {
        const uint8_t first = data[0], second = data[1];
        do {  // entries >= 2
            const uint8_t symbol = list[e].symbol;
            place(e, symbol, list[e].count,
                  static_cast<uint32_t>(first == symbol) + static_cast<uint32_t>(second == symbol));
        } while (++e < entries);
    } else {
        uint32_t(*rows)[256] = regionCounters;
        for (const uint8_t *p = data, *end = data + leftSize; p != end; p += 4) {
            ++rows[0][p[0]];
            ++rows[1][p[1]];
            ++rows[2][p[2]];
            ++rows[3][p[3]];
        }
        do {
            const uint8_t symbol = list[e].symbol;
            const uint32_t inLeft = rows[0][symbol] + rows[1][symbol] + rows[2][symbol] + rows[3][symbol];
            rows[0][symbol] = rows[1][symbol] = rows[2][symbol] = rows[3][symbol] = 0;
            place(e, symbol, list[e].count, inLeft);
        } while (++e < entries);
    }
    if (MODE == SPLIT_BY_COUNT) encodeSplit(list, leftCounts, entries, leftSize, rightSize);

    if (leftSize > 2 && leftEntries > 1) encodeRegionOf<MODE>(data, leftSize, leftList, leftEntries);
    if (rightSize > 2 && rightEntries > 1) encodeRegionOf<MODE>(data + leftSize, rightSize, rightList, rightEntries);
}

// The split codes of one node: for each symbol in turn, how many of its
// occurrences lie in the left child, as far as the room left on the two sides
// does not force it. Once one side is full the rest is known.
void BlockEncoder::encodeSplit(const SymbolCount* list, const uint32_t* leftCounts, uint32_t entries,
                               uint32_t leftSize, uint32_t rightSize) {
    uint32_t roomLeft = leftSize, roomRight = rightSize;
    sizeClass = floorLog2(leftSize);
    sizeGroup = sizeClass >> 2;
    const bool rangeMode = bits.usesRangeCoder();

    if (!(flags & FLAG_MAX)) {
        for (uint32_t e = 0; e < entries; ++e) {
            if (roomLeft == 0 || roomRight == 0) break;
            const uint32_t total = list[e].count, inLeft = leftCounts[e];
            ShareRange range = shareRange(total, roomLeft, roomRight);
            if (range.open != 0) {
                if (rangeMode)
                    encodeShare(inLeft - range.lowest, range.open, roomLeft, roomRight, list[e].symbol);
                else
                    bits.putBounded(inLeft - range.lowest, range.open);
            }
            roomLeft -= inLeft;
            roomRight -= total - inLeft;
        }
        return;
    }

    // FLAG_MAX: symbols go in ascending order of count, equal counts by value.
    uint8_t order[256];
    countOrder(list, entries, order);

    if (!rangeMode) {
        for (uint32_t k = 0; k < entries; ++k) {
            if (roomLeft == 0 || roomRight == 0) break;
            const uint32_t e = order[k];
            const uint32_t total = list[e].count, inLeft = leftCounts[e];
            ShareRange range = shareRange(total, roomLeft, roomRight);
            if (range.open != 0) bits.putBounded(inLeft - range.lowest, range.open);
            roomLeft -= inLeft;
            roomRight -= total - inLeft;
        }
        return;
    }

    // Recency: the right child's values become the size class's set once the
    // node's own recentBits have been taken, so the walk goes on past a full
    // side (the shares there are forced and write nothing).
    ValueSet rightValues;
    const uint64_t* recent = recency.of(sizeClass);
    for (uint32_t k = 0; k < entries; ++k) {
        const uint32_t e = order[k];
        const uint32_t total = list[e].count, inLeft = leftCounts[e];
        const uint8_t symbol = list[e].symbol;
        ShareRange range = shareRange(total, roomLeft, roomRight);
        recentBit = RecencySets::contains(recent, symbol);
        rightValues.addIf(symbol, total != inLeft);
        if (range.open != 0) encodeShare(inLeft - range.lowest, range.open, roomLeft, roomRight, symbol);
        roomLeft -= inLeft;
        roomRight -= total - inLeft;
    }
    rightValues.storeInto(recency, sizeClass);
}

}  // namespace vesk
