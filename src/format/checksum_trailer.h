// checksum_trailer.h - the optional trailer after the last byte of the coded
// stream: the four bytes "VKCS", then the CRC-32C of the uncompressed data,
// little-endian. Written by the frame encoder, checked by the frame decoder.
#pragma once

#include <cstdint>

namespace vesk {

constexpr uint8_t CHECKSUM_MAGIC[4] = {0x56, 0x4B, 0x43, 0x53};  // "VKCS"
constexpr uint32_t CHECKSUM_TRAILER_SIZE = 8;

}  // namespace vesk
