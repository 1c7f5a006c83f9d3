// parallel_sort.cpp - the star suffixes of one block sorted on several
// threads, with the same result as the bucket loop of group_sort.cpp.
//
// The group sorters read keys all over the rank array and rewrite it as they
// finish suffixes, so two of them can never share one block's array. Here
// each bucket is instead sorted on a copy of the text, eight bytes per key,
// by threads that take buckets from the largest down and never read the rank
// array; each writes only the entries of its own suffixes (a star suffix s
// owns R[s] and R[s+1]: star suffixes are never adjacent). What they write
// is the state the group sorters would have left:
// - a suffix whose place is settled gets its final rank and the link after
//   it, exactly as finalize leaves them;
// - a group still tied after DEEP_DEPTH bytes gets the highest rank of its
//   range as a provisional rank on every member, and links after them, as
//   repetition handling marks a class: every key then orders suffixes
//   correctly, and a tie of provisional ranks means a shared prefix of at
//   least DEEP_DEPTH bytes.
// Then, with the rank array only read, the threads try to settle each deep
// group by walking its members' keys on from its depth, stepping over the
// shared stretches of other deep groups at once (resolveDeepGroup); whatever
// a short walk does not settle, the calling thread finishes one group at a
// time with the group sorters, which see only settled suffixes and
// provisional groups besides their own, the states they are written for. Any
// order of finishing gives the same result: the sorted order of suffixes is
// unique. A block with more than a quarter of its star suffixes in deep
// groups (long repeats, where the group sorters' ranks do better alone) is
// put back as prepare left it and sorted by the bucket loop, whole buckets
// at a time on several threads, each on its own copy of the rank array
// (sortBucketsOnCopies).
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

#include "transform/forward_transform.h"
#include "transform/forward_transform_internal.h"

