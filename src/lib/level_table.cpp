// level_table.cpp - the table of levels, which the program (src/app's
// compression_levels.cpp) and the Python module take through
// vesk_level_settings.
#include "lib/level_table.h"

#include <cassert>

#include "coder/flags.h"

namespace vesk {

namespace {

constexpr uint32_t MiB = 1u << 20;

// Without the range coder (1 to 4) blocks are coded and decoded side by
// side; with it (5 to 9) files are smaller and coding is one stage in block
// order.
const LevelSettings LEVELS[HIGHEST_LEVEL] = {
    /* 1 */ {0, 4 * MiB},
    /* 2 */ {FLAG_RLE, 4 * MiB},
    /* 3 */ {FLAG_RLE, 8 * MiB},
    /* 4 */ {FLAG_RLE, 16 * MiB},
    /* 5 */ {FLAG_RANGE_CODER | FLAG_RLE, 8 * MiB},
    /* 6 */ {FLAG_RANGE_CODER | FLAG_RLE | FLAG_MAX, 8 * MiB},
    /* 7 */ {FLAG_RANGE_CODER | FLAG_RLE | FLAG_MAX, 16 * MiB},
    /* 8 */ {FLAG_RANGE_CODER | FLAG_RLE | FLAG_MAX, 32 * MiB},
    /* 9 */ {FLAG_RANGE_CODER | FLAG_RLE | FLAG_MAX, 64 * MiB},
};

}  // namespace

LevelSettings levelSettings(int level) {
    assert(level >= LOWEST_LEVEL && level <= HIGHEST_LEVEL);
    return LEVELS[level - LOWEST_LEVEL];
}

}  // namespace vesk
