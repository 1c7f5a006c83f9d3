// induction.cpp - the forward transform's last phases: rebuilding the block
// from the rank array, then ordering every suffix from the sorted star
// suffixes by induction and writing the transformed block.
//
// The suffix array (n + 1 entries from the first multiple of 4 at or after
// offset n) starts with each pair bucket's sorted star suffixes at its left
// end. A right-to-left pass places the other S-type suffixes from the right
// end of their buckets, then a left-to-right pass places the L-type suffixes
// from the left. The first pass marks each slot it has used with its output
// byte; the second writes every slot's output byte, as it passes the slot,
// into the front of the suffix array's memory, so emitting is one copy.
#include <cassert>
#include <cstring>

#include "transform/forward_transform.h"
#include "transform/forward_transform_internal.h"

namespace vesk {

namespace {
// Slots ahead whose text the induction passes prefetch: far enough to cover a
// memory access at their pace of a few nanoseconds per slot.
constexpr uint32_t INDUCTION_PREFETCH = 64;
}  // namespace

// Every star suffix s now has its rank in R[s] and a link in R[s+1] that keeps
// T[s+2] in bits 8-15 and T[s+3] in bits 0-7; every other entry keeps its
// third byte in bits 0-7. So T[i+2] is bits 8-15 of R[i+1] when that is a
// link, else bits 0-7 of R[i]. Byte i+2 lies below every entry still to be
// read (i+2 < 4(i+1)), so the text is rebuilt in place.
void ForwardTransform::restoreText() {
    const uint32_t n = length;
    const uint8_t first = uint8_t(rank[n]);
    const uint8_t second = uint8_t(rank[n + 1]);
    uint8_t* t = text;
    auto restored = [](uint32_t current, uint32_t following) {
        return (following & RANK_FLAG) ? uint8_t(current) : uint8_t(following >> 8);
    };
    // Blocks of entries are copied out before their bytes are written: the
    // compiler cannot see that the bytes never land on entries still to be
    // read, and would otherwise reload after every byte. A block at i reads
    // entries i .. i+BLOCK (from byte 4i on) and the bytes written before it
    // lie below byte i+2, so from i = 1 on nothing is overwritten early.
    constexpr uint32_t BLOCK = 16;
    uint32_t i = 0;
    if (n >= 1) {
        t[2] = restored(rank[0], rank[1]);
        i = 1;
    }
    for (; i + BLOCK <= n; i += BLOCK) {
        uint32_t entries[BLOCK + 1];
        std::memcpy(entries, rank + i, sizeof entries);
        uint8_t bytes[BLOCK];
        for (uint32_t k = 0; k < BLOCK; ++k) bytes[k] = restored(entries[k], entries[k + 1]);
        std::memcpy(t + i + 2, bytes, BLOCK);
    }
    for (; i < n; ++i) t[i + 2] = restored(rank[i], rank[i + 1]);
    t[0] = first;
    t[1] = second;
}

void ForwardTransform::induceAndEmit() {
    const uint32_t n = length;
    const uint8_t* t = text;
    uint32_t* sa = reinterpret_cast<uint32_t*>(text + ((uint64_t(n) + 3) & ~uint64_t(3)));

    // Lay out the buckets. The suffix array is filled front to back while the
    // star list is read front to back; every slot written lies below the
    // star-list entries still to be read.
    sa[0] = SLOT_EMPTY;
    uint32_t slot = 1;
    const uint32_t* stars = starList;
    for (uint32_t c = 0; c < codeCount; ++c) {
        const uint32_t code = orderedCodes[c];
        const uint32_t count = pairCount[code];
        const uint32_t starsHere = starCount[code];
        std::memmove(sa + slot, stars, size_t(starsHere) * 4);
        stars += starsHere;
        bucketHead[code] = slot + starsHere;
        for (uint32_t i = slot + starsHere; i < slot + count; ++i) sa[i] = SLOT_EMPTY;
        slot += count;
        bucketTail[code] = slot;
    }
    assert(slot == n + 1);

    // Both passes read the text at suffix starts all over the block: they
    // prefetch the text of the slot INDUCTION_PREFETCH ahead, and they keep
    // the free slot of the bucket last written in a local, storing it back
    // when the bucket changes (runs of one bucket are common).
    auto prefetchText = [&](uint32_t entry) {
        entry &= ~SLOT_WAITING;
        if (entry < n) prefetch(t + entry);
    };

    // Right to left: S-type suffixes, each from the right end of its bucket.
    // They land only in buckets whose first byte is at most the second; the
    // others (all L-type, holding no star suffix) are still empty, so the
    // pass steps over them without reading their slots.
    {
        uint32_t cachedCode = 0;
        uint32_t freeSlot = bucketTail[0];
        uint32_t bucketEnd = n + 1;
        for (uint32_t c = codeCount; c-- > 0;) {
            const uint32_t bucket = orderedCodes[c];
            const uint32_t bucketStart = bucketEnd - pairCount[bucket];
            const uint32_t scanEnd = bucketEnd;
            bucketEnd = bucketStart;
            if ((bucket & 255) > (bucket >> 8)) continue;
            for (uint32_t j = scanEnd - 1; j >= bucketStart; --j) {
                if (j > INDUCTION_PREFETCH) prefetchText(sa[j - INDUCTION_PREFETCH]);
                const uint32_t e = sa[j];
                const bool live = e - 1 < SLOT_WAITING - 1;
                const uint32_t p = live ? e : 1;
                const uint32_t before = t[p - 1];
                const uint32_t here = t[p];
                // Suffix e-1 L-type: the left-to-right pass takes it.
                if (!(live && before <= here)) continue;
                const uint32_t code = before | (here << 8);
                if (code != cachedCode) {
                    bucketTail[cachedCode] = freeSlot;
                    cachedCode = code;
                    freeSlot = bucketTail[code];
                }
                const bool waits = e >= 2 && t[e - 2] > before;
                sa[--freeSlot] = (e - 1) | (waits ? SLOT_WAITING : 0);
                sa[j] = SLOT_DONE | before;
            }
        }
        assert(bucketEnd == 1);
        bucketTail[cachedCode] = freeSlot;
    }

    // The empty suffix is preceded by the last byte; suffix n-1 comes first in
    // its bucket (T[n-1], 0), which holds no star suffixes.
    sa[0] = SLOT_WAITING | t[n - 1];
    sa[bucketHead[t[n - 1]]++] = n - 1;

    // Left to right: L-type suffixes, each from the left end of its bucket.
    // The output byte of slot j is known once the pass has read the slot;
    // it goes to byte j of the suffix array's own memory, which lies in a
    // slot below j, one that the pass no longer reads (induced suffixes
    // land above j). The pass cannot write the block itself, whose text it
    // is still reading; one compacting copy moves the bytes there after it.
    uint8_t* const out = reinterpret_cast<uint8_t*>(sa);
    out[0] = t[n - 1];
    uint32_t primary = 0;
    // Without a branch on the data: whether a slot is done, holds the whole
    // block or induces a suffix follows the text and defeats prediction. A
    // slot that induces nothing reads the text at 0 and writes its suffix
    // to a spare word.
    {
        uint32_t* const heads = bucketHead;
        uint32_t spare = 0;
        for (uint32_t j = 1; j <= n; ++j) {
            if (j + INDUCTION_PREFETCH <= n) prefetchText(sa[j + INDUCTION_PREFETCH]);
            const uint32_t e = sa[j];
            const uint32_t position = e & ~SLOT_WAITING;
            const bool done = (e & SLOT_DONE) != 0;
            const bool live = !done && position != 0;
            const uint32_t p = live ? position : 1;
            const uint32_t before = t[p - 1];
            const uint32_t here = t[p];
            // (before < here: suffix e-1 is a star suffix, already placed.)
            const bool induces = live && before >= here;
            const uint32_t code = before | (here << 8);
            uint32_t* const target = induces ? sa + heads[code] : &spare;
            *target = p - 1;
            heads[code] += uint32_t(induces);
            out[j] = done ? uint8_t(e) : uint8_t(before);
            primary = !done && position == 0 ? j : primary;
        }
    }
    assert(primary >= 1 && primary <= n);
    primaryIndex = primary;

    // Emit, leaving out the slot of the whole block: the suffix array starts
    // at or after byte n, so the two never overlap.
    std::memcpy(text, out, primary);
    std::memcpy(text + primary, out + primary + 1, n - primary);
}

}  // namespace vesk
