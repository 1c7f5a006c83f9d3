// compression_levels.cpp - the levels, as the library defines them
// (vesk_level_settings; the table is chosen along the measured front of size
// against speed, docs/benchmarks.md, "Levels").
#include "compression_levels.h"

#include <cassert>

#include "vesk.h"

namespace vesk {

CompressionLevel compressionLevel(int level) {
    if (level < FASTEST_LEVEL) level = FASTEST_LEVEL;
    if (level > SMALLEST_LEVEL) level = SMALLEST_LEVEL;
    unsigned flags = 0;
    uint32_t maxBlockSize = 0;
    const int status = vesk_level_settings(level, &flags, &maxBlockSize, nullptr);
    assert(status == VESK_OK);
    (void)status;
    // The program adds the checksum and segments from its own options.
    return {flags & ~(VESK_CHECKSUM | VESK_SEGMENTS), maxBlockSize};
}

}  // namespace vesk
