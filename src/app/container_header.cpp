// container_header.cpp - byte layout of the container header.
#include "app/container_header.h"

namespace vesk {

// Converts the container header between its fields and 13 bytes: three 32-bit values, least
// significant byte first, then the archive kind in byte 12. Shifts do the conversion, so the
// layout does not depend on the machine's byte order. write() and read() go through toBytes() and
// fromBytes(), so a change of layout must be made in both of those and in the field-sized file
// calls.
static void putLittleEndian(uint8_t* out, uint32_t value) {
    // The value 0x00800000 (8 MiB) is stored as 00 00 80 00.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

static uint32_t getLittleEndian(const uint8_t* in) {
    // Each byte is widened to unsigned before its shift; a plain byte would promote to int, and
    // 0x80 << 24 does not fit in one.
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

void ContainerHeader::toBytes(uint8_t bytes[CONTAINER_HEADER_SIZE]) const {
    putLittleEndian(bytes, maxBlockSize);
    putLittleEndian(bytes + 4, uncompressedLength);
    putLittleEndian(bytes + 8, flags);
    bytes[12] = archiveKind;
}

ContainerHeader ContainerHeader::fromBytes(const uint8_t bytes[CONTAINER_HEADER_SIZE]) {
    ContainerHeader header;
    header.maxBlockSize = getLittleEndian(bytes);
    header.uncompressedLength = getLittleEndian(bytes + 4);
    header.flags = getLittleEndian(bytes + 8);
    header.archiveKind = bytes[12];
    return header;
}

bool ContainerHeader::write(std::FILE* file) const {
    uint8_t bytes[CONTAINER_HEADER_SIZE];
    toBytes(bytes);
    // Four writes, one per field, straight on the file.
    return std::fwrite(bytes, 1, 4, file) == 4 && std::fwrite(bytes + 4, 1, 4, file) == 4 &&
           std::fwrite(bytes + 8, 1, 4, file) == 4 && std::fwrite(bytes + 12, 1, 1, file) == 1;
}

bool ContainerHeader::read(std::FILE* file) {
    uint8_t bytes[CONTAINER_HEADER_SIZE];
    // A short read returns before the assignment below, so the header object keeps its earlier
    // values.
    if (std::fread(bytes, 1, 4, file) != 4 || std::fread(bytes + 4, 1, 4, file) != 4 ||
        std::fread(bytes + 8, 1, 4, file) != 4 || std::fread(bytes + 12, 1, 1, file) != 1)
        return false;
    *this = fromBytes(bytes);
    return true;
}

}  // namespace vesk
