// group_sort.cpp - sorting the star suffixes of every pair bucket: the bucket
// loop, insertion sort for small groups and a seven-class quicksort for large
// ones.
//
// A group is a run of star-list slots whose suffixes are known equal in their
// first `depth` bytes. Each slot holds a cursor, start + depth, and one key
// read at the cursor compares the next three bytes (or, where a rank is known,
// the whole rest of the suffix). Elements that stay tied advance by two.
// Groups are finished strictly from left to right, so final ranks are handed
// out in ascending order.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <type_traits>

#include "transform/forward_transform.h"
#include "transform/forward_transform_internal.h"

// The two partitions are written apart for reading, but each must be compiled
// into the loop of sortByPartition: called out of line, the partition state
// is spilled and the struct of bounds goes through memory (the forward
// transform of a periodic block then runs 15% more instructions).
#if defined(__GNUC__)
#define PARTITION_INLINE inline __attribute__((always_inline))
#else
#define PARTITION_INLINE inline
#endif

namespace vesk {

namespace {
// Elements ahead whose keys the cached sort's gathering pass prefetches: it
// does little else, so it runs far ahead of the misses.
constexpr uint32_t GATHER_PREFETCH = 64;
}  // namespace

void ForwardTransform::sortBuckets() {
    for (uint32_t b = bucketCount; b-- > 0;) {
        const uint32_t code = uint32_t(bucketOrder[b] & 0xFFFF);
        nextRank = bucketHead[code];
        sortGroup(starList + starStart[code], starCount[code], 2);
        assert(nextRank == bucketHead[code] + starCount[code]);
    }
}

void ForwardTransform::sortGroup(uint32_t* slots, uint32_t count, uint32_t depth) {
    if (count < SMALL_GROUP_LIMIT)
        sortSmallGroup(slots, count, depth);
    else
        sortLargeGroup(slots, count, depth);
}

// Insertion sort on keys with an explicit stack of pending runs. At most 16
// entries are live: a group of 15 pushes at most 15 runs, and nested calls
// (through repetition handling) work on the elements of one popped run.
void ForwardTransform::sortSmallGroup(uint32_t* slots, uint32_t count, uint32_t depth, bool keysKnown) {
    assert(count < SMALL_GROUP_LIMIT);
    // Every element ends in finalize, which rewrites the entries at its
    // start, usually on another cache line than its cursor: fetch them now,
    // so that their misses overlap each other and the sorting.
    for (uint32_t i = 0; i < count; ++i) prefetchForWrite(rank + slots[i] - depth);
    const uint32_t bottom = smallHeight;
    smallStack[smallHeight++] = {count, depth, false, keysKnown};
    uint32_t* group = slots;
    while (smallHeight > bottom) {
        const SmallEntry entry = smallStack[--smallHeight];
        const uint32_t size = entry.count;
        const uint32_t d = entry.depth;
        if (entry.repetition) {
            sortRepetitions(group, size, d);
            group += size;
        } else if (size >= 3) {
            uint32_t* keys = smallKeys;
            uint32_t nextDepth = d + 2;
            bool keysKnown = entry.keysKnown;
            // While every key is the same, the group is one run one step
            // deeper: it steps on at once, without sorting or stacking. A run
            // that looks periodic goes the general way below.
            for (;;) {
                uint32_t differ = 0;
                if (keysKnown) {
                    for (uint32_t i = 0; i < size; ++i) group[i] += 2;
                } else {
                    for (uint32_t i = 0; i < size; ++i) {
                        keys[i] = cursorKey(group[i]);
                        group[i] += 2;
                    }
                }
                for (uint32_t i = 1; i < size; ++i) differ |= keys[i] ^ keys[0];
                if (differ != 0) break;
                if (nextDepth >= REPETITION_DEPTH && looksPeriodic(group[size - 1], nextDepth)) break;
                nextDepth += 2;
                keysKnown = false;
            }
            // Stable, without a branch on the keys: each element's place is
            // the number of keys below its own plus the number of equal keys
            // before it (insertion sort mispredicts about once an element).
            {
                uint32_t sortedKeys[SMALL_GROUP_LIMIT];
                uint32_t sortedSlots[SMALL_GROUP_LIMIT];
                for (uint32_t i = 0; i < size; ++i) {
                    const uint32_t k = keys[i];
                    uint32_t place = 0;
                    for (uint32_t j = 0; j < i; ++j) place += uint32_t(keys[j] <= k);
                    for (uint32_t j = i + 1; j < size; ++j) place += uint32_t(keys[j] < k);
                    sortedKeys[place] = k;
                    sortedSlots[place] = group[i];
                }
                std::memcpy(keys, sortedKeys, size * sizeof *keys);
                std::memcpy(group, sortedSlots, size * sizeof *group);
            }
            // Elements whose key is below every other key are the leftmost
            // pending suffixes: they take their ranks at once. Then push
            // the runs of equal keys, the rightmost first, so that the
            // leftmost is popped next; the runs cover the other slots exactly.
            uint32_t first = 0;
            while (first + 1 < size && keys[first] != keys[first + 1]) finalize(group + first++, nextDepth);
            if (first + 1 == size) {
                finalize(group + first, nextDepth);
                group += size;
                continue;
            }
            group += first;
            keys += first;
            uint32_t end = size - first;
            while (end > 0) {
                uint32_t begin = end - 1;
                while (begin > 0 && keys[begin - 1] == keys[end - 1]) --begin;
                const uint32_t run = end - begin;
                const bool periodic =
                    run > 1 && nextDepth >= REPETITION_DEPTH && looksPeriodic(group[end - 1], nextDepth);
                assert(smallHeight < SMALL_STACK_CAPACITY);
                smallStack[smallHeight++] = {run, nextDepth, periodic, false};
                end = begin;
            }
        } else if (size == 2) {
            // The distinct end entries R[n] and R[n+1] guarantee a difference.
            const uint32_t a = group[0];
            const uint32_t b = group[1];
            uint32_t ka = entry.keysKnown ? smallKeys[0] : cursorKey(a);
            uint32_t kb = entry.keysKnown ? smallKeys[1] : cursorKey(b);
            for (uint32_t k = 2; ka == kb; k += 2) {
                ka = cursorKey(a + k);
                kb = cursorKey(b + k);
            }
            if (ka > kb) std::swap(group[0], group[1]);
            finalize(group, d);
            finalize(group + 1, d);
            group += 2;
        } else {
            finalize(group, d);
            group += 1;
        }
    }
}

// Quicksort on keys with a median-of-three pivot. One pass splits a group
// into seven classes: key < t, = t, between t and the pivot, = pivot, between
// the pivot and u, = u, > u, where t and u are the first keys met below and
// above the pivot, so a group with at most three distinct keys is split
// completely. The leftmost class goes on at once; the others wait on the
// large stack in left-to-right pop order.
void ForwardTransform::sortLargeGroup(uint32_t* slots, uint32_t count, uint32_t depth) {
    if (count <= KEY_CACHE_CAPACITY && !keyCacheInUse)
        sortByPartition<true>(slots, count, depth);
    else
        sortByPartition<false>(slots, count, depth);
}

// The one driver of both large-group sorts. Uncached, the elements are the
// slots themselves and each partition reads its keys all over the rank
// array; a class that comes to fit the key cache moves to the cached sort.
// Cached, each element carries its key beside its cursor (key << 32 |
// cursor, in keyCache), read once per depth in one streaming pass whose
// misses overlap; classes that keep their depth keep their keys, tied ones
// advance and read them afresh, so each partition compares keys read in one
// pass, as the uncached sort does. Classes below SMALL_GROUP_LIMIT and
// periodic ones leave through the slots to the small and repetition sorts.
template <bool CACHED>
void ForwardTransform::sortByPartition(uint32_t* slots, uint32_t count, uint32_t depth) {
    using Element = typename std::conditional<CACHED, uint64_t, uint32_t>::type;
    Element* items;
    if constexpr (CACHED) {
        assert(count <= KEY_CACHE_CAPACITY && !keyCacheInUse);
        keyCacheInUse = true;
        items = keyCache;
        for (uint32_t i = 0; i < count; ++i) items[i] = slots[i];
    } else {
        items = slots;
    }
    auto cursorOf = [](Element item) { return uint32_t(item); };
    auto keyOf = [&](Element item) {
        if constexpr (CACHED)
            return uint32_t(item >> 32);
        else
            return cursorKey(item);
    };

    const size_t bottom = largeStack.size();
    uint32_t at = 0;  // first slot of the current class
    uint32_t size = count;
    uint32_t d = depth;
    bool periodic = false;
    bool keysKnown = false;  // cached: the class's keys at depth d are in place
    // Takes the next pending class of this sort; false when there is none.
    auto popClass = [&] {
        if (largeStack.size() == bottom) return false;
        const WorkItem item = largeStack.back();
        largeStack.pop_back();
        size = item.count;
        d = item.depth;
        periodic = item.repetition;
        keysKnown = item.cached;
        return true;
    };
    for (;;) {
        const bool leaf = periodic || size < SMALL_GROUP_LIMIT;
        const bool toCache = !CACHED && !leaf && size <= KEY_CACHE_CAPACITY && !keyCacheInUse;
        if (leaf || toCache) {
            uint32_t* group = slots + at;
            if constexpr (CACHED) {
                // The next class (at the top of the stack, after this one in
                // the items): fetch the lines that finalize will rewrite,
                // one class ahead of its sort.
                if (largeStack.size() > bottom) {
                    const WorkItem& next = largeStack.back();
                    if (next.count < SMALL_GROUP_LIMIT)
                        for (uint32_t i = at + size; i < at + size + next.count; ++i)
                            prefetchForWrite(rank + cursorOf(items[i]) - next.depth);
                }
                for (uint32_t i = 0; i < size; ++i) group[i] = cursorOf(items[at + i]);
                // A class that kept its depth brings its keys along.
                if (!periodic && keysKnown)
                    for (uint32_t i = 0; i < size; ++i) smallKeys[i] = keyOf(items[at + i]);
            }
            if (toCache) {
                if constexpr (!CACHED) sortByPartition<true>(group, size, d);
            } else if (periodic) {
                sortRepetitions(group, size, d);
            } else {
                sortSmallGroup(group, size, d, keysKnown);
            }
            at += size;
            if (!popClass()) break;
            continue;
        }

        Element* const part = items + at;
        if constexpr (CACHED) {
            if (!keysKnown) {
                for (uint32_t i = 0; i < size; ++i) {
                    if (i + GATHER_PREFETCH < size) prefetch(rank + cursorOf(part[i + GATHER_PREFETCH]));
                    const uint32_t cursor = cursorOf(part[i]);
                    part[i] = uint64_t(cursorKey(cursor)) << 32 | cursor;
                }
            }
        }
        const uint32_t first = keyOf(part[0]);
        const uint32_t middle = keyOf(part[size / 2]);
        const uint32_t last = keyOf(part[size - 1]);
        const uint32_t pivot = std::max(std::min(first, middle), std::min(std::max(first, middle), last));
        Classes c;
        if constexpr (CACHED)
            c = partitionCached(part, size, pivot);
        else
            c = partitionInPlace(part, size, pivot);
        assert(c.betweenT < c.right);  // the pivot class is never empty

        const uint32_t nextDepth = d + 2;
        const bool testPeriodic = d >= REPETITION_DEPTH;
        auto push = [&](uint32_t begin, uint32_t end, uint32_t classDepth, bool tied) {
            if (begin == end) return;
            const bool flag = tied && testPeriodic && looksPeriodic(cursorOf(part[begin]), classDepth);
            largeStack.push_back({flag, CACHED && !tied, end - begin, classDepth});
        };
        push(c.aboveU, size, d, false);
        push(c.equalU, c.aboveU, nextDepth, true);
        push(c.right, c.equalU, d, false);
        push(c.betweenT, c.right, nextDepth, true);
        push(c.equalT, c.betweenT, d, false);
        push(c.lessT, c.equalT, nextDepth, true);
        if (c.lessT != 0) {
            size = c.lessT;
            periodic = false;
            keysKnown = CACHED;
            continue;
        }
        popClass();
    }
    if constexpr (CACHED) keyCacheInUse = false;
}

// The partition of the uncached sort, in place on the slots. Elements of the
// classes = t, = pivot and = u stay tied and advance by two bytes as they
// are classified.
PARTITION_INLINE ForwardTransform::Classes ForwardTransform::partitionInPlace(uint32_t* group, uint32_t size,
                                                                              uint32_t pivot) {
    // Left part [0, scan): [< t | = t | (t, pivot) | = pivot], boundaries
    // lessT, equalT, betweenT. Right part [right, size): [(pivot, u) | = u
    // | > u], boundaries equalU, aboveU. An element above the pivot trades
    // places with the last unexamined one, which is examined next.
    uint32_t lessT = 0, equalT = 0, betweenT = 0;
    uint32_t scan = 0;
    uint32_t right = size, equalU = size, aboveU = size;
    bool haveT = false, haveU = false;
    uint32_t t = 0, u = 0;
    while (scan < right) {
        // The next elements examined come from the left, or from the
        // right end after an element above the pivot.
        if (scan + PREFETCH_DISTANCE < right) prefetch(rank + group[scan + PREFETCH_DISTANCE]);
        const uint32_t element = group[scan];
        const uint32_t k = cursorKey(element);
        if (k <= pivot) {
            if (k == pivot) {
                group[scan++] = element + 2;
                continue;
            }
            if (!haveT) {
                t = k;
                haveT = true;
            }
            if (k > t) {  // (t, pivot): swap with the first = pivot
                group[scan] = group[betweenT];
                group[betweenT++] = element;
            } else if (k == t) {
                group[scan] = group[betweenT];
                group[betweenT++] = group[equalT];
                group[equalT++] = element + 2;
            } else {
                group[scan] = group[betweenT];
                group[betweenT++] = group[equalT];
                group[equalT++] = group[lessT];
                group[lessT++] = element;
            }
            ++scan;
        } else {
            if (scan + PREFETCH_DISTANCE < right) prefetch(rank + group[right - 1 - PREFETCH_DISTANCE]);
            if (!haveU) {
                u = k;
                haveU = true;
            }
            group[scan] = group[right - 1];
            if (k < u) {
                group[right - 1] = element;
            } else if (k == u) {
                group[right - 1] = group[equalU - 1];
                group[--equalU] = element + 2;
            } else {
                group[right - 1] = group[equalU - 1];
                group[equalU - 1] = group[aboveU - 1];
                group[--aboveU] = element;
                --equalU;
            }
            --right;
        }
    }
    return {lessT, equalT, betweenT, right, equalU, aboveU};
}

// The partition of the cached sort, on (key, cursor) pairs whose keys are in
// place. t and u are the first keys below and above the pivot in the order
// the in-place scan would examine the elements (an element above the pivot
// is replaced by the last unexamined one, which is examined next). The
// classes are then formed without a branch on the keys: an element's class
// is a sum of comparisons with the six thresholds, the class boundaries are
// counts of keys at or above each threshold, and the elements are scattered
// into place through the scratch copy; tied elements (classes = t, = pivot,
// = u: the odd ones) advance their cursor, the low half, by two. A missing t
// is taken as 0 and a missing u as 0xFFFFFFFF, values no key takes, so their
// classes stay empty.
PARTITION_INLINE ForwardTransform::Classes ForwardTransform::partitionCached(uint64_t* part, uint32_t size,
                                                                             uint32_t pivot) {
    auto keyOf = [](uint64_t item) { return uint32_t(item >> 32); };
    uint32_t t = 0, u = 0xFFFFFFFFu;
    {
        bool haveT = false, haveU = false;
        uint32_t scan = 0, right = size, examined = 0;
        while (scan < right && !(haveT && haveU)) {
            const uint32_t k = keyOf(part[examined]);
            if (k <= pivot) {
                if (k < pivot && !haveT) {
                    t = k;
                    haveT = true;
                }
                examined = ++scan;
            } else {
                if (!haveU) {
                    u = k;
                    haveU = true;
                }
                examined = --right;
            }
        }
    }
    auto classOf = [t, pivot, u](uint32_t k) {
        return uint32_t(k >= t) + uint32_t(k > t) + uint32_t(k >= pivot) + uint32_t(k > pivot) +
               uint32_t(k >= u) + uint32_t(k > u);
    };
    // (Counting into a table of classes would chain each count on the
    // last one of its class.)
    uint32_t above[6] = {};
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t k = keyOf(part[i]);
        above[0] += k >= t;
        above[1] += k > t;
        above[2] += k >= pivot;
        above[3] += k > pivot;
        above[4] += k >= u;
        above[5] += k > u;
    }
    const Classes c = {size - above[0], size - above[1], size - above[2],
                       size - above[3], size - above[4], size - above[5]};
    // Scatter: the front half fills each class from its start, the back
    // half from its end, two independent chains of slot updates.
    uint32_t front[7] = {0, c.lessT, c.equalT, c.betweenT, c.right, c.equalU, c.aboveU};
    uint32_t back[7] = {c.lessT, c.equalT, c.betweenT, c.right, c.equalU, c.aboveU, size};
    uint64_t* const moved = keyScratch;
    uint32_t i = 0, j = size;
    for (; i + 1 < j; ++i) {
        --j;
        const uint64_t fromFront = part[i];
        const uint64_t fromBack = part[j];
        const uint32_t cf = classOf(keyOf(fromFront));
        const uint32_t cb = classOf(keyOf(fromBack));
        moved[front[cf]++] = fromFront + ((cf & 1) << 1);
        moved[--back[cb]] = fromBack + ((cb & 1) << 1);
    }
    if (i < j) {
        const uint32_t cls = classOf(keyOf(part[i]));
        moved[front[cls]] = part[i] + ((cls & 1) << 1);
    }
    std::memcpy(part, moved, size_t(size) * sizeof *part);
    return c;
}

}  // namespace vesk
