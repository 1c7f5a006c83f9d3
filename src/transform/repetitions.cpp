// repetitions.cpp - tied groups that look periodic: sort the members whose
// suffix one period on is not itself a member, then place the others by
// walking the period back from the sorted ones, instead of comparing long
// equal stretches byte by byte.
//
// On entry every member gets the group's highest rank as a provisional rank,
// so a member one period before another reads that value as its key. Within
// one handling all members share their third byte, which the provisional
// ranks overwrite; savedByte keeps it for finalize.
#include <algorithm>
#include <cassert>

#include "transform/forward_transform.h"
#include "transform/forward_transform_internal.h"

namespace vesk {

void ForwardTransform::sortRepetitions(uint32_t* slots, uint32_t count, uint32_t depth) {
    const uint32_t provisional = nextRank + count - 1;
    if (nestingLevel == 0) savedByte = uint8_t(rank[slots[0] - depth]);
    for (uint32_t i = 0; i < count; ++i) rank[slots[i] - depth] = provisional;
    splitRepetitions(slots, count, depth, 3);
    if (nestingLevel == 0) savedByte = 255;
}

// Splits the group by the key one period (depth - level) on: less, equal (the
// member one period on is a member too) and greater. Level 3 tries period
// depth - 3 and passes the less and greater classes on to period depth - 2;
// level 2 sorts them. The equal class is placed last, by induction.
void ForwardTransform::splitRepetitions(uint32_t* slots, uint32_t count, uint32_t depth, uint32_t level) {
    const uint32_t period = depth - level;
    const uint32_t firstRank = nextRank;
    ++nestingLevel;

    uint32_t less, equal, greater;
    partitionByKey(slots, count, firstRank + count - 1, level, &less, &equal, &greater);

    // Marks a class with its highest rank; the entry after each member becomes
    // a link to it.
    auto markClass = [&](uint32_t begin, uint32_t size, uint32_t value) {
        for (uint32_t i = begin; i < begin + size; ++i) {
            const uint32_t start = slots[i] - depth;
            rank[start] = value;
            rank[start + 1] &= ~RANK_FLAG;
        }
    };
    const uint32_t equalRank = firstRank + less + equal - 1;
    if (equal > 0) markClass(less, equal, equalRank);

    if (level > 2) {
        if (less > 0) {
            if (less != count) markClass(0, less, firstRank + less - 1);
            splitRepetitions(slots, less, depth, level - 1);
        }
        if (greater > 0) {
            const uint32_t resume = nextRank;
            nextRank += equal;
            splitRepetitions(slots + less + equal, greater, depth, level - 1);
            nextRank = resume;
        }
    } else {
        if (less > 1) {
            if (less != count) markClass(0, less, firstRank + less - 1);
            sortGroup(slots, less, depth);
        } else if (less == 1) {
            finalize(slots, depth);
        }
        if (greater > 0) {
            // The greater class keeps the group's highest rank as provisional.
            const uint32_t resume = nextRank;
            nextRank += equal;
            if (greater > 1)
                sortGroup(slots + less + equal, greater, depth);
            else
                finalize(slots + less + equal, depth);
            nextRank = resume;
        }
    }

    if (equal > 0) {
        // Less and greater slots now hold suffix starts in sorted order. Each
        // equal member lies one period before another member; walk from the
        // sorted ones, the left side ascending and the right side descending,
        // so chains of repeats follow each other.
        uint32_t remaining = equal;
        uint32_t fill = less;
        for (uint32_t j = 0; remaining > 0 && j < fill; ++j) {
            const uint32_t start = slots[j];
            if (start >= period && key(start - period) == equalRank) {
                slots[fill++] = start - period;
                --remaining;
            }
        }
        fill = less + equal;
        for (uint32_t k = count; remaining > 0 && k-- > fill;) {
            const uint32_t start = slots[k];
            if (start >= period && key(start - period) == equalRank) {
                slots[--fill] = start - period;
                --remaining;
            }
        }
        assert(remaining == 0);
        for (uint32_t i = less; i < less + equal; ++i) finalize(slots + i, 0);
    }

    nextRank += greater;
    --nestingLevel;
}

// Orders the slots as [key < value | key = value | key > value] by the key at
// cursor - back, and reports the three sizes. Cursors are not moved.
void ForwardTransform::partitionByKey(uint32_t* slots, uint32_t count, uint32_t value, uint32_t back,
                                      uint32_t* lessCount, uint32_t* equalCount, uint32_t* greaterCount) {
    uint32_t lessEnd = 0, scan = 0, greaterStart = count;
    while (scan < greaterStart) {
        const uint32_t k = key(slots[scan] - back);
        if (k == value) {
            ++scan;
        } else if (k < value) {
            std::swap(slots[scan], slots[lessEnd]);
            ++lessEnd;
            ++scan;
        } else {
            // Take the last unexamined element that is not greater.
            while (greaterStart - 1 > scan && key(slots[greaterStart - 1] - back) > value) --greaterStart;
            --greaterStart;
            std::swap(slots[scan], slots[greaterStart]);
        }
    }
    *lessCount = lessEnd;
    *equalCount = scan - lessEnd;
    *greaterCount = count - scan;
}

}  // namespace vesk
