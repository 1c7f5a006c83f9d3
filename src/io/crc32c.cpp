// crc32c.cpp - table-driven CRC-32C.
#include "io/crc32c.h"

namespace vesk {

namespace {
struct Crc32cTable {
    uint32_t entry[256];
    constexpr Crc32cTable() : entry() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1)));
            entry[i] = c;
        }
    }
};
constexpr Crc32cTable TABLE{};
}  // namespace

uint32_t crc32cUpdate(uint32_t crc, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ TABLE.entry[(crc ^ p[i]) & 0xFF];
    return ~crc;
}

}  // namespace vesk
