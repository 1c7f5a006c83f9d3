// segment_index.cpp - writing and checking the index trailer.
#include "format/segment_index.h"

#include <cstring>

#include "io/crc32c.h"
#include "io/little_endian.h"

namespace vesk {

// Sizes the buffer once, then moves one write pointer through head, entries and foot. An empty
// list would still be encoded, but with a count of 0, which segmentIndexCount and
// decodeSegmentIndex refuse.
std::vector<uint8_t> encodeSegmentIndex(const std::vector<SegmentEntry>& entries) {
    std::vector<uint8_t> bytes(static_cast<size_t>(segmentIndexSize(entries.size())));
    uint8_t* out = bytes.data();
    std::memcpy(out, SEGMENT_INDEX_MAGIC, 4);
    putLittleEndian32(out + 4, static_cast<uint32_t>(entries.size()));
    out += SEGMENT_INDEX_HEAD_SIZE;
    for (const SegmentEntry& entry : entries) {
        putLittleEndian32(out, entry.codedLength);
        putLittleEndian32(out + 4, entry.restoredLength);
        out += SEGMENT_ENTRY_SIZE;
    }
    putLittleEndian32(out, static_cast<uint32_t>(bytes.size()));
    // Comes after the size field because the CRC covers it: with two entries the index is 36
    // bytes, the foot starts at 24 and the CRC runs over bytes 0 to 27.
    putLittleEndian32(out + 4, crc32c(bytes.data(), static_cast<size_t>(out + 4 - bytes.data())));
    std::memcpy(out + 8, SEGMENT_INDEX_MAGIC, 4);
    return bytes;
}

int64_t segmentIndexCount(const uint8_t head[SEGMENT_INDEX_HEAD_SIZE], uint64_t available) {
    if (std::memcmp(head, SEGMENT_INDEX_MAGIC, 4) != 0) return -1;
    const uint64_t count = getLittleEndian32(head + 4);
    if (count == 0) return -1;
    // The foot is tested first so that the unsigned subtraction cannot wrap, and dividing avoids
    // multiplying the count: 28 bytes after the head leave 16, room for two entries.
    if (available < SEGMENT_INDEX_FOOT_SIZE ||
        (available - SEGMENT_INDEX_FOOT_SIZE) / SEGMENT_ENTRY_SIZE < count)
        return -1;
    return static_cast<int64_t>(count);
}

bool decodeSegmentIndex(const uint8_t* bytes, uint64_t count, std::vector<SegmentEntry>* entries) {
    // Cleared before any check, so a refused index leaves no entries behind.
    entries->clear();
    if (count == 0 || std::memcmp(bytes, SEGMENT_INDEX_MAGIC, 4) != 0 ||
        getLittleEndian32(bytes + 4) != count)
        return false;
    const uint64_t size = segmentIndexSize(count);
    const uint8_t* foot = bytes + size - SEGMENT_INDEX_FOOT_SIZE;
    if (getLittleEndian32(foot) != size || std::memcmp(foot + 8, SEGMENT_INDEX_MAGIC, 4) != 0) return false;
    // Entries are read only once the CRC over all but the last eight bytes matches.
    if (getLittleEndian32(foot + 4) != crc32c(bytes, static_cast<size_t>(size - 8))) return false;
    entries->reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* entry = bytes + SEGMENT_INDEX_HEAD_SIZE + SEGMENT_ENTRY_SIZE * i;
        SegmentEntry read;
        read.codedLength = getLittleEndian32(entry);
        read.restoredLength = getLittleEndian32(entry + 4);
        entries->push_back(read);
    }
    return true;
}

uint64_t segmentIndexSizeFromEnd(const uint8_t foot[SEGMENT_INDEX_FOOT_SIZE], uint64_t fileSize) {
    if (std::memcmp(foot + 8, SEGMENT_INDEX_MAGIC, 4) != 0) return 0;
    const uint64_t size = getLittleEndian32(foot);
    // The lower bound, 28 bytes for one entry, also keeps the subtraction below from wrapping.
    if (size < SEGMENT_INDEX_FIXED_SIZE + SEGMENT_ENTRY_SIZE || size > fileSize ||
        (size - SEGMENT_INDEX_FIXED_SIZE) % SEGMENT_ENTRY_SIZE != 0)
        return 0;
    return size;
}

}  // namespace vesk
