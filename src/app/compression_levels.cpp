// compression_levels.cpp - the table of levels, chosen along the measured
// front of size against speed (docs/benchmarks.md, "Levels").
#include "compression_levels.h"

#include "vesk.h"

namespace vesk {

namespace {

constexpr uint32_t MiB = 1u << 20;

const CompressionLevel LEVELS[SMALLEST_LEVEL] = {
    /* -1 */ {0, 1 * MiB},
    /* -2 */ {0, 4 * MiB},
    /* -3 */ {VESK_FLAG_RLE, 8 * MiB},
    /* -4 */ {VESK_FLAG_RANGE_CODER, 4 * MiB},
    /* -5 */ {VESK_FLAG_RANGE_CODER, 8 * MiB},
    /* -6 */ {VESK_FLAGS_MAX_COMPRESSION, 8 * MiB},
    /* -7 */ {VESK_FLAGS_MAX_COMPRESSION, 16 * MiB},
    /* -8 */ {VESK_FLAGS_MAX_COMPRESSION, 32 * MiB},
    /* -9 */ {VESK_FLAGS_MAX_COMPRESSION, 64 * MiB},
};

}  // namespace

CompressionLevel compressionLevel(int level) {
    if (level < FASTEST_LEVEL) level = FASTEST_LEVEL;
    if (level > SMALLEST_LEVEL) level = SMALLEST_LEVEL;
    return LEVELS[level - 1];
}

}  // namespace vesk
