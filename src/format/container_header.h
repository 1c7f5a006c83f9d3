// container_header.h - the 13-byte header at the start of every compressed
// file, and the block arithmetic all four drivers share.
//
// Layout, little-endian, no gaps: maxBlockSize (4), uncompressedLength (4),
// flags (4), archiveKind (1). The coded bit stream follows at offset 13.
#pragma once

#include <cstdint>

#include "coder/flags.h"

namespace vesk {

constexpr uint8_t ARCHIVE_PLAIN = 0;
constexpr uint8_t ARCHIVE_TAR = 1;
constexpr uint32_t CONTAINER_HEADER_SIZE = 13;

// The flag bits a stream may carry; any other bit makes it damaged.
constexpr uint32_t KNOWN_FLAGS = FLAG_RANGE_CODER | FLAG_RLE | FLAG_MAX;

struct ContainerHeader {
    uint32_t maxBlockSize = 0;        // as given on the command line, not clamped
    uint32_t uncompressedLength = 0;  // length of the original file
    uint32_t flags = 0;               // option word, repeated in every coded block
    uint8_t archiveKind = ARCHIVE_PLAIN;

    void toBytes(uint8_t bytes[CONTAINER_HEADER_SIZE]) const;
    static ContainerHeader fromBytes(const uint8_t bytes[CONTAINER_HEADER_SIZE]);
};

// B = min(maxBlockSize, length): every block has B bytes except the last.
inline uint32_t effectiveBlockSize(uint32_t maxBlockSize, uint32_t length) {
    return maxBlockSize < length ? maxBlockSize : length;
}

// The longest data a header can record; longer lengths are refused.
constexpr uint64_t LARGEST_INPUT = 0xFFFFFFFFull;

// A length as the 32-bit header field would hold it, for block arithmetic
// on lengths that may exceed LARGEST_INPUT (which are refused anyway).
inline uint32_t clampedLength(uint64_t length) {
    return length > LARGEST_INPUT ? static_cast<uint32_t>(LARGEST_INPUT) : static_cast<uint32_t>(length);
}

// ceil(length / blockSize); 0 for an empty input. REQUIRES blockSize > 0
// unless length is 0.
inline uint32_t blockCount(uint64_t length, uint32_t blockSize) {
    return length == 0 ? 0 : static_cast<uint32_t>((length + blockSize - 1) / blockSize);
}

}  // namespace vesk
