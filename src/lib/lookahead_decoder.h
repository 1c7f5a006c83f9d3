// lookahead_decoder.h - decoding raw-mode blocks of a plain-kind stream from
// positions found by their look, ahead of the serial decoder.
//
// A worker scans a stretch of the stream for bit positions where a block may
// start (format/raw_block_start.h says where, and decodes from there). The
// blocks it decodes are inverted later, as jobs of their own, once the serial
// stage has taken them: so the decoding, which no thread can share, of the
// blocks further on need not wait behind the inversions of the blocks before.
// Whether a start is true is never decided here: the serial stage accepts a
// block only when it starts exactly where the block before it ended, so a
// false start costs time, never a byte.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "format/raw_block_start.h"
#include "io/allocator.h"
#include "lib/read_ahead_source.h"

namespace vesk {

struct SpeculatedBlock {
    uint64_t startBit = 0;  // stream offsets in bits
    uint64_t endBit = 0;
    uint32_t primaryIndex = 0;
    UnclearedBuffer decoded;  // the transformed block, to be inverted
};

// One stretch of work: the stream's bytes from `baseByte` on, and the range
// of bit positions in which to look for block starts. The serial stage hands
// over the chunks that hold bytes [baseByte, endByte); the worker copies them
// into `bytes` and lets them go (run), so the copying is spread over the
// workers.
struct SpeculationRegion {
    uint64_t baseByte = 0;
    uint64_t endByte = 0;
    std::vector<HeldChunk> chunks;
    ByteBuffer bytes;
    uint64_t fromBit = 0;
    uint64_t toBit = 0;
    // Results: the blocks found (in stream order) and what was spent.
    std::vector<SpeculatedBlock> blocks;
    uint32_t candidates = 0;       // positions whose fields fit the pattern
    uint32_t falseCandidates = 0;  // of which decoding failed
    uint64_t falseBits = 0;        // bits read by the failed decodings
};

// What decoding ahead did in one stream (all zero when it did not run): for
// measurements.
struct SpeculationCounts {
    uint64_t candidates = 0;       // positions that fit the look of a block start
    uint64_t falseCandidates = 0;  // of which decoding failed
    uint64_t decoded = 0;          // blocks decoded ahead
    uint64_t taken = 0;            // of which the serial stage took
    uint64_t falseBits = 0;        // coded bits read by the failed decodings
    uint64_t blocks = 0;           // the stream's data blocks
    uint64_t codedBits = 0;        // the stream's coded bits

    // A region's counts, once its worker is done with it.
    void add(const SpeculationRegion& region) {
        candidates += region.candidates;
        falseCandidates += region.falseCandidates;
        decoded += region.blocks.size();
        falseBits += region.falseBits;
    }
};

class SpeculativeDecoder {
public:
    // At most this many blocks are decoded per region. False starts are
    // tolerated until the bits their decoding read add up to FALSE_START_BUDGET
    // times the region's length (decoding time follows the bits read), so the
    // work wasted on a region stays a small multiple of its serial decoding.
    static constexpr uint32_t BLOCKS_PER_REGION = 3;
    static constexpr uint32_t FALSE_START_BUDGET = 2;

    // flags: the header's (raw mode); fullLength: the block size;
    // lastLength: the length of the file's last block.
    SpeculativeDecoder(uint32_t flags, uint32_t fullLength, uint32_t lastLength);
    ~SpeculativeDecoder();

    void run(SpeculationRegion& region);

private:
    bool decodeAt(SpeculationRegion& region, uint64_t bit);

    RawBlockStarts starts;
    uint32_t fullLength;
    // The buffer blocks are decoded into, kept from one attempt to the next:
    // most candidates are false starts, and a fresh block-sized buffer for
    // each would cost more than refusing it. A decoded block takes it along.
    UnclearedBuffer scratch;
};

}  // namespace vesk
