// share_walk.h - the walk of one merge-tree node's shares: which symbol is
// decided in which order, what the room left forces, and how a share is
// coded. The one definition that the block encoder and the block decoder
// both instantiate.
//
// The coding side is a template argument. The encoder's side knows every
// share and codes it; the decoder's side reads it. Both return what was
// coded, so each decision is written once here: the encoder's side passes
// the known outcome through, the decoder's side ignores it (and the compiler
// drops what computed it). The mode (raw or range coder, list or count order)
// is a template argument too, chosen once per block.
#pragma once

#include <cstdint>

#include "coder/merge_tree.h"
#include "coder/models.h"

namespace vesk {

// How a block's split codes are made: RANGE, shares through SplitModel and
// BisectionModel (else by doubling masks); BY_COUNT, a node's entries decided
// in ascending order of count (FLAG_MAX), else in symbol order. The recency
// contexts exist only with both.
template <bool RANGE, bool BY_COUNT>
struct SplitMode {
    static constexpr bool range = RANGE;
    static constexpr bool byCount = BY_COUNT;
    static constexpr bool recency = RANGE && BY_COUNT;
};

// Calls action(SplitMode<...>{}) with the mode of flags, once per block.
template <class Action>
inline void withSplitMode(bool rangeMode, bool byCount, Action&& action) {
    if (rangeMode) {
        if (byCount)
            action(SplitMode<true, true>{});
        else
            action(SplitMode<true, false>{});
    } else {
        if (byCount)
            action(SplitMode<false, true>{});
        else
            action(SplitMode<false, false>{});
    }
}

// The two children's histograms that a node's shares give, in symbol order.
struct ChildLists {
    SymbolCount left[256];
    SymbolCount right[256];
    uint32_t leftEntries;
    uint32_t rightEntries;
};

// Fills a node's ChildLists (or lists of the same shape with room for as
// many entries as the node's children can hold) as the walk places each
// entry's shares.
template <class Lists>
struct ChildListPlacer {
    Lists& children;
    uint32_t leftEntries = 0, rightEntries = 0;

