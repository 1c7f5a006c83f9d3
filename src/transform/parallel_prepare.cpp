// parallel_prepare.cpp - the first phase of the threaded forward transform:
// classifying, counting and bucketing the suffixes of one block in parts on
// several threads, from the copy of the text, with the tables prepare()
// would leave (only the order of cursors inside a bucket may differ, which
// no sort depends on).
//
// Each part of the block counts its own suffixes and star suffixes per pair
// code and lists its star suffixes; a suffix's type depends on the bytes
// after it, so every part first learns the type of the suffix just past its
// end (the first differing pair at or after it decides). The counts are then
// summed per pair code, the buckets laid out as prepare() lays them, and each
// part scatters its star suffixes to its own stretch of each bucket. A part
// lists its star suffixes in the work buffer, whose bytes the copy of the
// text has freed: two star suffixes are never adjacent, so a part of L
// positions lists at most L / 2 + 1, and all parts' lists take at most 2n +
// 4 x parts bytes, clear of the star list's place (from 4n + 8 on) and
// overwritten by the rank array only after scattering.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "transform/forward_transform.h"
#include "transform/forward_transform_internal.h"

namespace vesk {

void ForwardTransform::prepareInParallel(uint8_t* buffer, uint32_t n, TaskRunner* runner) {
    assert(n > SMALL_BLOCK_LIMIT);
    text = buffer;
    rank = reinterpret_cast<uint32_t*>(buffer);
    length = n;
    nestingLevel = 0;
    savedByte = 255;
    countsClear = false;
    const uint8_t* const t = textView;  // t[n] is 0: the pair of suffix n-1

    const uint32_t parts = std::min<uint32_t>(concurrencyOf(runner), std::max<uint32_t>(1, n / 65536));
    if (prepareParts.size() < parts) prepareParts.resize(parts);
    auto partBegin = [&](uint32_t p) { return uint32_t(uint64_t(n) * p / parts); };
    uint32_t* const lists = reinterpret_cast<uint32_t*>(buffer);
    auto listOf = [&](uint32_t p) { return lists + partBegin(p) / 2 + p; };

    // Whether the first suffix of each part is S-type: decided by the first
    // position i >= its start with T[i] != T[i+1] (i + 1 < n), else by the
    // part after it (or L-type, for the last suffix).
    std::vector<uint8_t> decided(parts + 1, 0), firstIsS(parts + 1, 0);
    auto findType = [&](size_t p) {
        const uint32_t from = partBegin(uint32_t(p)), to = partBegin(uint32_t(p) + 1);
        for (uint32_t i = from; i < to && i + 1 < n; ++i) {
            if (t[i] != t[i + 1]) {
                decided[p] = 1;
                firstIsS[p] = t[i] < t[i + 1];
                return;
            }
        }
    };
    runEach(runner, parts, findType);
    for (uint32_t p = parts; p-- > 0;) {
        if (!decided[p]) firstIsS[p] = firstIsS[p + 1];  // firstIsS[parts] = 0: suffix n-1 is L-type
    }

    // Count each part, from its end down.
    auto count = [&](size_t p) {
        PreparePart& part = prepareParts[p];
        part.pairCount.assign(PAIR_CODES, 0);
        part.starCount.assign(PAIR_CODES, 0);
        part.stars = listOf(uint32_t(p));
        part.found = 0;
        const uint32_t from = partBegin(uint32_t(p)), to = partBegin(uint32_t(p) + 1);
        uint32_t* pairs = part.pairCount.data();
        uint32_t* starsHere = part.starCount.data();
        uint32_t next = t[to];  // 0 past the block
        uint32_t nextIsS = firstIsS[p + 1];
        uint32_t i = to;
        if (to == n) {
            // Suffix n-1: pair (T[n-1], 0), L-type.
            --i;
            next = t[i];
            pairs[next] += 1;
            nextIsS = 0;
        }
        while (i-- > from) {
            const uint32_t here = t[i];
            const uint32_t isS = uint32_t(here < next) | (uint32_t(here == next) & nextIsS);
            const uint32_t code = here | (next << 8);
            pairs[code] += 1;
            if (isS & (nextIsS ^ 1)) {
                starsHere[code] += 1;
                part.stars[part.found++] = i;
            }
            nextIsS = isS;
            next = here;
        }
    };
    runEach(runner, parts, count);
    for (uint32_t p = 0; p < parts; ++p)
        assert(prepareParts[p].stars + prepareParts[p].found <= listOf(p + 1));

    // Sum the parts per pair code; each part's star counts become the offset
    // of its stretch within the bucket.
    constexpr uint32_t CODE_SLICES = 64;
    auto sum = [&](size_t slice) {
        const uint32_t from = uint32_t(slice * (PAIR_CODES / CODE_SLICES));
        const uint32_t to = from + PAIR_CODES / CODE_SLICES;
        for (uint32_t code = from; code < to; ++code) {
            uint32_t pairs = 0, stars = 0;
            for (uint32_t p = 0; p < parts; ++p) {
                pairs += prepareParts[p].pairCount[code];
                const uint32_t here = prepareParts[p].starCount[code];
                prepareParts[p].starCount[code] = stars;
                stars += here;
            }
            pairCount[code] = pairs;
            starCount[code] = stars;
        }
    };
    runEach(runner, CODE_SLICES, sum);

    codeCount = 0;
    for (uint32_t k = 0; k < PAIR_CODES; ++k) {
        const uint32_t code = pairCodeInOrder(k);
        if (pairCount[code] != 0) orderedCodes[codeCount++] = uint16_t(code);
    }
    assignBuckets(buffer, n);

    // Star list, each part into its stretches; then the rank array, from the
    // copy, in slices.
    auto scatter = [&](size_t p) {
        PreparePart& part = prepareParts[p];
        uint32_t* cursor = part.starCount.data();
        for (uint32_t k = 0; k < part.found; ++k) {
            const uint32_t i = part.stars[k];
            const uint32_t code = uint32_t(t[i]) | uint32_t(t[i + 1]) << 8;
            starList[starStart[code] + cursor[code]++] = i + 2;
        }
    };
    runEach(runner, parts, scatter);
    const uint32_t body = n >= 2 ? n - 2 : 0;  // R[0 .. n-3] take a third byte
    auto ranks = [&](size_t p) {
        const uint32_t from = uint32_t(uint64_t(body) * p / parts);
        const uint32_t to = uint32_t(uint64_t(body) * (p + 1) / parts);
        for (uint32_t i = from; i < to; ++i)
            rank[i] = bucketTail[uint32_t(t[i]) | uint32_t(t[i + 1]) << 8] | t[i + 2];
    };
    runEach(runner, parts, ranks);
    const uint32_t last = t[n - 1];
    rank[n + 1] = END_ENTRY_SECOND | t[1];
    rank[n] = END_ENTRY_FIRST | t[0];
    rank[n - 1] = bucketTail[last];
    rank[n - 2] = bucketTail[t[n - 2] | (last << 8)];
}

}  // namespace vesk
