// tar_record.cpp - reading the size and name fields of a tar header record.
#include "format/tar_record.h"

namespace vesk {

uint32_t tarMemberSize(const uint8_t record[TAR_BLOCK]) {
    uint32_t digits = 0;
    for (int i = 124; i < 136; ++i) {
        uint8_t b = record[i];
        if (b == ' ' || b == 0) continue;
        digits = digits * 10 + (static_cast<uint32_t>(b) - 48u);
    }
    uint32_t size = 0;
    for (uint32_t weight = 1; digits != 0; digits /= 10, weight *= 8) size += (digits % 10) * weight;
    return size;
}

std::string tarMemberName(const uint8_t record[TAR_BLOCK]) {
    std::string name;
    for (size_t i = 0; i < 100 && record[i] != 0; ++i) {
        // The name goes to the terminal: nothing but printable ASCII, so an
        // archive cannot send control sequences.
        const uint8_t b = record[i];
        name += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?';
    }
    return name;
}

}  // namespace vesk
