// transform_check.h - the check of the transform fuzz target and of its
// regression replay: the block-sorting transform against plain references.
//
// Byte 0 picks the check:
//   bit 0 clear (forward): the rest is a block; forwardTransform must give
//         exactly what a plain suffix sort (rank doubling) gives, in a work
//         buffer of exactly forwardWorkSize(n) bytes, and inverseTransform
//         must restore the block.
//   bit 0 set (inverse): bytes 1-4 are a primary index (little-endian; with
//         bit 1 set it is taken modulo n + 2, so that most land in or next to
//         1..n), the rest an arbitrary transformed block; inverseTransform
//         must refuse an index outside 1..n without touching the block, and
//         for an index inside give exactly what the textbook walk over the
//         sorted rows gives, in a buffer of exactly n bytes.
//   bits 0 and 2 set (large inverse): the transformed block is not the rest
//         of the input itself but the rest tiled to n = 2^18 + (2-byte size)
//         bytes (bit 3 set: each byte mixed with a pattern of its position,
//         which breaks the period; else bit 4 set: each byte of the rest
//         stretched to a run, as in the transformed form of real data, which
//         is also what keeps the walks of huge blocks fast); this reaches the
//         walk for large blocks.
//         The two size bytes and a third byte follow the primary index; a
//         third byte of 0xA5 makes n = 2^24 + size, the walk without packed
//         entries, taken only when allowHuge is set (the replay; a fuzzing
//         run would crawl). The reference walk checks every transformed
//         block, intact or not, so large forward blocks (whose reference sort
//         would be slow) add nothing and are not made.
// One ForwardTransform and one InverseTransform serve every input, as they
// serve every block of a file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "transform/forward_transform.h"
#include "transform/inverse_transform.h"

namespace vesk {
namespace fuzz {

namespace transform {

// Primary index and transformed block by sorting the n + 1 suffixes (the
// empty one included, smallest) with rank doubling.
inline uint32_t referenceForward(const uint8_t* block, uint32_t n, std::vector<uint8_t>& transformed) {
    std::vector<uint32_t> order(n + 1), rank(n + 1), next(n + 1);
    for (uint32_t i = 0; i <= n; ++i) {
        order[i] = i;
        rank[i] = i < n ? block[i] + 1u : 0u;
    }
    for (uint32_t k = 1;; k <<= 1) {
        auto second = [&](uint32_t i) { return i + k <= n ? int64_t(rank[i + k]) : int64_t(-1); };
        auto less = [&](uint32_t a, uint32_t b) {
            return rank[a] != rank[b] ? rank[a] < rank[b] : second(a) < second(b);
        };
        std::sort(order.begin(), order.end(), less);
        next[order[0]] = 0;
        for (uint32_t j = 1; j <= n; ++j)
            next[order[j]] = next[order[j - 1]] + (less(order[j - 1], order[j]) ? 1 : 0);
        rank.swap(next);
        if (rank[order[n]] == n || k > n) break;
    }
    transformed.clear();
    uint32_t primary = 0;
    for (uint32_t j = 0; j <= n; ++j) {
        const uint32_t start = order[j];
        if (start == 0) {
            primary = j;
            continue;
        }
        transformed.push_back(block[start - 1]);
    }
    return primary;
}

// The walk as it is usually written: counts, starting rows, successor links
// over the n + 1 rows with the marker's row left out of the block, then n
// steps from the whole block's row.
inline std::vector<uint8_t> referenceInverse(const std::vector<uint8_t>& last, uint32_t primary) {
    const uint32_t n = static_cast<uint32_t>(last.size());
    uint32_t start[257] = {};
    start[0] = 1;
    for (uint8_t b : last) start[b + 1]++;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 257; ++i) {
        uint32_t count = start[i];
        start[i] = sum;
        sum += count;
    }
    std::vector<uint32_t> next(n + 1);
    next[0] = primary;
    uint32_t row = 0;
    for (uint32_t j = 0; j < n; ++j) {
        if (j == primary) ++row;
        next[start[last[j] + 1]++] = row;
        ++row;
    }
    std::vector<uint8_t> out(n);
    uint32_t x = primary;
    for (uint32_t j = 0; j < n; ++j) {
        x = next[x];
        out[j] = x >= primary ? last[x - 1] : last[x];
    }
    return out;
}

inline ForwardTransform& sorter() {
    static ForwardTransform* instance = new ForwardTransform();
    return *instance;
}

inline InverseTransform& inverter() {
    static InverseTransform* instance = new InverseTransform();
    return *instance;
}

constexpr uint32_t LARGE_BLOCK = 1u << 18;
constexpr uint32_t HUGE_BLOCK = 1u << 24;
constexpr uint8_t HUGE_MARK = 0xA5;

inline void checkForward(const uint8_t* block, uint32_t n) {
    std::unique_ptr<uint8_t[]> work(new uint8_t[forwardWorkSize(n)]);
    std::memcpy(work.get(), block, n);
    uint32_t primary = 0;
    sorter().forwardTransform(work.get(), n, &primary);

    std::vector<uint8_t> expected;
    const uint32_t expectedPrimary = referenceForward(block, n, expected);
    if (primary != expectedPrimary) fail("wrong primary index");
    if (std::memcmp(work.get(), expected.data(), n) != 0) fail("wrong transformed block");

    std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
    std::memcpy(exact.get(), work.get(), n);
    if (!inverter().inverseTransform(exact.get(), n, primary)) fail("the inverse refused a valid block");
    if (std::memcmp(exact.get(), block, n) != 0) fail("the inverse did not restore the block");
}

inline void checkInverse(const uint8_t* block, uint32_t n, uint32_t primary) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n == 0 ? 1 : n]);
    if (n != 0) std::memcpy(exact.get(), block, n);
    const bool inRange = n != 0 && primary >= 1 && primary <= n;
    const bool ok = inverter().inverseTransform(exact.get(), n, primary);
    if (ok != inRange) fail(inRange ? "a valid primary index was refused" : "a bad primary index was taken");
    if (!ok) {
        if (n != 0 && std::memcmp(exact.get(), block, n) != 0) fail("a refused block was changed");
        return;
    }
    const std::vector<uint8_t> expected = referenceInverse(std::vector<uint8_t>(block, block + n), primary);
    if (std::memcmp(exact.get(), expected.data(), n) != 0)
        fail("the inverse differs from the reference walk");
}

