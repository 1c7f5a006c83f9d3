// tar_header.cpp - reading the size and name fields of a tar header record.
#include "app/tar_header.h"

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
    size_t length = 0;
    while (length < 100 && record[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(record), length);
}

}  // namespace vesk
