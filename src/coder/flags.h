// flags.h - the option word, stored in the container header and again at the
// start of every coded block.
#pragma once

#include <cstdint>

namespace vesk {

constexpr uint32_t FLAG_RANGE_CODER = 1;  // range coder instead of raw bit packing
constexpr uint32_t FLAG_RLE = 2;          // run-length stage after the transform
constexpr uint32_t FLAG_MAX = 8;          // recency contexts and count-ordered splits
// Bit 2 (value 4) is never set.

}  // namespace vesk
