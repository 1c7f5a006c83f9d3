// reference_transform.h - plain, obviously correct block-sorting transforms
// that the sorter's output is checked against, and the inputs the tests share.
//
// referenceBySort compares suffixes directly (quadratic in the worst case:
// small blocks only); referenceByDoubling ranks suffixes by prefix doubling
// with counting sorts, fast enough for blocks of a few MiB.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transform/suffix_sorter.h"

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
        return std::lexicographical_compare(block.begin() + a, block.end(), block.begin() + b,
                                            block.end());
    });
    return fromSuffixOrder(block, order);
}

// Prefix doubling: after the round of length h, suffixes are ranked by their
// first 2h bytes; the empty suffix has the unique smallest rank.
inline Transformed referenceByDoubling(const Bytes& block) {
    const uint32_t n = uint32_t(block.size());
    const uint32_t total = n + 1;
    std::vector<uint32_t> order(total), rankOf(total), byFollower(total), nextRank(total);
    std::vector<uint32_t> counts(std::max<uint32_t>(total, 257) + 1);
    for (uint32_t i = 0; i < n; ++i) rankOf[i] = block[i] + 1u;
    rankOf[n] = 0;
    // Initial order by the first byte.
    for (uint32_t i = 0; i < total; ++i) counts[rankOf[i] + 1]++;
    for (uint32_t r = 1; r <= 257; ++r) counts[r] += counts[r - 1];
    for (uint32_t i = 0; i < total; ++i) order[counts[rankOf[i]]++] = i;
    uint32_t distinct = 0;
    {
        std::vector<uint32_t> dense(total);
        for (uint32_t k = 0; k < total; ++k) {
            if (k > 0 && rankOf[order[k]] != rankOf[order[k - 1]]) ++distinct;
            dense[order[k]] = distinct;
        }
        rankOf.swap(dense);
        ++distinct;
    }
    for (uint32_t h = 1; distinct < total; h *= 2) {
        // Order by the rank of the suffix h further on (beyond the end first),
        // then stably by the suffix's own rank.
        uint32_t fill = 0;
        for (uint32_t i = total - std::min(h, total); i < total; ++i) byFollower[fill++] = i;
        for (uint32_t k = 0; k < total; ++k)
            if (order[k] >= h) byFollower[fill++] = order[k] - h;
        std::fill(counts.begin(), counts.begin() + distinct + 1, 0);
        for (uint32_t i = 0; i < total; ++i) counts[rankOf[i] + 1]++;
        for (uint32_t r = 1; r <= distinct; ++r) counts[r] += counts[r - 1];
        for (uint32_t k = 0; k < total; ++k) order[counts[rankOf[byFollower[k]]]++] = byFollower[k];
        auto follower = [&](uint32_t i) { return i + h < total ? rankOf[i + h] + 1 : 0; };
        uint32_t current = 0;
        nextRank[order[0]] = 0;
        for (uint32_t k = 1; k < total; ++k) {
            const uint32_t a = order[k - 1], b = order[k];
            if (rankOf[a] != rankOf[b] || follower(a) != follower(b)) ++current;
            nextRank[b] = current;
        }
        rankOf.swap(nextRank);
        distinct = current + 1;
    }
    return fromSuffixOrder(block, order);
}

// Runs the sorter's forward transform on a copy of the block.
inline Transformed forward(SuffixSorter& sorter, const Bytes& block) {
    const uint32_t n = uint32_t(block.size());
    std::vector<uint32_t> words(size_t((forwardWorkSize(n) + 3) / 4));  // 4-byte aligned
    uint8_t* buffer = reinterpret_cast<uint8_t*>(words.data());
    std::memcpy(buffer, block.data(), n);
    Transformed out;
    EXPECT_TRUE(sorter.forwardTransform(buffer, n, &out.primaryIndex));
    out.block.assign(buffer, buffer + n);
    return out;
}

// Runs the inverse transform on a copy; empty when it refuses.
inline Bytes inverse(SuffixSorter& sorter, const Transformed& in) {
    Bytes buffer = in.block;
    if (!sorter.inverseTransform(buffer.data(), uint32_t(buffer.size()), in.primaryIndex))
        return {};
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
