// The levels the library hands out (vesk_level_settings) are the program's
// own (compression_levels.h), level by level.
#include <gtest/gtest.h>

#include "compression_levels.h"
#include "vesk.h"

namespace vesk {
namespace {

TEST(LibraryLevels, AreTheProgramsLevels) {
    ASSERT_EQ(VESK_MIN_LEVEL, FASTEST_LEVEL);
    ASSERT_EQ(VESK_MAX_LEVEL, SMALLEST_LEVEL);
    ASSERT_EQ(VESK_DEFAULT_LEVEL, DEFAULT_LEVEL);
    for (int level = FASTEST_LEVEL; level <= SMALLEST_LEVEL; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        unsigned flags = 0;
        uint32_t block = 0;
        ASSERT_EQ(vesk_level_settings(level, &flags, &block, nullptr), VESK_OK);
        const CompressionLevel program = compressionLevel(level);
        EXPECT_EQ(flags & ~(VESK_CHECKSUM | VESK_SEGMENTS), program.flags);
        EXPECT_EQ(block, program.maxBlockSize);
    }
}

}  // namespace
}  // namespace vesk
