// read_ahead_source.cpp - chunks read ahead, served, copied and released.
#include "lib/read_ahead_source.h"

#include <cstring>

#include "io/read_work.h"

namespace vesk {

void gatherChunks(const std::vector<HeldChunk>& chunks, uint64_t from, uint64_t to, ByteBuffer* out) {
    out->clear();
    if (chunks.empty() || from >= to) return;
    const uint64_t held = chunks.back().offset + chunks.back().size;
    if (to > held) to = held;
    if (from < chunks.front().offset || from >= to) return;
    out->reserve(static_cast<size_t>(to - from));
    countReadWork(to - from);
    for (const HeldChunk& chunk : chunks) {
        const uint64_t chunkEnd = chunk.offset + chunk.size;
        if (chunkEnd <= from || chunk.offset >= to) continue;
        const uint64_t a = from > chunk.offset ? from : chunk.offset;
        const uint64_t b = to < chunkEnd ? to : chunkEnd;
        out->insert(out->end(), chunk.data() + (a - chunk.offset), chunk.data() + (b - chunk.offset));
    }
}

const uint8_t* chunksInPlace(const std::vector<HeldChunk>& chunks, uint64_t from, uint64_t to, size_t* size) {
    *size = 0;
    if (chunks.empty()) return nullptr;
    const uint64_t held = chunks.back().offset + chunks.back().size;
    if (to > held) to = held;
    if (from < chunks.front().offset || from >= to) return nullptr;
    const HeldChunk* first = nullptr;
    const HeldChunk* last = nullptr;
    for (const HeldChunk& chunk : chunks) {
        const uint64_t chunkEnd = chunk.offset + chunk.size;
        if (chunkEnd <= from || chunk.offset >= to) continue;
        // Each chunk must follow the one before it in the same slab.
        if (last != nullptr && (chunk.slab != last->slab || chunk.at != last->at + last->size))
            return nullptr;
        if (first == nullptr) first = &chunk;
        last = &chunk;
    }
    if (first == nullptr) return nullptr;
    *size = static_cast<size_t>(to - from);
    return first->data() + (from - first->offset);
}

uint64_t ReadAheadSource::fill(uint64_t end) {
    while (heldEnd < end && !ended) {
        // Chunks as large as asked for, and at least twice the last one, up
        // to CHUNK, and no larger than what the source can still deliver (and
        // one byte more, to see its end): a short stream that other streams
        // follow reads little beyond itself, a long one soon reads whole
        // chunks.
        const uint64_t asked = end - heldEnd > lastChunk * 2 ? end - heldEnd : lastChunk * 2;
        size_t want = asked < CHUNK ? static_cast<size_t>(asked) : CHUNK;
        const uint64_t bound = source->sizeBound();
        if (bound < want) want = static_cast<size_t>(bound) + 1;
        lastChunk = want;
        if (slab == nullptr || slabUsed == slab->size()) {
            // A slab of the stream's rest where it is known, else twice what
            // was read so far, up to the limit; at least this chunk.
            uint64_t size = bound != UINT64_MAX ? bound + 1 : 2 * heldEnd;
            if (size > slabLimit) size = slabLimit;
            if (size < want) size = want;
            slab = std::make_shared<UnclearedBuffer>(static_cast<size_t>(size));
            slabUsed = 0;
        }
        // A chunk ends where its slab does: the next one starts a slab.
        if (want > slab->size() - slabUsed) want = slab->size() - slabUsed;
        size_t got = source->read(slab->data() + slabUsed, want);
        if (got < want) ended = true;
        if (got == 0) break;
        countReadWork(got);
        chunks.push_back(HeldChunk{heldEnd, slab, slabUsed, got});
        slabUsed += got;
        if (ended) slab.reset();  // nothing more goes into it
        heldEnd += got;
    }
    return heldEnd;
}

void ReadAheadSource::readIntoSlabs(size_t limit) {
    if (slabLimit != 0) return;
    slabLimit = limit < CHUNK ? CHUNK : limit > SLAB ? SLAB : limit;
    if (chunks.empty()) return;
    const size_t held = static_cast<size_t>(heldEnd - heldStart);
    const uint64_t bound = source->sizeBound();
    uint64_t more = ended ? 0 : bound != UINT64_MAX ? bound + 1 : held;
    if (more > slabLimit) more = slabLimit;
    std::shared_ptr<UnclearedBuffer> first =
        std::make_shared<UnclearedBuffer>(held + static_cast<size_t>(more));
    for (const HeldChunk& chunk : chunks)
        std::memcpy(first->data() + (chunk.offset - heldStart), chunk.data(), chunk.size);
    countReadWork(held);
    chunks.clear();
    chunks.push_back(HeldChunk{heldStart, first, 0, held});
    slab = ended ? nullptr : first;
    slabUsed = held;
}

uint64_t ReadAheadSource::sizeBound() const {
    const uint64_t rest = source->sizeBound();
    if (rest == UINT64_MAX) return UINT64_MAX;
    // Bytes held but not yet served have left the source's own bound, so they are added back.
    return rest + (heldEnd - served);
}

size_t ReadAheadSource::read(uint8_t* into, size_t size) {
    fill(served + size);
    size_t given = 0;
    for (const HeldChunk& chunk : chunks) {
        const uint64_t chunkEnd = chunk.offset + chunk.size;
        if (chunkEnd > served && given < size) {
            size_t from = static_cast<size_t>(served - chunk.offset);
            size_t take = chunk.size - from;
            if (take > size - given) take = size - given;
            std::memcpy(into + given, chunk.data() + from, take);
            given += take;
            served += take;
        }
    }
    release();
    return given;
}

void ReadAheadSource::copy(uint64_t from, uint64_t to, ByteBuffer* out) const {
    gatherChunks(share(from, to), from, to, out);
}

std::vector<HeldChunk> ReadAheadSource::share(uint64_t from, uint64_t to) const {
    std::vector<HeldChunk> shared;
    for (const HeldChunk& chunk : chunks) {
        const uint64_t chunkEnd = chunk.offset + chunk.size;
        if (chunkEnd > from && chunk.offset < to) shared.push_back(chunk);
        if (chunkEnd >= to) break;
    }
    return shared;
}

void ReadAheadSource::takeUnserved(std::vector<uint8_t>* out) const {
    ByteBuffer rest;
    copy(served, heldEnd, &rest);
    out->insert(out->end(), rest.begin(), rest.end());
}

void ReadAheadSource::release() {
    uint64_t offset = pinned < served ? pinned : served;
    while (!chunks.empty() && heldStart + chunks.front().size <= offset) {
        heldStart += chunks.front().size;
        chunks.pop_front();
    }
}

}  // namespace vesk
