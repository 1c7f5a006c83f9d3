// level_table.h - the program's compression levels 1 to 9 as the library
// hands them to callers (vesk_level_settings): each a switch set and a
// maximum block size, from fastest to smallest, chosen along the measured
// front of size against speed (docs/benchmarks.md, "Levels").
#pragma once

#include <cstdint>

namespace vesk {

struct LevelSettings {
    uint32_t flags;         // FLAG_* bits
    uint32_t maxBlockSize;  // bytes
};

constexpr int LOWEST_LEVEL = 1;
constexpr int HIGHEST_LEVEL = 9;

// REQUIRES: LOWEST_LEVEL <= level <= HIGHEST_LEVEL.
LevelSettings levelSettings(int level);

}  // namespace vesk
