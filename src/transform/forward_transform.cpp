// forward_transform.cpp - the forward transform's driver and its first phase:
// classifying the suffixes, bucketing them by their first two bytes and
// laying the rank array over the block.
//
// Suffix types: suffix n-1 is L-type; suffix i < n-1 is S-type when
// T[i] < T[i+1], L-type when T[i] > T[i+1], and of the type of suffix i+1 when
// the bytes are equal. A star suffix is an S-type suffix followed by an L-type
// one; only those are compared directly.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "transform/forward_transform.h"
#include "transform/forward_transform_internal.h"

namespace vesk {

namespace {

// Counts every suffix in pairCount and appends the position of every star
// suffix, from the end of the block down, to `stars` (which must have room for
// one entry more than it receives); returns their number. With LIST, also
// stores the (first byte << 8 | second byte) key of each pair code met for the
// first time in `listed`, counting them in *listedCount.
template <bool LIST>
uint32_t classify(const uint8_t* t, uint32_t n, uint32_t* pairCount, uint32_t* stars, uint16_t* listed,
                  uint32_t* listedCount) {
    uint32_t codes = 0;
    auto add = [&](uint32_t code) {
        if (LIST && pairCount[code] == 0) listed[codes++] = uint16_t(((code & 255) << 8) | (code >> 8));
        pairCount[code] += 1;
    };
    uint32_t next = t[n - 1];
    add(next);
    uint32_t found = 0;
    uint32_t nextIsS = 0;
    // Branch-free: the types follow the data, which no predictor guesses.
    for (uint32_t i = n - 1; i-- > 0;) {
        const uint32_t here = t[i];
        const uint32_t isS = uint32_t(here < next) | (uint32_t(here == next) & nextIsS);
        add(here | (next << 8));
        stars[found] = i;
        found += isS & (nextIsS ^ 1);
        nextIsS = isS;
        next = here;
    }
    *listedCount = codes;
    return found;
}

}  // namespace

ForwardTransform::ForwardTransform() { largeStack.reserve(256); }

ForwardTransform::~ForwardTransform() = default;

void ForwardTransform::forwardTransform(uint8_t* buffer, uint32_t n, uint32_t* primaryIndexOut) {
    forwardTransform(buffer, n, primaryIndexOut, nullptr);
}

void ForwardTransform::forwardTransform(uint8_t* buffer, uint32_t n, uint32_t* primaryIndexOut,
                                        TaskRunner* runner) {
    forwardTransform(buffer, n, primaryIndexOut, runner, nullptr);
}

void ForwardTransform::forwardTransform(uint8_t* buffer, uint32_t n, uint32_t* primaryIndexOut,
                                        TaskRunner* runner, const uint8_t* text) {
    assert(n >= 1 && n <= MAX_BLOCK_SIZE);
    assert(reinterpret_cast<uintptr_t>(buffer) % 4 == 0);
    if (concurrencyOf(runner) > 1 && n >= parallelMinimum_) {
        // The rank array covers the block, so the threads sort on a copy.
        copyText(buffer, n, runner, text);
        if (n > SMALL_BLOCK_LIMIT)
            prepareInParallel(buffer, n, runner);
        else
            prepare(buffer, n);
        sortBucketsInParallel(runner);
        induceInParallel(runner);
        textView = nullptr;
    } else {
        prepare(buffer, n);
        sortBuckets();
        restoreText();
        induceAndEmit();
    }
    if (n <= SMALL_BLOCK_LIMIT) {
        for (uint32_t c = 0; c < codeCount; ++c) {
            pairCount[orderedCodes[c]] = 0;
            starCount[orderedCodes[c]] = 0;
        }
        countsClear = true;
    }
    *primaryIndexOut = primaryIndex;
}

// Counts the suffixes and star suffixes of every pair bucket, gives each
// bucket its range of rank values, fills the star list and writes the rank
// array. On return every star-list slot holds a cursor at depth 2 and
// bucketOrder lists the buckets that have star suffixes.
void ForwardTransform::prepare(uint8_t* buffer, uint32_t n) {
    text = buffer;
    rank = reinterpret_cast<uint32_t*>(buffer);
    length = n;
    nestingLevel = 0;
    savedByte = 255;
    if (!countsClear) {
        std::memset(pairCount, 0, sizeof pairCount);
        std::memset(starCount, 0, sizeof starCount);
    }
    countsClear = false;

    // Count, from the end: suffix n-1 has pair (T[n-1], 0) and is L-type.
    // A small block also lists the pair codes it meets, so that the passes
    // over buckets visit those only instead of all 65536.
    // The star positions wait just after the block, clear of it and of the
    // star list's final place (see assignBuckets).
    const uint8_t* t = buffer;
    uint32_t* foundStars = reinterpret_cast<uint32_t*>(buffer + ((uint64_t(n) + 3) & ~uint64_t(3)));
    uint32_t stars;
    if (n <= SMALL_BLOCK_LIMIT) {
        stars = classify<true>(t, n, pairCount, foundStars, orderedCodes, &codeCount);
        // Sorting the (first byte, second byte) keys gives pair order.
        std::sort(orderedCodes, orderedCodes + codeCount);
        for (uint32_t c = 0; c < codeCount; ++c) orderedCodes[c] = uint16_t(pairCodeInOrder(orderedCodes[c]));
    } else {
        stars = classify<false>(t, n, pairCount, foundStars, orderedCodes, &codeCount);
        codeCount = 0;
        for (uint32_t k = 0; k < PAIR_CODES; ++k) {
            const uint32_t code = pairCodeInOrder(k);
            if (pairCount[code] != 0) orderedCodes[codeCount++] = uint16_t(code);
        }
    }
    auto pairAt = [t](uint32_t i) { return uint32_t(t[i]) | (uint32_t(t[i + 1]) << 8); };
    for (uint32_t k = 0; k < stars; ++k) starCount[pairAt(foundStars[k])] += 1;

    assignBuckets(buffer, n);
    assert(starTotal == stars);

    // starStart serves as fill cursor here and is rewound afterwards.
    for (uint32_t k = 0; k < stars; ++k) {
        const uint32_t i = foundStars[k];
        starList[starStart[pairAt(i)]++] = i + 2;
    }
    for (uint32_t b = 0; b < bucketCount; ++b) {
        const uint32_t code = uint32_t(bucketOrder[b] & 0xFFFF);
        starStart[code] -= starCount[code];
    }

    // Rank array, from R[n+1] down to R[0]: each entry covers text bytes
    // 4i..4i+3, all at or above every byte still to be read.
    const uint32_t first = t[0];
    const uint32_t second = t[1];  // for n = 1 the byte after the block
    const uint32_t last = t[n - 1];
    const uint32_t beforeLast = n >= 2 ? t[n - 2] : 0;
    rank[n + 1] = END_ENTRY_SECOND | second;
    rank[n] = END_ENTRY_FIRST | first;
    rank[n - 1] = bucketTail[last];
    if (n >= 2) rank[n - 2] = bucketTail[beforeLast | (last << 8)];
    uint32_t third = last;
    uint32_t next = beforeLast;
    for (uint32_t i = n >= 2 ? n - 2 : 0; i-- > 0;) {
        const uint32_t here = t[i];
        rank[i] = bucketTail[here | (next << 8)] | third;
        third = next;
        next = here;
    }
}

// From pairCount and starCount of the codes in orderedCodes: each bucket's
// rank range and star-list offset, the bucket order and the star list's place.
void ForwardTransform::assignBuckets(uint8_t* buffer, uint32_t n) {
    // Rank ranges and star-list offsets, in pair order.
    uint32_t starOffset = 0;
    uint32_t base = FIRST_BUCKET_BASE;
    bucketCount = 0;
    for (uint32_t c = 0; c < codeCount; ++c) {
        const uint32_t code = orderedCodes[c];
        const uint32_t count = pairCount[code];
        if (starCount[code] != 0) {
            starStart[code] = starOffset;
            starOffset += starCount[code];
            bucketOrder[bucketCount++] = (uint64_t(count) << 16) | code;
        }
        bucketHead[code] = base;
        // A multiple of 256 at least 256 above the highest rank the bucket can
        // take, so a third byte can be OR'ed into it.
        bucketTail[code] = ((base + count) & ~0xFFu) + BUCKET_GAP;
        base = bucketTail[code] + BUCKET_GAP;
    }
    assert(base < 0xC0000000u);
    starTotal = starOffset;
    // The bucket loop takes buckets from the largest suffix count down; the
    // result does not depend on the order.
    std::sort(bucketOrder, bucketOrder + bucketCount);

    // Star list as low in the buffer as its three neighbours allow, so that
    // a block touches no more of the buffer than its work needs (the rest of
    // the 6n + 18 bytes is there for blocks of n / 2 star suffixes):
    // - the rank array, 4n + 8 bytes from the start, while sorting;
    // - the star positions that prepare() lists from n', 4 bytes each, while
    //   it scatters them into the list;
    // - the suffix array from n' on, which the induction lays out front to
    //   back while it reads the list front to back: when the first k stars
    //   are read, slots up to k plus the non-star suffixes before them (at
    //   most n - starTotal) and the empty one are written, so the unread
    //   entries stay clear of them when the list starts at least
    //   4 (n + 1 - starTotal) bytes after n'.
    // n' is n rounded up to a multiple of 4. Then the list ends at most at
    // max(4n + 8 + 4 starTotal, 5n + 7) <= 6n + 8.
    const uint64_t aligned = (uint64_t(n) + 3) & ~uint64_t(3);
    const uint64_t listStart = std::max({uint64_t(4) * n + 8, aligned + 4 * (uint64_t(n) + 1 - starTotal),
                                         aligned + uint64_t(4) * starTotal});
    assert(listStart % 4 == 0 && listStart + 4ull * starTotal <= forwardWorkSize(n));
    starList = reinterpret_cast<uint32_t*>(buffer + listStart);
}

}  // namespace vesk
