// inverse_transform_internal.h - where the inverse transform cuts the walk of
// a large block into segments.
//
// Only inverse_transform.cpp and its tests include this header.
#pragma once

#include <cstdint>

namespace vesk {

// Rows at which the inverse transform cuts the walk of a large block into
// segments: one in every window of CUT_SPACING rows, row 0 in the first
// window, elsewhere at an offset that a multiplicative hash of the window
// spreads out. Rows of repetitive blocks come in runs with a fixed stride
// (one random MiB repeated 16 times places its 16 copies of a suffix in 16
// consecutive rows); a fixed offset would put every cut in the same copy and
// leave one segment running across all the others.
constexpr uint32_t CUT_SHIFT = 12;
constexpr uint32_t CUT_SPACING = 1u << CUT_SHIFT;  // mean segment length
inline uint32_t cutOffset(uint32_t window) { return (window * 0x9E3779B1u) >> (32 - CUT_SHIFT); }
inline uint32_t cutRowOf(uint32_t window) { return (window << CUT_SHIFT) | cutOffset(window); }
inline bool isCutRow(uint32_t row) { return (row & (CUT_SPACING - 1)) == cutOffset(row >> CUT_SHIFT); }

}  // namespace vesk