namespace vesk {

namespace {

// Groups tied this deep in the text are left to the group sorters, whose
// ranks settle long repeats quickly (a deep group there costs a few key
// reads per member, in the text it costs one per 8 bytes).
constexpr uint32_t DEEP_DEPTH = 66;  // 2 + 8k: the depths the text sort reaches
// When more than 1 / DEEP_SHARE_DIVISOR of the star suffixes end in deep
// groups, the block is left to the plain bucket loop.
constexpr uint32_t DEEP_SHARE_DIVISOR = 4;
// The share is judged once 1 / DEEP_SAMPLE_DIVISOR of the star suffixes are
// sorted.
constexpr uint64_t DEEP_SAMPLE_DIVISOR = 32;
// The depth of a deep group's cursors (DEEP_DEPTH less 2); its members share
// DEEP_JUMP + 2 bytes from their start.
constexpr uint32_t DEEP_JUMP = DEEP_DEPTH - 2;
static_assert(DEEP_DEPTH % 8 == 2, "the text sort reaches depths 2 + 8k");
// Keys a comparison of two deep-group members reads before it gives up and
// leaves the group to the group sorters.
constexpr uint32_t DEEP_STEPS = 32;
// Deep groups tried before the share settled decides whether to go on.
constexpr size_t DEEP_SAMPLE = 4096;
constexpr size_t DEEP_BATCH = 64;       // deep groups a task takes at a time
constexpr uint32_t TEXT_PREFETCH = 32;  // elements ahead whose text is fetched
constexpr uint32_t RANK_PREFETCH = 16;  // elements ahead whose entries are fetched
constexpr uint32_t COPY_CHUNK = 1u << 20;
// The bucket loop on copies sorts the last 1 / LAST_ROUND_DIVISOR of the
// star suffixes in one round, with no exchange of ranks after it.
constexpr uint64_t LAST_ROUND_DIVISOR = 16;
// It takes blocks of at least parallelMinimum() / COPY_STARS_DIVISOR star
// suffixes; the bucket loop on one thread takes the others.
constexpr uint32_t COPY_STARS_DIVISOR = 4;
// Sorters of the bucket loop on copies, the calling thread's included: each
// copy costs 4n + 8 bytes while the star suffixes are sorted, and the
// costliest bucket, which one thread sorts alone, bounds the gain of more.
constexpr uint32_t COPY_SORTERS = 4;

inline uint64_t bigEndianAt(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return __builtin_bswap64(word);
}

}  // namespace

void ForwardTransform::copyText(const uint8_t* buffer, uint32_t n, TaskRunner* runner, const uint8_t* text) {
    if (text != nullptr) {
        textView = text;
        return;
    }
    uint8_t* copy = textCopy.reserve(size_t(n) + 8);
    textView = copy;
    std::memset(copy + n, 0, 8);
    const size_t chunks = (size_t(n) + COPY_CHUNK - 1) / COPY_CHUNK;
    auto copyChunk = [&](size_t c) {
        const size_t from = c * COPY_CHUNK;
        std::memcpy(copy + from, buffer + from, std::min<size_t>(COPY_CHUNK, n - from));
    };
    runEach(runner, chunks, copyChunk);
}

void ForwardTransform::sortBucketsInParallel(TaskRunner* runner) {
    const unsigned threads = concurrencyOf(runner);
    const uint32_t tasks = std::min<uint32_t>(threads, bucketCount);
    if (textScratch.size() < tasks) textScratch.resize(tasks);
    for (uint32_t w = 0; w < tasks; ++w) textScratch[w].deepGroups.clear();
    // Buckets are handed out from the largest down, so that the last ones
    // taken are short. Once 1 / DEEP_SAMPLE_DIVISOR of the star suffixes are sorted, a
    // block whose deep groups hold more than 1 / DEEP_SHARE_DIVISOR of them
    // (long repeats, where the group sorters' ranks do better alone) stops
    // here, the buckets still being sorted abandoned, and goes back to the
    // bucket loop.
    LargeVector<uint8_t>& sorted = bucketSorted;
    sorted.assign(bucketCount, 0);
    std::atomic<uint32_t> nextBucket{0};
    std::atomic<uint64_t> sortedStars{0}, deepStars{0};
    std::atomic<bool> mostlyDeep{false};
    auto sortSome = [&](size_t w) {
        TextSortScratch& scratch = textScratch[w];
        while (!mostlyDeep.load(std::memory_order_relaxed)) {
            const uint32_t taken = nextBucket.fetch_add(1, std::memory_order_relaxed);
            if (taken >= bucketCount) return;
            const uint32_t code = uint32_t(bucketOrder[bucketCount - 1 - taken] & 0xFFFF);
            const uint32_t deepHere = sortBucketByText(code, scratch, &mostlyDeep);
            if (deepHere == ABANDONED) return;
            sorted[taken] = 1;
            const uint64_t starsSoFar =
                sortedStars.fetch_add(starCount[code], std::memory_order_relaxed) + starCount[code];
            const uint64_t deepSoFar = deepStars.fetch_add(deepHere, std::memory_order_relaxed) + deepHere;
            if (starsSoFar * DEEP_SAMPLE_DIVISOR >= starTotal && deepSoFar * DEEP_SHARE_DIVISOR > starsSoFar)
                mostlyDeep.store(true, std::memory_order_relaxed);
        }
    };
    runEach(runner, tasks, sortSome);

    LargeVector<DeepGroup>& deep = deepGroups;
    deep.clear();
    for (uint32_t w = 0; w < tasks; ++w)
        deep.insert(deep.end(), textScratch[w].deepGroups.begin(), textScratch[w].deepGroups.end());
    if (mostlyDeep.load()) {
        // Back to the state prepare left: cursors at depth 2, and rank
        // entries from the copy (the rank entry of i is the bucket value of
        // i's pair OR T[i+2], the bytes past the block counting as 0); the
        // buckets not taken are in it still. Then the plain bucket loop.
        for (const DeepGroup& group : deep) {
            uint32_t* slots = starList + group.offset;
            for (uint32_t i = 0; i < group.count; ++i) slots[i] -= group.depth;
        }
        const uint8_t* const t = textView;
        auto original = [&](uint32_t i) {
            return bucketTail[uint32_t(t[i]) | uint32_t(t[i + 1]) << 8] | t[i + 2];
        };
        auto restore = [&](size_t w) {
            for (uint32_t b = uint32_t(w); b < bucketCount; b += threads) {
                if (!sorted[b]) continue;
                const uint32_t code = uint32_t(bucketOrder[bucketCount - 1 - b] & 0xFFFF);
                uint32_t* slots = starList + starStart[code];
                for (uint32_t k = 0; k < starCount[code]; ++k) {
                    const uint32_t start = slots[k];
                    rank[start] = original(start);
                    rank[start + 1] = original(start + 1);
                    slots[k] = start + 2;
                }
            }
        };
        runEach(runner, threads, restore);
        sortBucketsOnCopies(runner);
        return;
    }

    // Deep groups whose order the rank array already holds: their members
    // read on until a settled rank or a differing byte, stepping over other
    // deep groups' shared stretches at once. The array is only read while
    // they run; the ranks of those settled are written after.
    const uint32_t groupTasks =
        std::min<uint32_t>(threads, uint32_t((deep.size() + DEEP_BATCH - 1) / DEEP_BATCH));
    // A walk that gives up costs DEEP_STEPS misses: where most do (repeats
    // of many kilobytes), the attempts stop and the group sorters take all.
    std::atomic<size_t> nextGroup{0}, tried{0}, settled{0};
    auto resolveSome = [&](size_t w) {
        TextSortScratch& scratch = textScratch[w];
        for (;;) {
            const size_t triedSoFar = tried.load(std::memory_order_relaxed);
            if (triedSoFar >= DEEP_SAMPLE && settled.load(std::memory_order_relaxed) * 2 < triedSoFar) return;
            const size_t first = nextGroup.fetch_add(DEEP_BATCH, std::memory_order_relaxed);
            if (first >= deep.size()) return;
            const size_t last = std::min(deep.size(), first + DEEP_BATCH);
            size_t done = 0;
            for (size_t g = first; g < last; ++g) {
                if (resolveDeepGroup(deep[g], scratch)) {
                    deep[g].depth = 0;  // settled
                    ++done;
                }
            }
            settled.fetch_add(done, std::memory_order_relaxed);
            tried.fetch_add(last - first, std::memory_order_relaxed);
        }
    };
    runEach(runner, groupTasks, resolveSome);
    auto settle = [&](size_t w) {
        for (size_t g = w; g < deep.size(); g += groupTasks) {
            const DeepGroup& group = deep[g];
            if (group.depth != 0) continue;
            const uint32_t* slots = starList + group.offset;
            for (uint32_t i = 0; i < group.count; ++i) rank[slots[i]] = group.firstRank + i;
        }
    };
    runEach(runner, groupTasks, settle);

    // The rest on this thread, with the group sorters.
    for (const DeepGroup& group : deep) {
        if (group.depth == 0) continue;
        uint32_t* slots = starList + group.offset;
        nextRank = group.firstRank;
        // The members share their third byte, which their provisional
        // ranks cover; finalize takes it from savedByte, as inside
        // repetition handling.
        nestingLevel = 1;
        savedByte = textView[slots[0] - group.depth + 2];
        sortGroup(slots, group.count, group.depth);
        nestingLevel = 0;
        savedByte = 255;
        assert(nextRank == group.firstRank + group.count);
    }
}

// The bucket loop of group_sort.cpp on several threads, for blocks of long
// repeats. The group sorters read keys anywhere in the rank array and
// rewrite the entries of the suffixes they finish, so each thread but the
// calling one sorts on a private copy of the array, with a sorter of its
// own; the calling thread sorts on the array itself. The buckets go in
// rounds, the largest first: in a round each thread takes whole buckets and
// writes only their star-list slots and its own array; between rounds the
// entries of the suffixes finished (R[s] and R[s+1] of each star suffix s,
// which no other suffix's sort writes) are gathered into the array and
// spread to every copy, so that later buckets read the final ranks of
// earlier ones, as in the one-thread loop, where they cut long comparisons
// short. A bucket sorted while others are still unsorted ends in the same
// order (the loop's result never depends on the order of the buckets). The
// last round's entries are not gathered: past the sort only the slots are
// read (the induction takes the text from textView).
void ForwardTransform::sortBucketsOnCopies(TaskRunner* runner) {
    const uint32_t tasks = std::min<uint32_t>({concurrencyOf(runner), bucketCount, COPY_SORTERS});
    // Few star suffixes (long runs) do not pay for the copies.
    if (tasks <= 1 || starTotal < parallelMinimum_ / COPY_STARS_DIVISOR) {
        sortBuckets();
        return;
    }
    // Their memory, a block's rank array per copy, goes at the end, also
    // when a task ran out of memory.
    struct Release {
        std::vector<std::unique_ptr<CopySorter>>& sorters;
        ~Release() { sorters.clear(); }
    } release{copySorters};
    if (copySorters.size() < tasks - 1) copySorters.resize(tasks - 1);
    const size_t entries = size_t(length) + 2;
    auto copy = [&](size_t w) {
        if (!copySorters[w]) copySorters[w].reset(new CopySorter());
        CopySorter& helper = *copySorters[w];
        if (!helper.sorter) helper.sorter.reset(new ForwardTransform());
        ForwardTransform& sorter = *helper.sorter;
        sorter.rank = helper.ranks.reserve(entries);
        std::memcpy(sorter.rank, rank, entries * sizeof *rank);
        sorter.length = length;
        sorter.nestingLevel = 0;
        sorter.savedByte = 255;
    };
    runEach(runner, tasks - 1, copy);
    auto sorterOf = [&](size_t w) -> ForwardTransform& {
        return w == 0 ? *this : *copySorters[w - 1]->sorter;
    };
    auto codeOf = [&](uint32_t taken) { return uint32_t(bucketOrder[bucketCount - 1 - taken] & 0xFFFF); };
    LargeVector<uint32_t>& owner = bucketOwner;
    owner.assign(bucketCount, 0);

    uint64_t remaining = starTotal;
    uint32_t begin = 0;
    while (begin < bucketCount) {
        // A round: at least one bucket per thread and half the star
        // suffixes left; all of them once few are left.
        uint32_t end = begin;
        uint64_t stars = 0;
        const bool last = remaining * LAST_ROUND_DIVISOR <= starTotal;
        while (end < bucketCount && (last || end - begin < tasks || stars * 2 < remaining))
            stars += starCount[codeOf(end++)];
        remaining -= stars;
        std::atomic<uint32_t> nextBucket{begin};
        auto sortSome = [&](size_t w) {
            ForwardTransform& sorter = sorterOf(w);
            for (;;) {
                const uint32_t taken = nextBucket.fetch_add(1, std::memory_order_relaxed);
                if (taken >= end) return;
                const uint32_t code = codeOf(taken);
                owner[taken] = uint32_t(w);
                sorter.nextRank = bucketHead[code];
                sorter.sortGroup(starList + starStart[code], starCount[code], 2);
                assert(sorter.nextRank == bucketHead[code] + starCount[code]);
            }
        };
        runEach(runner, tasks, sortSome);
        if (end == bucketCount) break;
        // The round's finished entries into the array, then into each copy.
        auto gather = [&](size_t w) {
            for (uint32_t b = begin + uint32_t(w); b < end; b += tasks) {
                if (owner[b] == 0) continue;
                const uint32_t* const from = sorterOf(owner[b]).rank;
                const uint32_t code = codeOf(b);
                const uint32_t* slots = starList + starStart[code];
                for (uint32_t k = 0; k < starCount[code]; ++k) {
                    const uint32_t start = slots[k];
                    rank[start] = from[start];
                    rank[start + 1] = from[start + 1];
                }
            }
        };
        runEach(runner, tasks, gather);
        auto spread = [&](size_t w) {
            uint32_t* const to = sorterOf(w + 1).rank;
            for (uint32_t b = begin; b < end; ++b) {
                if (owner[b] == w + 1) continue;
                const uint32_t code = codeOf(b);
                const uint32_t* slots = starList + starStart[code];
                for (uint32_t k = 0; k < starCount[code]; ++k) {
                    const uint32_t start = slots[k];
                    to[start] = rank[start];
                    to[start + 1] = rank[start + 1];
                }
            }
        };
        runEach(runner, tasks - 1, spread);
        begin = end;
    }
}

// Compares two members of one deep group on the rank array as the text
// sort left it, from the group's depth on: -1 or 1, or 0 when no answer came
// within DEEP_STEPS keys. Equal keys that are provisional ranks (a rank
// value below its bucket's tail, or a link to one) mean a shared stretch of
// another deep group, at least DEEP_JUMP + 2 bytes long from that position
// (from the one before it, for a link): the comparison steps over it.
int ForwardTransform::compareDeep(uint32_t a, uint32_t b, uint32_t depth) const {
    const uint8_t* const t = textView;
    uint32_t x = depth;
    for (uint32_t steps = 0; steps < DEEP_STEPS; ++steps) {
        const uint32_t ca = a + x, cb = b + x;
        const uint32_t ea = rank[ca], eb = rank[cb];
        if (ea & eb & RANK_FLAG) {
            if (ea != eb) return ea < eb ? -1 : 1;
            // Equal rank values: the end entries are unique, so ca < n.
            const uint32_t pair = uint32_t(t[ca]) | uint32_t(t[ca + 1]) << 8;
            x += ea < bucketTail[pair] ? DEEP_JUMP : 2;
            continue;
        }
        const uint32_t ka = (ea & RANK_FLAG) ? ea : rank[ca - 1] & LINK_KEY_MASK;
        const uint32_t kb = (eb & RANK_FLAG) ? eb : rank[cb - 1] & LINK_KEY_MASK;
        if (ka != kb) return ka < kb ? -1 : 1;
        // Two links to one provisional rank.
        x += DEEP_JUMP;
    }
    return 0;
}

// Sorts a deep group with compareDeep, into the slots as suffix starts;
// false, with the slots untouched, when a comparison gave no answer.
bool ForwardTransform::resolveDeepGroup(const DeepGroup& group, TextSortScratch& scratch) const {
    const uint32_t* const slots = starList + group.offset;
    LargeVector<uint32_t>& starts = scratch.starts;
    starts.resize(size_t(group.count) * 2);
    uint32_t* order = starts.data();
    for (uint32_t i = 0; i < group.count; ++i) order[i] = slots[i] - group.depth;
    // Merge sort, which no comparator answer can lead out of bounds.
    uint32_t* other = order + group.count;
    for (uint32_t width = 1; width < group.count; width *= 2) {
        for (uint32_t left = 0; left < group.count; left += 2 * width) {
            const uint32_t middle = std::min(left + width, group.count);
            const uint32_t right = std::min(left + 2 * width, group.count);
            uint32_t i = left, j = middle, k = left;
            while (i < middle && j < right) {
                const int order3 = compareDeep(order[i], order[j], group.depth);
                if (order3 == 0) return false;
                other[k++] = order3 < 0 ? order[i++] : order[j++];
            }
            while (i < middle) other[k++] = order[i++];
            while (j < right) other[k++] = order[j++];
        }
        std::swap(order, other);
    }
    uint32_t* out = const_cast<uint32_t*>(slots);
    std::memcpy(out, order, size_t(group.count) * 4);
    return true;
}

// Sorts one bucket's star suffixes by their text from byte 2 on: each range
// of suffixes tied so far reads 8 more bytes of each member and is sorted on
// them; members that end within those bytes come first in their tie, the
// shortest first. Then writes the bucket's slots and rank entries.
uint32_t ForwardTransform::sortBucketByText(uint32_t code, TextSortScratch& scratch,
                                            const std::atomic<bool>* stop) {
    const uint8_t* const t = textView;
    const uint32_t n = length;
    uint32_t* const slots = starList + starStart[code];
    const uint32_t count = starCount[code];
    const uint32_t head = bucketHead[code];
    LargeVector<TextItem>& items = scratch.items;
    if (items.size() < count) items.resize(count);
    for (uint32_t i = 0; i < count; ++i) items[i] = {0, slots[i] - 2};

    const size_t deepBegin = scratch.deepGroups.size();
    uint32_t deepMembers = 0;
    LargeVector<TextRange>& pending = scratch.pending;
    pending.clear();
    if (count > 1) pending.push_back({0, count, 2});
    while (!pending.empty()) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            scratch.deepGroups.resize(deepBegin);
            return ABANDONED;
        }
        const TextRange range = pending.back();
        pending.pop_back();
        TextItem* const group = items.data() + range.begin;
        const uint32_t size = range.count;
        const uint32_t depth = range.depth;
        for (uint32_t i = 0; i < size; ++i) {
            if (i + TEXT_PREFETCH < size) prefetch(t + group[i + TEXT_PREFETCH].start + depth);
            group[i].key = bigEndianAt(t + group[i].start + depth);
        }
        std::sort(group, group + size, [](const TextItem& a, const TextItem& b) { return a.key < b.key; });
        for (uint32_t i = 0; i < size;) {
            uint32_t end = i + 1;
            while (end < size && group[end].key == group[i].key) ++end;
            if (end - i > 1) {
                // Members with at most 8 bytes left end within this key:
                // they sort before the rest of the tie, shortest (latest
                // start) first. At most 8 of them, all of distinct length.
                uint32_t ending = i;
                for (uint32_t k = i; k < end; ++k) {
                    if (n - group[k].start - depth <= 8) std::swap(group[k], group[ending++]);
                }
                std::sort(group + i, group + ending,
                          [](const TextItem& a, const TextItem& b) { return a.start > b.start; });
                const uint32_t tied = end - ending;
                const uint32_t next = depth + 8;
                if (tied > 1) {
                    if (next >= DEEP_DEPTH) {
                        // Cursors at depth next - 2: the group sorters take
                        // the bytes up to the cursor's third as known equal.
                        scratch.deepGroups.push_back({range.begin + ending, tied, next - 2, 0});
                        deepMembers += tied;
                    } else {
                        pending.push_back({range.begin + ending, tied, next});
                    }
                }
            }
            i = end;
        }
    }

    std::sort(scratch.deepGroups.begin() + deepBegin, scratch.deepGroups.end(),
              [](const DeepGroup& a, const DeepGroup& b) { return a.offset < b.offset; });
    size_t nextDeep = deepBegin;
    for (uint32_t i = 0; i < count;) {
        if (i + RANK_PREFETCH < count) {
            prefetchForWrite(rank + items[i + RANK_PREFETCH].start);
        }
        if (nextDeep < scratch.deepGroups.size() && scratch.deepGroups[nextDeep].offset == i) {
            DeepGroup& group = scratch.deepGroups[nextDeep++];
            const uint32_t provisional = head + i + group.count - 1;
            for (uint32_t k = i; k < i + group.count; ++k) {
                const uint32_t start = items[k].start;
                slots[k] = start + group.depth;
                rank[start] = provisional;
                rank[start + 1] &= ~RANK_FLAG;
            }
            group.firstRank = head + i;
            i += group.count;
            group.offset += starStart[code];
            continue;
        }
        const uint32_t start = items[i].start;
        slots[i] = start;
        rank[start + 1] = ((rank[start] & 0xFF) << 8) | (rank[start + 1] & 0xFF);
        rank[start] = head + i;
        ++i;
    }
    return deepMembers;
}

}  // namespace vesk
