// crc32c.h - CRC-32C (Castagnoli) of a byte stream, computed in pieces.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

// crc32cUpdate(0, data, n) is the CRC-32C of data; feeding a stream in pieces
// gives the CRC of the whole: crc32cUpdate(crc32cUpdate(0, a, n), b, m).
uint32_t crc32cUpdate(uint32_t crc, const void* data, size_t size);

}  // namespace vesk
