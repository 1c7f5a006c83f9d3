// container_header.cpp - byte layout of the container header.
#include "format/container_header.h"

namespace vesk {

// Shifting takes the lowest byte first whatever the host's byte order, so 0x00010203 is stored as
// 03 02 01 00.
static void putLittleEndian(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

static uint32_t getLittleEndian(const uint8_t* in) {
    // Widened before shifting, since a byte promoted to int would overflow it at 0x80 << 24.
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

void ContainerHeader::toBytes(uint8_t bytes[CONTAINER_HEADER_SIZE]) const {
    putLittleEndian(bytes, maxBlockSize);
    putLittleEndian(bytes + 4, uncompressedLength);
    putLittleEndian(bytes + 8, flags);
    bytes[12] = archiveKind;
}

// Accepts any 13 bytes and mirrors the offsets of toBytes; FrameDecoder::checkHeader judges the
// values afterwards.
ContainerHeader ContainerHeader::fromBytes(const uint8_t bytes[CONTAINER_HEADER_SIZE]) {
    ContainerHeader header;
    header.maxBlockSize = getLittleEndian(bytes);
    header.uncompressedLength = getLittleEndian(bytes + 4);
    header.flags = getLittleEndian(bytes + 8);
    header.archiveKind = bytes[12];
    return header;
}

}  // namespace vesk
