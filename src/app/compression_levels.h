// compression_levels.h - the conventional interface's levels -1 to -9: each
// a switch set and a maximum block size, from fastest to smallest.
#pragma once

#include <cstdint>

#include "vesk.h"

namespace vesk {

constexpr int FASTEST_LEVEL = VESK_MIN_LEVEL;
constexpr int SMALLEST_LEVEL = VESK_MAX_LEVEL;
// The level without an option (docs/benchmarks.md, "Levels", says why).
constexpr int DEFAULT_LEVEL = VESK_DEFAULT_LEVEL;

struct CompressionLevel {
    uint32_t flags;         // VESK_FLAG_* bits, as the switches of `vesk e` give
    uint32_t maxBlockSize;  // bytes
};

// The level's settings (the library's, vesk_level_settings, without the
// checksum and segments, which the program's options add); `level` from
// FASTEST_LEVEL to SMALLEST_LEVEL.
CompressionLevel compressionLevel(int level);

}  // namespace vesk
