// lookahead_decoder.cpp - the scan for block starts and the decoding of
// the blocks found.
#include "lib/lookahead_decoder.h"

namespace vesk {

// Searches a region for a bit position that decodes as a block, then follows the chain of blocks
// from where that one ends, leaving blocks and counts in the region. run() picks the positions and
// decodeAt() tries each one, appending a block only on success. Regions hold stream offsets but
// the scanner takes offsets into the gathered bytes, so both convert by 8 * baseByte.
SpeculativeDecoder::SpeculativeDecoder(uint32_t flags, uint32_t fullLength, uint32_t lastLength)
    : starts(flags, fullLength, lastLength), fullLength(fullLength) {}

SpeculativeDecoder::~SpeculativeDecoder() = default;

bool SpeculativeDecoder::decodeAt(SpeculationRegion& region, uint64_t bit) {
    const uint64_t base = 8 * region.baseByte;
    if (scratch.size() < fullLength) scratch.resize(fullLength);
    RawBlockStarts::Block decoded;
    uint64_t bitsRead = 0;
    if (!starts.decodeAt(region.bytes.data(), region.bytes.size(), bit - base, scratch.data(), &decoded,
                         &bitsRead)) {
        region.falseBits += bitsRead;
        return false;
    }
    // A primary index must lie in 1..length; a block outside that range is dropped before it can
    // reach an inverse transform.
    if (decoded.primaryIndex == 0 || decoded.primaryIndex > decoded.length) return false;
    SpeculatedBlock block;
    block.startBit = bit;
    block.endBit = base + decoded.endBit;
    block.primaryIndex = decoded.primaryIndex;
    // The swap leaves scratch empty, so the next call sizes it afresh.
    block.decoded.swap(scratch);
    block.decoded.resize(decoded.length);
    region.blocks.push_back(std::move(block));
    return true;
}

void SpeculativeDecoder::run(SpeculationRegion& region) {
    if (!region.chunks.empty()) {
        gatherChunks(region.chunks, region.baseByte, region.endByte, &region.bytes);
        region.chunks.clear();
    }
    const uint8_t* bytes = region.bytes.data();
    const size_t size = region.bytes.size();
    const uint64_t base = 8 * region.baseByte;
    // Unsigned, so fromBit must not lie before baseByte: with baseByte 100, fromBit 805 gives 5.
    uint64_t from = region.fromBit - base;
    const uint64_t to = region.toBit - base;
    for (;;) {
        const uint64_t candidate = starts.nextCandidate(bytes, size, from, to);
        if (candidate == RawBlockStarts::NONE) return;
        ++region.candidates;
        if (!decodeAt(region, base + candidate)) {
            ++region.falseCandidates;
            // For a 1000-bit stretch, the scan gives up once failed decodings have read over 2000
            // bits.
            if (region.falseBits > FALSE_START_BUDGET * (region.toBit - region.fromBit)) return;
            from = candidate + 1;
            continue;
        }
        // A chain: each block ends where the next begins.
        while (region.blocks.size() < BLOCKS_PER_REGION && region.blocks.back().endBit < region.toBit) {
            const uint64_t next = region.blocks.back().endBit;
            // A broken chain ends the region without a rescan; blocks already found stay.
            if (!starts.fits(bytes, size, next - base) || !decodeAt(region, next)) return;
            ++region.candidates;
        }
        return;
    }
}

}  // namespace vesk
