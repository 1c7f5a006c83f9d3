// block_size_argument.h - a block-size argument read strictly: decimal
// digits and an optional k, m or g, within 32 bits.
#pragma once

#include <cstdint>
#include <string>

namespace vesk {

enum class BlockSizeReading {
    Number,     // digits and an optional suffix; the value fits in 32 bits
    NotNumber,  // anything else: blanks, a sign, a point, another suffix, nothing
    TooLarge,   // a number of 4 GiB or more
};

// Reads "1000", "64k", "100M", "1g" (k, m, g in either case: 1024,
// 1048576, 1073741824). `value` is set only for BlockSizeReading::Number.
BlockSizeReading readBlockSize(const std::string& text, uint32_t* value);

}  // namespace vesk
