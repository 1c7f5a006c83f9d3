// reference_transform.h - plain, obviously correct block-sorting transforms
// that the sorter's output is checked against, and the inputs the tests share.
//
// referenceBySort compares suffixes directly (quadratic in the worst case:
// small blocks only); referenceByDoubling ranks suffixes by prefix doubling
// with counting sorts, fast enough for blocks of a few MiB. referenceWalk is
// the inverse as usually written, one step at a time; it defines the output
// for damaged blocks too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transform/forward_transform.h"
#include "transform/inverse_transform.h"

namespace vesk {
namespace test {

using Bytes = std::vector<uint8_t>;

struct Transformed {
    Bytes block;
    uint32_t primaryIndex = 0;
    bool operator==(const Transformed& other) const {
        return primaryIndex == other.primaryIndex && block == other.block;
    }
};

// Builds the transformed block from the sorted order of all n + 1 suffixes.
inline Transformed fromSuffixOrder(const Bytes& block, const std::vector<uint32_t>& order) {
    const uint32_t n = uint32_t(block.size());
    Transformed out;
    out.block.reserve(n);
    for (uint32_t k = 0; k <= n; ++k) {
        const uint32_t start = order[k];
        if (start == 0) {
            out.primaryIndex = k;
            continue;
        }
        out.block.push_back(block[start - 1]);
    }
    return out;
}

// Sorts the suffixes, the empty one included, with a plain comparison: a
// proper prefix sorts first, bytes compare unsigned.
inline Transformed referenceBySort(const Bytes& block) {
    const uint32_t n = uint32_t(block.size());
    std::vector<uint32_t> order(n + 1);
    for (uint32_t i = 0; i <= n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return std::lexicographical_compare(block.begin() + a, block.end(), block.begin() + b, block.end());
    });
    return fromSuffixOrder(block, order);
}

// Prefix doubling: after the round of length h, suffixes are ordered by
// their first 2h bytes (the end of the block counting below every byte). Only
// groups still tied are re-sorted, by the rank of the suffix h bytes on, with
// all keys of a round read before any rank changes.
inline Transformed referenceByDoubling(const Bytes& block) {
    const uint32_t n = uint32_t(block.size());
    const uint32_t total = n + 1;
    // rankOf[i]: index in `order` of the first suffix of i's group.
    std::vector<uint32_t> order(total), rankOf(total), keys(total);
    auto symbol = [&](uint32_t i) { return i < n ? block[i] + 1u : 0u; };
    {
        // Counting sort by the first two bytes.
        std::vector<uint32_t> start(257 * 257 + 1);
        for (uint32_t i = 0; i < total; ++i) start[symbol(i) * 257 + symbol(i + 1) + 1]++;
        for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (uint32_t i = 0; i < total; ++i) {
            const uint32_t pair = symbol(i) * 257 + symbol(i + 1);
            rankOf[i] = start[pair];
            order[fill[pair]++] = i;
        }
    }
    std::vector<std::pair<uint32_t, uint32_t>> tied;  // [begin, end) of groups of 2 or more
    size_t tiedSuffixes = 0;
    auto findTied = [&]() {
        tied.clear();
        tiedSuffixes = 0;
        for (uint32_t k = 0; k < total;) {
            uint32_t e = k + 1;
            while (e < total && rankOf[order[e]] == rankOf[order[k]]) ++e;
            if (e - k > 1) {
                tied.push_back({k, e});
                tiedSuffixes += e - k;
            }
            k = e;
        }
    };
    findTied();
    std::vector<uint64_t> scratch;
    std::vector<uint32_t> byFollower, counts, newRank;
    for (uint32_t h = 2; !tied.empty(); h *= 2) {
        if (tiedSuffixes > total / 8 && tiedSuffixes / tied.size() > 4096) {
            // Most suffixes in a few large groups (periodic blocks): one
            // counting-sort round over all of them,
            // by the rank h bytes on (none beyond the end first), then stably
            // by the suffix's own rank.
            byFollower.clear();
            for (uint32_t i = total - std::min(h, total); i < total; ++i) byFollower.push_back(i);
            for (uint32_t k = 0; k < total; ++k)
                if (order[k] >= h) byFollower.push_back(order[k] - h);
            counts.assign(total + 1, 0);
            for (uint32_t i = 0; i < total; ++i) counts[rankOf[i] + 1]++;
            for (uint32_t r = 1; r <= total; ++r) counts[r] += counts[r - 1];
            for (uint32_t k = 0; k < total; ++k) order[counts[rankOf[byFollower[k]]]++] = byFollower[k];
            auto follower = [&](uint32_t i) { return i + h < total ? rankOf[i + h] + 1 : 0; };
            newRank.resize(total);
            uint32_t groupStart = 0;
            newRank[order[0]] = 0;
            for (uint32_t k = 1; k < total; ++k) {
                const uint32_t a = order[k - 1], b = order[k];
                if (rankOf[a] != rankOf[b] || follower(a) != follower(b)) groupStart = k;
                newRank[b] = groupStart;
            }
            rankOf.swap(newRank);
            findTied();
            continue;
        }
        // Few tied: re-sort each tied group on its own. A tied suffix is
        // longer than h; shorter ones are settled by the end.
        for (const auto& group : tied)
            for (uint32_t k = group.first; k < group.second; ++k) keys[k] = rankOf[order[k] + h];
        std::vector<std::pair<uint32_t, uint32_t>> stillTied;
        tiedSuffixes = 0;
        for (const auto& group : tied) {
            scratch.clear();
            for (uint32_t k = group.first; k < group.second; ++k)
                scratch.push_back((uint64_t(keys[k]) << 32) | order[k]);
            std::sort(scratch.begin(), scratch.end());
            uint32_t runStart = group.first;
            auto closeRun = [&](uint32_t end) {
                if (end - runStart > 1) {
                    stillTied.push_back({runStart, end});
                    tiedSuffixes += end - runStart;
                }
            };
            for (uint32_t k = group.first; k < group.second; ++k) {
                const uint64_t entry = scratch[k - group.first];
                order[k] = uint32_t(entry);
                if (k > group.first && (entry >> 32) != (scratch[k - group.first - 1] >> 32)) {
                    closeRun(k);
                    runStart = k;
                }
                rankOf[order[k]] = runStart;
            }
            closeRun(group.second);
        }
        tied.swap(stillTied);
    }
    return fromSuffixOrder(block, order);
}

// Counts, starting rows, successor links over the n + 1 rows (the marker's row
// left out of the block), then n steps from the whole block's row. Needs
// 1 <= primaryIndex <= n; any bytes are walked.
inline Bytes referenceWalk(const Transformed& in) {
    const Bytes& last = in.block;
    const uint32_t n = uint32_t(last.size());
    const uint32_t primary = in.primaryIndex;
    uint32_t start[257] = {};
    start[0] = 1;
    for (uint8_t b : last) start[b + 1]++;
    uint32_t sum = 0;
    for (uint32_t& entry : start) {
        const uint32_t count = entry;
        entry = sum;
        sum += count;
    }
    std::vector<uint32_t> next(size_t(n) + 1);
    next[0] = primary;
    uint32_t row = 0;
    for (uint32_t j = 0; j < n; ++j) {
        if (j == primary) ++row;
        next[start[last[j] + 1]++] = row;
        ++row;
    }
    Bytes out(n);
    uint32_t x = primary;
    for (uint32_t j = 0; j < n; ++j) {
        x = next[x];
        out[j] = x >= primary ? last[x - 1] : last[x];
    }
    return out;
}

// Runs the sorter's forward transform on a copy of the block, on the
// runner's threads when one is given.
// With callerText, the sorter is also handed the block with 8 zero bytes
// after it, to read instead of a copy of its own.
inline Transformed forward(ForwardTransform& sorter, const Bytes& block, TaskRunner* runner = nullptr,
                           bool callerText = false) {
    const uint32_t n = uint32_t(block.size());
    std::vector<uint32_t> words(size_t((forwardWorkSize(n) + 3) / 4));  // 4-byte aligned
    uint8_t* buffer = reinterpret_cast<uint8_t*>(words.data());
    std::memcpy(buffer, block.data(), n);
    Bytes text;
    if (callerText) {
        text = block;
        text.resize(size_t(n) + 8, 0);
    }
    Transformed out;
    sorter.forwardTransform(buffer, n, &out.primaryIndex, runner, callerText ? text.data() : nullptr);
    out.block.assign(buffer, buffer + n);
    return out;
}

// Runs the inverse transform on a copy; empty when it refuses.
inline Bytes inverse(InverseTransform& inverter, const Transformed& in) {
    Bytes buffer = in.block;
    if (!inverter.inverseTransform(buffer.data(), uint32_t(buffer.size()), in.primaryIndex)) return {};
    return buffer;
}

// Reads up to limit bytes of a file; empty when it cannot be read.
inline Bytes readFile(const std::string& path, size_t limit = SIZE_MAX) {
    Bytes data;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return data;
    uint8_t chunk[65536];
    size_t got;
    while (data.size() < limit && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        data.insert(data.end(), chunk, chunk + std::min(got, limit - data.size()));
    std::fclose(file);
    return data;
}

inline std::string printable(const Bytes& block, size_t limit = 48) {
    std::string s;
    for (size_t i = 0; i < block.size() && i < limit; ++i) {
        const uint8_t c = block[i];
        if (c >= 32 && c < 127) {
            s.push_back(char(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    if (block.size() > limit) s += "...";
    return s;
}

}  // namespace test
}  // namespace vesk