    explicit ChildListPlacer(Lists& lists) : children(lists) {}
    [[gnu::always_inline]] void place(uint8_t symbol, uint32_t total, uint32_t share) {
        children.left[leftEntries] = SymbolCount{share, symbol};
        leftEntries += share != 0;
        children.right[rightEntries] = SymbolCount{total - share, symbol};
        rightEntries += total != share;
    }
    void finish() {
        children.leftEntries = leftEntries;
        children.rightEntries = rightEntries;
    }
};

// The models a share is coded with in range mode.
struct ShareModels {
    SplitModel& split;
    BisectionModel& bisection;
};

// A share 0..open (open >= 1) in range mode: left-heavy, right-heavy or even,
// then for the first two the distance from the middle by bisection. share is
// the value to code on the encoding side (ignored on the decoding side);
// returns the share coded.
//
// Side provides split(model, ctx, outcome, evenAllowed, symbol) and
// bisect(model, ctx, outcome), each returning the outcome coded.
template <class Side>
[[gnu::always_inline]] inline uint32_t codeShare(Side& side, const ShareModels& models, uint32_t share,
                                                 uint32_t open, uint32_t fill, uint32_t sizeGroup,
                                                 uint32_t recentBit, uint8_t symbol) {
    const uint32_t splitContext = SplitModel::context(sizeGroup, fill, open, recentBit);
    const uint32_t outcome =
        side.split(models.split, splitContext, shareOutcome(share, open), (open & 1) == 0, symbol);
    // A branch on the outcome (measured faster than folding the even case
    // into the loop test): while it is predicted, the next share's work
    // need not wait for this decision.
    if (outcome == SplitModel::EVEN) return open >> 1;
    // The distance from the middle, by halving what is still possible: each
    // step says whether it lies in the lower or the upper part. value is
    // what the encoder has left to send, distance what the decoder has read.
    static_assert(BisectionModel::LOWER == 0 && BisectionModel::UPPER == 1, "");
    uint32_t max = bisectionMax(open);
    if (max == 0) return shareFromDistance(outcome, 0, open);
    uint32_t value = shareDistance(share, open), distance = 0;
    uint32_t step = 0, path = 0;
    do {
        const uint32_t mid = max >> 1;
        const uint32_t ctx = BisectionModel::context(sizeGroup, step, max, path, recentBit);
        // Upper: the value lies above mid, max drops by mid + 1 (mid less one
        // for an even max); lower: max = mid. Without branches, as the
        // outcome follows the data.
        const uint32_t upper = side.bisect(models.bisection, ctx, value > mid);
        const uint32_t skipped = (mid + 1) & (0u - upper);
        value -= skipped;
        distance += skipped;
        max = mid - (upper & ~max & 1);
        path = ((path << 1) | upper) & 15;
        step += step < 7;
    } while (max != 0);
    return shareFromDistance(outcome, distance, open);
}

// Decides the shares of a node whose region is leftSize + rightSize bytes
// (leftSize, rightSize >= 1) and whose histogram is list (entries >= 2,
// counts summing to the region's size), and hands each entry's shares to
// placer, in list order: placer.place(symbol, count, left share).
//
// Order: list order, or with BY_COUNT ascending count, equal counts in list
// order. Each share is what the room left on the two sides does not force;
// once one side is full every later share is forced (nothing is coded) and
// the rest goes whole to the other side, so the walk needs no stop of its
// own. With recency, each symbol's context bit is whether it lay in the right
// child of the latest node of the same size class, and this node's right
// child then becomes that set.
//
// Side provides: KNOWS_SHARES (true on the encoding side); knownShare(e),
// the left share of entry e (encoding side); bounded(value, bound), a
// doubling-mask code of 0..bound returning the value; and share(...), which
// codes a share in range mode by codeShare (the side chooses how it is
// compiled in).
template <class Mode, class Side, class Placer>
[[gnu::always_inline]] inline void walkSharesInto(Side& side, const ShareModels& models, RecencySets& recency,
                                                  const SymbolCount* list, uint32_t entries,
                                                  uint32_t leftSize, uint32_t rightSize, Placer& placer) {
    const uint32_t sizeClass = floorLog2(leftSize), sizeGroup = sizeClass >> 2;
    uint32_t roomLeft = leftSize, roomRight = rightSize;
    // roomLeft + roomRight, kept apart: it does not depend on the shares, so
    // the decoder's division by it in fillRatio need not wait for them (the
    // encoder, which knows its shares, divides by the sum).
    uint32_t room = leftSize + rightSize;

    auto decide = [&](uint32_t e, uint32_t known, uint32_t recentBit) __attribute__((always_inline)) {
        const uint32_t total = list[e].count;
        const ShareRange range = shareRange(total, roomLeft, roomRight);
        // No share exceeds the left part: with a small leftSize known at
        // compile time, the decoder's walk drops the bisections that cannot
        // occur (the encoder's walk, whose sizes vary, is left as it was).
        if (!Side::KNOWS_SHARES && range.open > leftSize) __builtin_unreachable();
        uint32_t coded = 0;
        if constexpr (Mode::range) {
            if (range.open != 0)
                coded = side.share(models, known - range.lowest, range.open,
                                   fillRatio(roomLeft, Side::KNOWS_SHARES ? roomRight : room - roomLeft),
                                   sizeGroup, recentBit, list[e].symbol);
        } else {
            coded = side.bounded(known - range.lowest, range.open);
        }
        const uint32_t share = Side::KNOWS_SHARES ? known : range.lowest + coded;
        room -= total;
        roomLeft -= share;
        roomRight -= total - share;
        return share;
    };

    auto place = [&](uint32_t e, uint32_t share) __attribute__((always_inline)) {
        placer.place(list[e].symbol, list[e].count, share);
    };

    if constexpr (!Mode::byCount) {
        uint32_t e = 0;
        do {  // entries >= 2
            if constexpr (Side::KNOWS_SHARES) {
                // The children's lists first, as the share is known: the
                // coding that follows then holds fewer values at once.
                const uint32_t known = side.knownShare(e);
                place(e, known);
                decide(e, known, 0);
            } else {
                place(e, decide(e, 0, 0));
            }
        } while (++e < entries);
    } else {
        uint8_t order[256];
        countOrder(list, entries, order);
        uint32_t shares[256];
        const uint64_t* recent = recency.of(sizeClass);
        for (uint32_t k = 0; k < entries; ++k) {
            const uint32_t e = order[k];
            const uint32_t recentBit = Mode::recency ? RecencySets::contains(recent, list[e].symbol) : 0;
            shares[e] = decide(e, side.knownShare(e), recentBit);
        }
        ValueSet rightValues;
        for (uint32_t e = 0; e < entries; ++e) {
            place(e, shares[e]);
            if (Mode::recency) rightValues.addIf(list[e].symbol, shares[e] != list[e].count);
        }
        if (Mode::recency) rightValues.storeInto(recency, sizeClass);
    }
}

// walkSharesInto that fills children with both children's histograms.
template <class Mode, class Side>
[[gnu::always_inline]] inline void walkShares(Side& side, const ShareModels& models, RecencySets& recency,
                                              const SymbolCount* list, uint32_t entries, uint32_t leftSize,
                                              uint32_t rightSize, ChildLists& children) {
    ChildListPlacer placer(children);
    walkSharesInto<Mode>(side, models, recency, list, entries, leftSize, rightSize, placer);
    placer.finish();
}

}  // namespace vesk
