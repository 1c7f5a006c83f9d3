// block_size_argument.cpp - reading a block-size argument without wrapping.
#include "block_size_argument.h"

namespace vesk {

// Peels an optional suffix off the end first, so the digit loop stops before it and a lone "k"
// leaves nothing to read and gives NotNumber. For "64k" the loop builds 64 and the multiplier 1024
// makes 65536. `*value` is written only on success, so a caller's default survives a failed
// reading.
BlockSizeReading readBlockSize(const std::string& text, uint32_t* value) {
    uint64_t multiplier = 1;
    size_t end = text.size();
    if (end != 0) {
        switch (text[end - 1]) {
            case 'k':
            case 'K':
                multiplier = 1u << 10;
                --end;
                break;
            case 'm':
            case 'M':
                multiplier = 1u << 20;
                --end;
                break;
            case 'g':
            case 'G':
                multiplier = 1u << 30;
                --end;
                break;
            default: break;
        }
    }
    if (end == 0) return BlockSizeReading::NotNumber;
    uint64_t number = 0;
    bool tooLarge = false;
    for (size_t i = 0; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return BlockSizeReading::NotNumber;
        number = number * 10 + static_cast<uint64_t>(text[i] - '0');
        // Clamping to 2^32 keeps the next multiplication by ten within 64 bits however many digits
        // follow.
        if (number > 0xFFFFFFFFull) {
            tooLarge = true;  // the rest must still be digits
            number = 0xFFFFFFFFull + 1;
        }
    }
    if (tooLarge || number * multiplier > 0xFFFFFFFFull) return BlockSizeReading::TooLarge;
    *value = static_cast<uint32_t>(number * multiplier);
    return BlockSizeReading::Number;
}

}  // namespace vesk