// The large block: the pattern tiled to n bytes, mixed with the position or
// with every byte stretched to a run of n / length bytes (the last run takes
// the rest).
enum class Tiling { PLAIN, MIXED, STRETCHED };
inline std::vector<uint8_t> tiledBlock(const uint8_t* pattern, size_t length, uint32_t n, Tiling tiling) {
    std::vector<uint8_t> block(n);
    if (tiling == Tiling::STRETCHED) {
        const size_t run = n / length;
        for (uint32_t i = 0; i < n; ++i) block[i] = pattern[std::min<size_t>(i / run, length - 1)];
        return block;
    }
    for (uint32_t i = 0, k = 0; i < n; ++i, k = k + 1 == length ? 0 : k + 1)
        block[i] = tiling == Tiling::MIXED ? uint8_t(pattern[k] ^ ((i * 0x9E3779B1u) >> 24)) : pattern[k];
    return block;
}

}  // namespace transform

// Returns false for inputs too short for the check byte 0 asks for, and for
// huge blocks unless allowHuge.
inline bool checkTransform(const uint8_t* data, size_t size, bool allowHuge = false) {
    using namespace transform;
    if (size < 1) return false;
    const uint8_t mode = data[0];
    const bool inverse = (mode & 1) != 0, large = inverse && (mode & 4) != 0;
    size_t at = 1;
    uint32_t primary = 0;
    if (inverse) {
        if (size < at + 4) return false;
        primary = data[1] | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
        at += 4;
    }

    std::vector<uint8_t> tiled;
    const uint8_t* block = data + at;
    uint32_t n = static_cast<uint32_t>(size - at);
    if (large) {
        if (size < at + 4) return false;  // the size bytes and at least one byte to tile
        const uint32_t extra = data[at] | uint32_t(data[at + 1]) << 8;
        const bool huge = data[at + 2] == HUGE_MARK;
        if (huge && !allowHuge) return false;
        n = (huge ? HUGE_BLOCK : LARGE_BLOCK) + extra;
        const Tiling tiling = (mode & 8) ? Tiling::MIXED : (mode & 16) ? Tiling::STRETCHED : Tiling::PLAIN;
        tiled = tiledBlock(data + at + 3, size - at - 3, n, tiling);
        block = tiled.data();
    }

    if (!inverse) {
        if (n == 0) return false;
        checkForward(block, n);
        return true;
    }
    if (mode & 2) primary %= n + 2;
    checkInverse(block, n, primary);
    return true;
}

}  // namespace fuzz
}  // namespace vesk
