// inverse_transform.cpp - restoring a block from its transformed form and
// primary index.
//
// Rows 0..n of the sorted suffix table: row 0 is the empty suffix, row
// primaryIndex the whole block, whose preceding byte (the end marker) the
// transformed block leaves out. The successor table links the row of suffix i
// to the row of suffix i + 1, and the walk from the whole block's row emits
// the block front to back.
//
// The walk is one dependent, data-ordered load per byte, so its cost is cache
// misses. For blocks below 16 MiB each successor entry also carries the byte
// of the row it points to (row << 8 | byte): the walk then touches one table
// only and writes straight into the caller's buffer.
#include <cassert>
#include <cstring>

#include "transform/suffix_sorter.h"

namespace vesk {

namespace {
constexpr uint32_t PACKED_ROW_LIMIT = 1u << 24;  // rows that fit beside a byte in 32 bits
}

bool SuffixSorter::inverseTransform(uint8_t* buffer, uint32_t n, uint32_t primary) {
    if (n == 0 || primary == 0 || primary > n) return false;

    // firstRow[b]: the first row whose suffix starts with byte b (row 0 is the
    // empty suffix).
    uint32_t firstRow[256];
    {
        uint32_t counts[4][256] = {};
        uint32_t j = 0;
        for (; j + 4 <= n; j += 4) {
            counts[0][buffer[j]]++;
            counts[1][buffer[j + 1]]++;
            counts[2][buffer[j + 2]]++;
            counts[3][buffer[j + 3]]++;
        }
        for (; j < n; ++j) counts[0][buffer[j]]++;
        uint32_t row = 1;
        for (uint32_t b = 0; b < 256; ++b) {
            firstRow[b] = row;
            row += counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b];
        }
    }

    if (successor.size() < size_t(n) + 1) successor.resize(size_t(n) + 1);
    uint32_t* next = successor.data();
    // The i-th row starting with byte b is followed by the row of the i-th
    // occurrence of b in the transformed block. Rows before primaryIndex hold
    // byte j at row j, the rest at row j + 1.
    if (n < PACKED_ROW_LIMIT) {
        next[0] = primary << 8;
        for (uint32_t j = 0; j < primary; ++j) {
            const uint32_t b = buffer[j];
            next[firstRow[b]++] = (j << 8) | b;
        }
        for (uint32_t j = primary; j < n; ++j) {
            const uint32_t b = buffer[j];
            next[firstRow[b]++] = ((j + 1) << 8) | b;
        }
        uint32_t row = primary;
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t entry = next[row];
            buffer[j] = uint8_t(entry);
            row = entry >> 8;
        }
        return true;
    }

    next[0] = primary;
    for (uint32_t j = 0; j < primary; ++j) next[firstRow[buffer[j]]++] = j;
    for (uint32_t j = primary; j < n; ++j) next[firstRow[buffer[j]]++] = j + 1;
    if (restored.size() < n) restored.resize(n);
    uint8_t* out = restored.data();
    uint32_t row = primary;
    for (uint32_t j = 0; j < n; ++j) {
        row = next[row];
        out[j] = buffer[row - (row >= primary)];
    }
    std::memcpy(buffer, out, n);
    return true;
}

}  // namespace vesk
