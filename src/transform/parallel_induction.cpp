// parallel_induction.cpp - the last phases of the threaded forward
// transform: the induction passes of induction.cpp run by stretches of the
// suffix array on several threads, with the same result.
//
// Every suffix placed from a slot of first byte c lands in a bucket of pair
// (b, c). In the right-to-left pass b <= c: the slots of pairs (c, x > c),
// scanned first within c, are all final when the scan reaches c (they were
// filled from larger first bytes), and what they place lands left of them,
// outside their stretch; only the run bucket (c, c) feeds itself. The
// left-to-right pass mirrors it: pairs (c, x < c) are final when it reaches
// c, then (c, c) feeds itself, then the S-type pairs (c, x > c), done in the
// first pass, place only into first bytes above c. So each final stretch is
// cut into pieces in scan order; every piece counts what it places per b,
// the counts give each piece its free slot in every bucket (b, c), and the
// pieces place their suffixes at once; run buckets and small stretches are
// scanned on the calling thread as before.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "transform/forward_transform.h"
#include "transform/forward_transform_internal.h"

namespace vesk {

namespace {
// Slots of a piece, at least, and of a stretch cut into pieces (smaller ones
// are scanned on one thread); a lowered parallelMinimum() lowers both (to
// 64 and 1024 at least), so that tests take small blocks through the pieces.
constexpr uint32_t PIECE_MIN = 1u << 14;
constexpr uint32_t STRETCH_MIN = 1u << 18;
constexpr uint32_t MAX_PIECES = 64;
constexpr uint32_t EMIT_CHUNK = 1u << 20;
// Slots ahead whose text a scan prefetches, as induceAndEmit does.
constexpr uint32_t INDUCTION_PREFETCH = 64;
}  // namespace

void ForwardTransform::induceInParallel(TaskRunner* runner) {
    const uint32_t n = length;
    const uint8_t* const t = textView;
    uint32_t* const sa = reinterpret_cast<uint32_t*>(text + ((uint64_t(n) + 3) & ~uint64_t(3)));
    const unsigned threads = concurrencyOf(runner);
    const uint32_t pieceMin = std::min(PIECE_MIN, std::max(parallelMinimum_, 64u));
    const uint32_t stretchMin = std::min(STRETCH_MIN, std::max(parallelMinimum_, 1024u));

    // Lay out the buckets as induceAndEmit does; pairBegin[k] is the first
    // slot of the k-th pair in pair order, starFrom[k] its first star-list
    // entry. Buckets are filled side by side where their slots cover no
    // star-list entry still to be read (below).
    LargeVector<uint32_t>& pairBegin = inductionBegin;
    LargeVector<uint32_t>& starFrom = inductionStars;
    pairBegin.assign(PAIR_CODES + 1, 0);
    starFrom.assign(PAIR_CODES + 1, 0);
    sa[0] = SLOT_EMPTY;
    {
        uint32_t slot = 1, star = 0;
        for (uint32_t k = 0; k < PAIR_CODES; ++k) {
            const uint32_t code = pairCodeInOrder(k);
            pairBegin[k] = slot;
            starFrom[k] = star;
            slot += pairCount[code];
            star += starCount[code];
            bucketHead[code] = pairBegin[k] + starCount[code];
            bucketTail[code] = slot;
        }
        pairBegin[PAIR_CODES] = slot;
        starFrom[PAIR_CODES] = star;
        assert(slot == n + 1 && star == starTotal);
    }
    auto fillBuckets = [&](uint32_t fromPair, uint32_t toPair) {
        for (uint32_t k = fromPair; k < toPair; ++k) {
            const uint32_t code = pairCodeInOrder(k);
            const uint32_t slot = pairBegin[k];
            const uint32_t starsHere = starCount[code];
            std::memmove(sa + slot, starList + starFrom[k], size_t(starsHere) * 4);
            for (uint32_t i = slot + starsHere; i < pairBegin[k + 1]; ++i) sa[i] = SLOT_EMPTY;
        }
    };
    // In waves: the pairs of a wave end below every star-list entry not yet
    // read (those of the wave's first pair on), so they are filled side by
    // side; the next wave starts where it ends. A pair that no wave takes
    // (its slots cover entries of its own) is filled alone.
    const uint64_t belowStars = uint64_t(starList - sa);  // slots clear of the whole star list
    for (uint32_t from = 0; from < PAIR_CODES;) {
        const uint64_t clear = belowStars + starFrom[from];
        uint32_t to = from;
        while (to < PAIR_CODES && pairBegin[to + 1] <= clear) ++to;
        if (to == from) {
            fillBuckets(from, from + 1);
            ++from;
            continue;
        }
        const uint32_t firstSlot = pairBegin[from], slots = pairBegin[to] - firstSlot;
        const uint32_t parts = threads;
        auto fillPart = [&](size_t p) {
            // Pairs whose first slot falls in the part's share of the slots.
            auto firstPair = [&](size_t q) {
                const uint32_t at = firstSlot + uint32_t(uint64_t(slots) * q / parts);
                return uint32_t(std::lower_bound(pairBegin.begin() + from, pairBegin.begin() + to, at) -
                                pairBegin.begin());
            };
            fillBuckets(firstPair(p), p + 1 == parts ? to : firstPair(p + 1));
        };
        if (slots >= stretchMin)
            runEach(runner, parts, fillPart);
        else
            fillBuckets(from, to);
        from = to;
    }
    auto begin = [&](uint32_t first, uint32_t second) { return pairBegin[first * 256 + second]; };

    auto prefetchText = [&](uint32_t j) {
        const uint32_t entry = sa[j] & ~SLOT_WAITING;
        if (entry < n) prefetch(t + entry - (entry > 0));
    };
    // One step of each pass, as induceAndEmit takes it; `place` stores a
    // suffix into bucket (b, c) and returns nothing.
    auto rightToLeft = [&](uint32_t j, auto&& place) {
        const uint32_t e = sa[j];
        if (e >= SLOT_WAITING || e == 0) return;
        const uint32_t before = t[e - 1];
        if (before > t[e]) return;
        const bool waits = e >= 2 && t[e - 2] > before;
        place(before, (e - 1) | (waits ? SLOT_WAITING : 0));
        sa[j] = SLOT_DONE | before;
    };
    uint32_t primary = 0;
    auto leftToRight = [&](uint32_t j, auto&& place, uint32_t* primaryOut) {
        uint32_t e = sa[j];
        if (e & SLOT_DONE) return;
        e &= ~SLOT_WAITING;
        if (e == 0) {
            *primaryOut = j;
            return;
        }
        const uint32_t before = t[e - 1];
        if (before >= t[e]) place(before, e - 1);
        sa[j] = SLOT_DONE | before;
    };

    // A stretch [from, to) of first byte c in pieces: counts, free slots,
    // placing. `descending` for the right-to-left pass.
    LargeVector<uint32_t>& counts = inductionCounts;
    auto inPieces = [&](uint32_t c, uint32_t from, uint32_t to, bool descending) {
        const uint32_t size = to - from;
        const uint32_t pieces =
            std::max<uint32_t>(1, std::min<uint32_t>({MAX_PIECES, 4 * threads, size / pieceMin}));
        counts.assign(size_t(pieces) * 256, 0);
        // Piece p in scan order covers [lo, hi).
        auto bounds = [&](uint32_t p, uint32_t* lo, uint32_t* hi) {
            const uint32_t a = uint32_t(uint64_t(size) * p / pieces),
                           b = uint32_t(uint64_t(size) * (p + 1) / pieces);
            if (descending) {
                *lo = to - b;
                *hi = to - a;
            } else {
                *lo = from + a;
                *hi = from + b;
            }
        };
        auto countPiece = [&](size_t p) {
            uint32_t* mine = counts.data() + p * 256;
            uint32_t lo, hi;
            bounds(uint32_t(p), &lo, &hi);
            for (uint32_t j = lo; j < hi; ++j) {
                if (j + INDUCTION_PREFETCH < hi) prefetchText(j + INDUCTION_PREFETCH);
                const uint32_t raw = sa[j];
                if (descending) {
                    if (raw >= SLOT_WAITING || raw == 0) continue;
                    const uint32_t before = t[raw - 1];
                    mine[before] += before <= t[raw];
                } else {
                    if (raw & SLOT_DONE) continue;
                    const uint32_t e = raw & ~SLOT_WAITING;
                    if (e == 0) continue;
                    const uint32_t before = t[e - 1];
                    mine[before] += before >= t[e];
                }
            }
        };
        runEach(runner, pieces, countPiece);
        for (uint32_t b = 0; b < 256; ++b) {
            const uint32_t code = b | c << 8;
            uint32_t at = descending ? bucketTail[code] : bucketHead[code];
            for (uint32_t p = 0; p < pieces; ++p) {
                const uint32_t here = counts[p * 256 + b];
                counts[p * 256 + b] = at;
                at = descending ? at - here : at + here;
            }
            (descending ? bucketTail[code] : bucketHead[code]) = at;
        }
        auto placePiece = [&](size_t p) {
            uint32_t* cursor = counts.data() + p * 256;
            uint32_t lo, hi;
            bounds(uint32_t(p), &lo, &hi);
            if (descending) {
                auto place = [&](uint32_t b, uint32_t entry) { sa[--cursor[b]] = entry; };
                for (uint32_t j = hi; j-- > lo;) {
                    if (j >= lo + INDUCTION_PREFETCH) prefetchText(j - INDUCTION_PREFETCH);
                    rightToLeft(j, place);
                }
            } else {
                uint32_t found = 0;
                auto place = [&](uint32_t b, uint32_t entry) { sa[cursor[b]++] = entry; };
                for (uint32_t j = lo; j < hi; ++j) {
                    if (j + INDUCTION_PREFETCH < hi) prefetchText(j + INDUCTION_PREFETCH);
                    leftToRight(j, place, &found);
                }
                if (found != 0) primary = found;  // one piece holds suffix 0
            }
        };
        runEach(runner, pieces, placePiece);
    };
    // final: no slot of the stretch is filled by the stretch's own scan.
    auto stretch = [&](uint32_t c, uint32_t from, uint32_t to, bool descending, bool final) {
        if (final && to > from && to - from >= stretchMin && threads > 1) {
            inPieces(c, from, to, descending);
            return;
        }
        if (descending) {
            auto place = [&](uint32_t b, uint32_t entry) { sa[--bucketTail[b | c << 8]] = entry; };
            for (uint32_t j = to; j-- > from;) {
                if (j >= from + INDUCTION_PREFETCH) prefetchText(j - INDUCTION_PREFETCH);
                rightToLeft(j, place);
            }
        } else {
            auto place = [&](uint32_t b, uint32_t entry) { sa[bucketHead[b | c << 8]++] = entry; };
            for (uint32_t j = from; j < to; ++j) {
                if (j + INDUCTION_PREFETCH < to) prefetchText(j + INDUCTION_PREFETCH);
                leftToRight(j, place, &primary);
            }
        }
    };

    // Right to left: per first byte, the S-type pairs, then the run bucket;
    // the L-type pairs are still empty.
    for (uint32_t c = 256; c-- > 0;) {
        const uint32_t runBegin = begin(c, c), runEnd = c == 255 ? pairBegin[PAIR_CODES] : begin(c, c + 1);
        const uint32_t end = c == 255 ? pairBegin[PAIR_CODES] : begin(c + 1, 0);
        stretch(c, runEnd, end, true, true);
        stretch(c, runBegin, runEnd, true, false);
    }

    sa[0] = SLOT_WAITING | t[n - 1];
    sa[bucketHead[t[n - 1]]++] = n - 1;

    // Left to right: the L-type pairs, the run bucket, the S-type pairs.
    for (uint32_t c = 0; c < 256; ++c) {
        const uint32_t runBegin = begin(c, c), runEnd = c == 255 ? pairBegin[PAIR_CODES] : begin(c, c + 1);
        const uint32_t end = c == 255 ? pairBegin[PAIR_CODES] : begin(c + 1, 0);
        stretch(c, std::max(begin(c, 0), 1u), runBegin, false, true);
        stretch(c, runBegin, runEnd, false, false);
        stretch(c, runEnd, end, false, true);
    }
    assert(primary >= 1 && primary <= n);
    primaryIndex = primary;

    // Emit in chunks: the output bytes lie below the suffix array.
    const size_t chunks = (size_t(n) + EMIT_CHUNK - 1) / EMIT_CHUNK;
    auto emit = [&](size_t k) {
        const uint32_t from = uint32_t(k * EMIT_CHUNK);
        const uint32_t to = uint32_t(std::min<size_t>(n, from + size_t(EMIT_CHUNK)));
        for (uint32_t i = from; i < to; ++i) text[i] = uint8_t(sa[i < primary ? i : i + 1]);
    };
    runEach(runner, chunks, emit);
}

}  // namespace vesk
