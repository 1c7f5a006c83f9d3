// compression_levels.cpp - the table of levels, chosen along the measured
// front of size against speed (docs/benchmarks.md, "Levels").
#include "compression_levels.h"

#include "vesk.h"

namespace vesk {

namespace {

constexpr uint32_t MiB = 1u << 20;

// Without the range coder (-1 to -4) blocks are coded and decoded side by
// side; with it (-5 to -9) files are smaller and coding is one stage in
// block order. -a alone is larger than -ar at every block size measured
// and never clearly faster, so no level uses it.
const CompressionLevel LEVELS[SMALLEST_LEVEL] = {
    /* -1 */ {0, 4 * MiB},
    /* -2 */ {VESK_FLAG_RLE, 4 * MiB},
    /* -3 */ {VESK_FLAG_RLE, 8 * MiB},
    /* -4 */ {VESK_FLAG_RLE, 16 * MiB},
    /* -5 */ {VESK_FLAG_RANGE_CODER | VESK_FLAG_RLE, 8 * MiB},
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
