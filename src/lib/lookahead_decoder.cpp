// lookahead_decoder.cpp - the scan for block starts, the decoding of the
// blocks found, and the meeting of a region's worker with the serial stage.
#include "lib/lookahead_decoder.h"

#include <algorithm>
#include <cassert>

namespace vesk {

// ---- The region's meeting point ---------------------------------------

void SpeculationRegion::passTo(uint64_t bit) {
    std::lock_guard<std::mutex> guard(lock);
    if (usefulFrom < bit) usefulFrom = bit;
}

SpeculatedBlock* SpeculationRegion::blockAt(uint64_t bit, bool within) {
    std::unique_lock<std::mutex> guard(lock);
    if (usefulFrom < bit) usefulFrom = bit;
    for (;;) {
        for (size_t i = 0; i < published; ++i)
            if (blocks[i].startBit == bit) return &blocks[i];
        // Waiting is worth it only for a decoding from exactly here, begun
        // before the serial stage came (it ends sooner than the serial
        // stage's own would), and for a scan, which now goes straight here.
        // A patient serial stage also waits for a worker not started yet or
        // still decoding a candidate before `bit` (it goes on to `bit` next).
        if (finished) break;
        const bool scanning = within && started && decoding == NOWHERE;
        const bool behind = !started || (decoding != NOWHERE && decoding < bit);
        if (decoding != bit && !scanning && !(within && patient && behind)) break;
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

// ---- The tar archive's allowance ---------------------------------------

uint32_t FalseStartAllowance::take(uint32_t want) {
    uint64_t spentNow = spentBytes.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t limit = allowed.load(std::memory_order_relaxed);
        const uint64_t left = limit > spentNow ? limit - spentNow : 0;
        const uint32_t got = static_cast<uint32_t>(left < want ? left : want);
        if (got == 0) return 0;
        if (spentBytes.compare_exchange_weak(spentNow, spentNow + got, std::memory_order_relaxed)) return got;
    }
}

// ---- The worker's side ------------------------------------------------

SpeculativeDecoder::SpeculativeDecoder(uint32_t flags, uint32_t fullLength, uint32_t lastLength, bool tar)
    : starts(flags, fullLength, lastLength, tar), fullLength(fullLength), tar(tar) {}

SpeculativeDecoder::~SpeculativeDecoder() = default;

// The room a candidate is decoded into: a whole block (a record's 512 bytes),
// or in a tar archive as much of what its fields announce as the stream's
// allowance still gives, at least the smallest block a member may end with.
// 0: the candidate is not affordable.
uint32_t SpeculativeDecoder::roomFor(SpeculationRegion& region, uint64_t bit, bool record) const {
    if (region.allowance == nullptr) return record ? TAR_BLOCK : fullLength;
    const uint32_t want = starts.mostBytes(region.bytes, region.size, bit - 8 * region.baseByte, record);
    const uint32_t least = record ? want : std::min(std::min(TAR_BLOCK, fullLength), want);
    const uint32_t room = region.allowance->take(want);
    if (room >= least && room != 0) return room;
    region.allowance->giveBack(room);
    return 0;
}

void SpeculativeDecoder::unused(SpeculationRegion& region, uint64_t bytes) const {
    if (region.allowance != nullptr) region.allowance->giveBack(bytes);
}

bool SpeculativeDecoder::decodeAt(SpeculationRegion& region, uint64_t bit, bool record, uint32_t room) {
    const uint64_t base = 8 * region.baseByte;
    const uint32_t scratchSize = std::max(fullLength, TAR_BLOCK);
    if (scratch.size() < scratchSize) scratch.resize(scratchSize);
    RawBlockStarts::Block decoded;
    RawBlockStarts::Cost cost;
    const bool found = record ? starts.decodeRecordAt(region.bytes, region.size, bit - base, scratch.data(),
                                                      room, &decoded, &cost)
                              : starts.decodeAt(region.bytes, region.size, bit - base, scratch.data(), room,
                                                &decoded, &cost);
    unused(region, room - cost.bytes);
    if (!found) {
        region.falseBits += cost.bits;
        region.falseBytes += cost.bytes;
        return false;
    }
    assert(region.blocks.size() < region.blocks.capacity());  // a published block never moves
    SpeculatedBlock block;
    block.startBit = bit;
    block.endBit = base + decoded.endBit;
    block.record = record;
    block.primaryIndex = decoded.primaryIndex;
    block.length = decoded.length;
    if (decoded.length < scratchSize / 4) {
        // A small block gets a buffer of its own size; the scratch stays.
        block.decoded.assign(scratch.data(), scratch.data() + decoded.length);
    } else {
        block.decoded.swap(scratch);
        block.decoded.resize(decoded.length);
    }
    region.blocks.push_back(std::move(block));
    return true;
}

void SpeculativeDecoder::run(SpeculationRegion& region) {
    region.blocks.reserve(tar ? TAR_UNITS_PER_REGION : BLOCKS_PER_REGION);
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
        region.bytes = chunksInPlace(region.chunks, region.baseByte, region.endByte, &region.size);
        if (region.bytes == nullptr) {
            gatherChunks(region.chunks, region.baseByte, region.endByte, &region.copied);
            region.chunks.clear();
            region.bytes = region.copied.data();
            region.size = region.copied.size();
            region.copiedBytes = region.size;
        }
    }
    const uint8_t* bytes = region.bytes;
    const size_t size = region.size;
    const uint64_t base = 8 * region.baseByte;
    const uint64_t to = region.toBit - base;
    // The most a region's false starts may cost, in bits and bytes alike (in
    // a tar archive, in bits: their bytes come from the allowance).
    const uint64_t stretch = region.toBit - region.fromBit;
    const uint64_t budget = FALSE_START_BUDGET * (tar ? stretch : stretch + fullLength);
    uint64_t from = region.fromBit - base;
    for (;;) {
        // A candidate is tried only while its failure is affordable.
        if (tar ? region.falseBits > budget : region.falseBits + region.falseBytes + fullLength > budget)
            return;
        const uint64_t candidate = starts.nextCandidate(bytes, size, from, to);
        if (candidate == RawBlockStarts::NONE) return;
        const uint32_t room = roomFor(region, base + candidate, false);
        if (room == 0) return;
        uint64_t resume = 0;
        if (!region.beginCandidate(base + candidate, &resume)) {
            unused(region, room);
            // The serial stage has come this far: look on from there.
            if (resume >= region.toBit) return;
            from = resume - base;
            continue;
        }
        ++region.candidates;
        const bool found = decodeAt(region, base + candidate, false, room);
        region.endCandidate(found);
        if (!found) {
            ++region.falseCandidates;
            from = candidate + 1;
            continue;
        }
        if (tar) return chainTar(region);
        // A chain: each block ends where the next begins.
        while (region.blocks.size() < BLOCKS_PER_REGION && region.blocks.back().endBit < region.toBit) {
            const uint64_t next = region.blocks.back().endBit;
            if (!starts.fits(bytes, size, next - base) || !region.beginCandidate(next, &resume)) return;
            ++region.candidates;
            const bool chained = decodeAt(region, next, false, fullLength);
            region.endCandidate(chained);
            if (!chained) {
                ++region.falseCandidates;
                return;
            }
        }
        return;
    }
}

void SpeculativeDecoder::chainTar(SpeculationRegion& region) {
    const uint8_t* bytes = region.bytes;
    const size_t size = region.size;
    const uint64_t base = 8 * region.baseByte;
    for (;;) {
        if (region.blocks.size() == TAR_UNITS_PER_REGION) return;
        const uint64_t next = region.blocks.back().endBit;
        // The records after a block belong to its region, also past the
        // stretch's end; a block is chained while it starts within.
        const bool block = next < region.toBit && starts.fits(bytes, size, next - base);
        if (!block && !starts.fitsRecord(bytes, size, next - base)) return;
        const bool record = !block;
        const uint32_t room = roomFor(region, next, record);
        if (room == 0) return;
        uint64_t resume = 0;
        if (!region.beginCandidate(next, &resume)) {
            unused(region, room);
            return;
        }
        ++region.candidates;
        const bool chained = decodeAt(region, next, record, room);
        region.endCandidate(chained);
        if (!chained) {
            ++region.falseCandidates;
            return;
        }
    }
}

}  // namespace vesk
