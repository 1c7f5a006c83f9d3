// little_endian.h - the one reader and writer of the format's fixed-width
// fields (the container header, the checksum trailer, the segment index):
// 32-bit values stored least significant byte first.
#pragma once

#include <cstdint>

namespace vesk {

inline uint32_t getLittleEndian32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

inline void putLittleEndian32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace vesk
