// compression_levels.h - the conventional interface's levels -1 to -9: each
// a switch set and a maximum block size, from fastest to smallest.
#pragma once

#include <cstdint>

namespace vesk {

constexpr int FASTEST_LEVEL = 1;
constexpr int SMALLEST_LEVEL = 9;
// The level without an option (docs/benchmarks.md, "Levels", says why).
constexpr int DEFAULT_LEVEL = 6;

struct CompressionLevel {
    uint32_t flags;         // VESK_FLAG_* bits, as the switches of `vesk e` give
    uint32_t maxBlockSize;  // bytes
};

// The level's settings; `level` from FASTEST_LEVEL to SMALLEST_LEVEL.
CompressionLevel compressionLevel(int level);

}  // namespace vesk
