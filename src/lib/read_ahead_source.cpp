// read_ahead_source.cpp - chunks read ahead, served, copied and released.
#include "lib/read_ahead_source.h"

#include <cstring>

#include "io/read_work.h"

namespace vesk {

void gatherChunks(const std::vector<HeldChunk>& chunks, uint64_t from, uint64_t to, ByteBuffer* out) {
    out->clear();
    if (chunks.empty() || from >= to) return;
    const uint64_t held = chunks.back().offset + chunks.back().bytes->size();
    if (to > held) to = held;
    if (from < chunks.front().offset || from >= to) return;
    out->reserve(static_cast<size_t>(to - from));
    countReadWork(to - from);
    for (const HeldChunk& chunk : chunks) {
        const uint64_t chunkEnd = chunk.offset + chunk.bytes->size();
        if (chunkEnd <= from || chunk.offset >= to) continue;
        const uint64_t a = from > chunk.offset ? from : chunk.offset;
        const uint64_t b = to < chunkEnd ? to : chunkEnd;
        out->insert(out->end(), chunk.bytes->begin() + static_cast<ptrdiff_t>(a - chunk.offset),
                    chunk.bytes->begin() + static_cast<ptrdiff_t>(b - chunk.offset));
    }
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
        std::shared_ptr<UnclearedBuffer> chunk = std::make_shared<UnclearedBuffer>(want);
        size_t got = source->read(chunk->data(), want);
        if (got < want) ended = true;
        if (got == 0) break;
        countReadWork(got);
        chunk->resize(got);
        chunks.push_back(std::move(chunk));
        heldEnd += got;
    }
    return heldEnd;
}

uint64_t ReadAheadSource::sizeBound() const {
    const uint64_t rest = source->sizeBound();
    if (rest == UINT64_MAX) return UINT64_MAX;
    return rest + (heldEnd - served);
}

size_t ReadAheadSource::read(uint8_t* into, size_t size) {
    fill(served + size);
    size_t given = 0;
    uint64_t offset = heldStart;
    for (const std::shared_ptr<UnclearedBuffer>& held : chunks) {
        const UnclearedBuffer& chunk = *held;
        uint64_t chunkEnd = offset + chunk.size();
        if (chunkEnd > served && given < size) {
            size_t from = static_cast<size_t>(served - offset);
            size_t take = chunk.size() - from;
            if (take > size - given) take = size - given;
            std::memcpy(into + given, chunk.data() + from, take);
            given += take;
            served += take;
        }
        offset = chunkEnd;
    }
    release();
    return given;
}

void ReadAheadSource::copy(uint64_t from, uint64_t to, ByteBuffer* out) const {
    gatherChunks(share(from, to), from, to, out);
}

std::vector<HeldChunk> ReadAheadSource::share(uint64_t from, uint64_t to) const {
    std::vector<HeldChunk> shared;
    uint64_t offset = heldStart;
    for (const std::shared_ptr<UnclearedBuffer>& chunk : chunks) {
        const uint64_t chunkEnd = offset + chunk->size();
        if (chunkEnd > from && offset < to) shared.push_back(HeldChunk{offset, chunk});
        offset = chunkEnd;
        if (offset >= to) break;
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
    while (!chunks.empty() && heldStart + chunks.front()->size() <= offset) {
        heldStart += chunks.front()->size();
        chunks.pop_front();
    }
}

}  // namespace vesk
