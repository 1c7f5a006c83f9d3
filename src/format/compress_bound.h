// compress_bound.h - the largest compressed stream the format allows for an
// input of a given length, flags and block size: what a caller's buffer must
// hold so that compression never runs out of room.
//
// Derived from the layout of a coded block field by field (docs/format.md,
// "Compressed size bound"), not from measurements: every block's fixed
// fields, its worst symbol table and run-length section, and for the merge
// tree and the pair orders the most bits each level of halving can take. In
// range-coder mode each adaptive decision is charged the most its model can
// cost on average over any sequence of outcomes, plus what a context can
// lose while its counts are still few (both worked out for every model by
// tools/model_worst_case.cpp).
#pragma once

#include <cstdint>

namespace vesk {

// The bound in bytes, header and trailer included; flags are the format's
// (FLAG_*). REQUIRES: what the compressor would accept (a length below 4 GiB,
// an effective block size of 1 to MAX_BLOCK_SIZE for a non-empty input).
uint64_t compressBound(uint64_t length, uint32_t flags, uint32_t maxBlockSize, bool tar, bool checksum);

// The same for a file of independent segments of segmentSize bytes (any
// length): each segment is a whole stream, followed by the segment index.
// A plain segment holds segmentSize bytes but the last; a tar segment holds
// whole members, so two neighbours together hold more than segmentSize and
// there are at most 2 length / segmentSize + 1 of them, whose blocks are
// the blocks the archive would have as one stream.
uint64_t segmentedCompressBound(uint64_t length, uint32_t flags, uint32_t maxBlockSize, bool tar,
                                bool checksum, uint32_t segmentSize);

}  // namespace vesk
