// segment_index.h - the index trailer of a segmented file: where each of the
// independent streams (segments) before it starts and how much it restores,
// so that a reader that can seek finds every segment without decoding. Where
// an index may stand among joined streams, and its check against them, is
// the stream boundary's (stream_boundary.h).
//
// Layout, little-endian, 20 + 8 N bytes for N segments:
//   0       "VKSX"                       start magic
//   4       N                            segment count, at least 1
//   8       N x (coded, restored)        each segment's bytes in the file
//                                        (its checksum trailer included) and
//                                        the bytes it restores
//   8 + 8N  20 + 8N                      the index's own size
//   12 + 8N CRC-32C of bytes 0 .. 11+8N
//   16 + 8N "VKSX"                       end magic
// An index covers the N streams just before it; the file may hold further
// streams (and indexes) before those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk {

constexpr uint8_t SEGMENT_INDEX_MAGIC[4] = {0x56, 0x4B, 0x53, 0x58};  // "VKSX"
constexpr uint32_t SEGMENT_INDEX_FIXED_SIZE = 20;                     // an index of no entries
constexpr uint32_t SEGMENT_ENTRY_SIZE = 8;
// The bytes an index starts with before its entries (magic and count), and
// ends with after them (size, CRC and magic).
constexpr uint32_t SEGMENT_INDEX_HEAD_SIZE = 8;
constexpr uint32_t SEGMENT_INDEX_FOOT_SIZE = 12;

struct SegmentEntry {
    uint32_t codedLength = 0;     // the segment's bytes, checksum trailer included
    uint32_t restoredLength = 0;  // = its header's uncompressedLength
};

inline uint64_t segmentIndexSize(uint64_t count) {
    return SEGMENT_INDEX_FIXED_SIZE + SEGMENT_ENTRY_SIZE * count;
}

// The index of these segments, ready to be written after them.
std::vector<uint8_t> encodeSegmentIndex(const std::vector<SegmentEntry>& entries);

// The segment count an index's first eight bytes announce, or -1 when they
// are not the start of an index (wrong magic, count 0, or more entries than
// `available` bytes could hold after them).
int64_t segmentIndexCount(const uint8_t head[SEGMENT_INDEX_HEAD_SIZE], uint64_t available);

// Checks a whole index of `count` entries at bytes[0 .. segmentIndexSize(count))
// (magics, size field, CRC) and reads its entries. False when any check fails.
bool decodeSegmentIndex(const uint8_t* bytes, uint64_t count, std::vector<SegmentEntry>* entries);

// From the last SEGMENT_INDEX_FOOT_SIZE bytes of a file of fileSize bytes:
// the size of the index they end, when they end one (the end magic, and a size
// field of 20 + 8N within the file); 0 otherwise. The index must then be
// read and checked whole.
uint64_t segmentIndexSizeFromEnd(const uint8_t foot[SEGMENT_INDEX_FOOT_SIZE], uint64_t fileSize);

}  // namespace vesk
