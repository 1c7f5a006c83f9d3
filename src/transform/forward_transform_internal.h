// forward_transform_internal.h - the values and inline helpers that the
// forward transform's passes share: rank-array encoding, the key read and
// finalize.
//
// Only the forward transform's own .cpp files include this header.
//
// Rank array entries (32 bits, laid over the block):
//   bit 31 set   a rank value: a bucket value (bucket tail OR third byte), a
//                final rank or a provisional rank; all below 0xC0000000, in
//                one numbering where pair buckets own disjoint ranges.
//   bit 31 clear a link entry: the position takes its key from the entry
//                before it, masked to 30 bits, which sorts below every rank
//                value. A finalized link also keeps the two text bytes that
//                the rank over its predecessor displaced (bits 8-15 and 0-7).
#pragma once

#include <cassert>
#include <cstdint>

#include "transform/forward_transform.h"

namespace vesk {

constexpr uint32_t RANK_FLAG = 0x80000000u;      // marks a rank value
constexpr uint32_t LINK_KEY_MASK = 0x3FFFFFFFu;  // a link's key: the previous entry, masked
constexpr uint32_t FIRST_BUCKET_BASE = 0x80000300u;
constexpr uint32_t END_ENTRY_FIRST = 0x80000200u;   // R[n]: OR T[0]
constexpr uint32_t END_ENTRY_SECOND = 0x80000100u;  // R[n+1]: OR T[1]
constexpr uint32_t BUCKET_GAP = 512;                // headroom between bucket ranges

// Depth at which tied groups start to be tested for periodicity.
constexpr uint32_t REPETITION_DEPTH = 32;

// Suffix-array slots during induction.
constexpr uint32_t SLOT_EMPTY = 0xC0000000u;
constexpr uint32_t SLOT_WAITING = 0x40000000u;  // placed; its predecessor is L-type
constexpr uint32_t SLOT_DONE = 0x80000000u;     // finished; low byte is the output byte

// Asks for the cache line at address to be fetched ahead of its use. Key reads
// land all over the rank array; the sorters issue them some elements early.
inline void prefetch(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// The same for a line that is about to be written.
inline void prefetchForWrite(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address, 1);
#else
    (void)address;
#endif
}

// How many elements ahead the group sorters prefetch keys.
constexpr uint32_t PREFETCH_DISTANCE = 8;

// The pair code of the k-th bucket in pair order (first byte major).
inline uint32_t pairCodeInOrder(uint32_t k) { return (k >> 8) | ((k & 255) << 8); }

inline uint32_t ForwardTransform::key(uint32_t cursor) const {
    const uint32_t entry = rank[cursor];
    if (entry & RANK_FLAG) return entry;
    return rank[cursor - 1] & LINK_KEY_MASK;
}

// key() for a cursor of at least 1, without a branch: both entries are read
// (nearly always from one cache line) and one is selected, since whether a
// position holds a link follows the data and defeats prediction.
inline uint32_t ForwardTransform::cursorKey(uint32_t cursor) const {
    assert(cursor >= 1);
    const uint32_t entry = rank[cursor];
    const uint32_t link = rank[cursor - 1] & LINK_KEY_MASK;
    return (entry & RANK_FLAG) ? entry : link;
}

// True when the leading value of the suffix recurs depth - 3 or depth - 2
// positions further on: a sign that the tied group is periodic.
inline bool ForwardTransform::looksPeriodic(uint32_t cursor, uint32_t depth) const {
    const uint32_t start = cursor - depth;
    const uint32_t lead = key(start);
    return key(cursor - 3) == lead || key(cursor - 2) == lead;
}

// Gives the suffix in *slot (a cursor at depth) the next final rank, turns the
// entry after it into a link that keeps the two text bytes the rank covers,
// and leaves the suffix start in the slot.
inline void ForwardTransform::finalize(uint32_t* slot, uint32_t depth) {
    const uint32_t start = *slot - depth;
    const uint32_t displaced = nestingLevel != 0 ? savedByte : (rank[start] & 0xFF);
    assert(rank[start] & RANK_FLAG);
    rank[start + 1] = (displaced << 8) | (rank[start + 1] & 0xFF);
    rank[start] = nextRank++;
    *slot = start;
}

}  // namespace vesk
