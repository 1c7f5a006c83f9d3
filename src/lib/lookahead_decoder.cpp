// lookahead_decoder.cpp - the scan for block starts, the decoding of the
// blocks found, and the meeting of a region's worker with the serial stage.
#include "lib/lookahead_decoder.h"

#include <cassert>

namespace vesk {

// ---- The region's meeting point ---------------------------------------

void SpeculationRegion::passTo(uint64_t bit) {
    std::lock_guard<std::mutex> guard(lock);
    if (usefulFrom < bit) usefulFrom = bit;
}

SpeculatedBlock* SpeculationRegion::blockAt(uint64_t bit) {
    std::unique_lock<std::mutex> guard(lock);
    if (usefulFrom < bit) usefulFrom = bit;
    for (;;) {
        for (size_t i = 0; i < published; ++i)
            if (blocks[i].startBit == bit) return &blocks[i];
        // Waiting is worth it only for a decoding from exactly here, begun
        // before the serial stage came (it ends sooner than the serial
        // stage's own would), and for a scan, which now goes straight here.
        if (finished) break;
        const bool scanning = started && decoding == NOWHERE;
        if (decoding != bit && !scanning && !(patient && !started)) break;
        changed.wait(guard);
    }
    if (usefulFrom <= bit) usefulFrom = bit + 1;  // the serial stage decodes it
    return nullptr;
}

void SpeculationRegion::start() {
    {
        std::lock_guard<std::mutex> guard(lock);
        started = true;
    }
    changed.notify_all();
}

bool SpeculationRegion::beginCandidate(uint64_t bit, uint64_t* resume) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (bit < usefulFrom) {
            *resume = usefulFrom;
            return false;
        }
        decoding = bit;
    }
    changed.notify_all();  // a serial stage waiting on the scan may go on
    return true;
}

void SpeculationRegion::endCandidate(bool found) {
    {
        std::lock_guard<std::mutex> guard(lock);
        decoding = NOWHERE;
        if (found) published = blocks.size();
    }
    changed.notify_all();
}

void SpeculationRegion::finish() {
    {
        std::lock_guard<std::mutex> guard(lock);
        decoding = NOWHERE;
        finished = true;
    }
    changed.notify_all();
}

// ---- The worker's side ------------------------------------------------

SpeculativeDecoder::SpeculativeDecoder(uint32_t flags, uint32_t fullLength, uint32_t lastLength)
    : starts(flags, fullLength, lastLength), fullLength(fullLength) {}

SpeculativeDecoder::~SpeculativeDecoder() = default;

bool SpeculativeDecoder::decodeAt(SpeculationRegion& region, uint64_t bit) {
    const uint64_t base = 8 * region.baseByte;
    if (scratch.size() < fullLength) scratch.resize(fullLength);
    RawBlockStarts::Block decoded;
    RawBlockStarts::Cost cost;
    if (!starts.decodeAt(region.bytes.data(), region.bytes.size(), bit - base, scratch.data(), &decoded,
                         &cost)) {
        region.falseBits += cost.bits;
        region.falseBytes += cost.bytes;
        return false;
    }
    assert(region.blocks.size() < region.blocks.capacity());  // a published block never moves
    SpeculatedBlock block;
    block.startBit = bit;
    block.endBit = base + decoded.endBit;
    block.primaryIndex = decoded.primaryIndex;
    block.length = decoded.length;
    block.decoded.swap(scratch);
    block.decoded.resize(decoded.length);
    region.blocks.push_back(std::move(block));
    return true;
}

void SpeculativeDecoder::run(SpeculationRegion& region) {
    region.blocks.reserve(BLOCKS_PER_REGION);
    region.start();
    try {
        scan(region);
    } catch (...) {  // out of memory: the serial stage must not wait on it
        region.finish();
        throw;
    }
    region.finish();
}

void SpeculativeDecoder::scan(SpeculationRegion& region) {
    if (!region.chunks.empty()) {
        gatherChunks(region.chunks, region.baseByte, region.endByte, &region.bytes);
        region.chunks.clear();
    }
    const uint8_t* bytes = region.bytes.data();
    const size_t size = region.bytes.size();
    const uint64_t base = 8 * region.baseByte;
    const uint64_t to = region.toBit - base;
    // The most a region's false starts may cost, in bits and bytes alike.
    const uint64_t budget = FALSE_START_BUDGET * ((region.toBit - region.fromBit) + fullLength);
    uint64_t from = region.fromBit - base;
    for (;;) {
        // A candidate is tried only while its failure is affordable.
        if (region.falseBits + region.falseBytes + fullLength > budget) return;
        const uint64_t candidate = starts.nextCandidate(bytes, size, from, to);
        if (candidate == RawBlockStarts::NONE) return;
        uint64_t resume = 0;
        if (!region.beginCandidate(base + candidate, &resume)) {
            // The serial stage has come this far: look on from there.
            if (resume >= region.toBit) return;
            from = resume - base;
            continue;
        }
        ++region.candidates;
        const bool found = decodeAt(region, base + candidate);
        region.endCandidate(found);
        if (!found) {
            ++region.falseCandidates;
            from = candidate + 1;
            continue;
        }
        // A chain: each block ends where the next begins.
        while (region.blocks.size() < BLOCKS_PER_REGION && region.blocks.back().endBit < region.toBit) {
            const uint64_t next = region.blocks.back().endBit;
            if (!starts.fits(bytes, size, next - base) || !region.beginCandidate(next, &resume)) return;
            ++region.candidates;
            const bool chained = decodeAt(region, next);
            region.endCandidate(chained);
            if (!chained) {
                ++region.falseCandidates;
                return;
            }
        }
        return;
    }
}

}  // namespace vesk
