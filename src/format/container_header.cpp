// container_header.cpp - byte layout of the container header.
#include "format/container_header.h"

#include "io/little_endian.h"

namespace vesk {

// The fields lie back to back without padding, 4 + 4 + 4 + 1 bytes, whatever the struct's own
// layout: a maxBlockSize of 0x10000 starts the header as 00 00 01 00.
void ContainerHeader::toBytes(uint8_t bytes[CONTAINER_HEADER_SIZE]) const {
    putLittleEndian32(bytes, maxBlockSize);
    putLittleEndian32(bytes + 4, uncompressedLength);
    putLittleEndian32(bytes + 8, flags);
    bytes[12] = archiveKind;
}

// Mirrors the offsets of toBytes, so both must change together; values are taken as read, with no
// range check here.
ContainerHeader ContainerHeader::fromBytes(const uint8_t bytes[CONTAINER_HEADER_SIZE]) {
    ContainerHeader header;
    header.maxBlockSize = getLittleEndian32(bytes);
    header.uncompressedLength = getLittleEndian32(bytes + 4);
    header.flags = getLittleEndian32(bytes + 8);
    header.archiveKind = bytes[12];
    return header;
}

}  // namespace vesk
