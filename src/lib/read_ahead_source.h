// read_ahead_source.h - a source that reads ahead of its reader and keeps
// what it read until told to let it go, so that stretches of the stream
// beyond the reader's position can be read for speculative decoding: in
// place where they lie together, else copied out.
//
// Once told to (readIntoSlabs), chunks are read one after another into
// slabs, so that a stretch shared mostly lies in one slab: a slab is as large
// as the rest of the stream where its length is known, up to the limit
// given (at most SLAB bytes), else twice what was read before it; it lives
// while any of its chunks is held or shared. Before, each chunk is a slab of its own (a reader that
// shares nothing holds no more than a chunk).
//
// Used by one thread only (the decompression's serial stage); the chunks it
// shares may be read on any thread, since they never change once read.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "io/allocator.h"
#include "io/byte_channel.h"

namespace vesk {

// A chunk of held bytes (`size` bytes at `at` in its slab) and the stream
// offset of its first byte.
struct HeldChunk {
    uint64_t offset = 0;
    std::shared_ptr<const UnclearedBuffer> slab;
    size_t at = 0;
    size_t size = 0;
    const uint8_t* data() const { return slab->data() + at; }
};
// The bytes of [from, to) that `chunks` hold, in out (fewer where they end).
void gatherChunks(const std::vector<HeldChunk>& chunks, uint64_t from, uint64_t to, ByteBuffer* out);
// The bytes of [from, to) that `chunks` hold (fewer where they end), in
// place: null when they do not lie together in one slab. *size gets their
// number.
const uint8_t* chunksInPlace(const std::vector<HeldChunk>& chunks, uint64_t from, uint64_t to, size_t* size);

class ReadAheadSource : public ByteSource {
public:
    static constexpr size_t CHUNK = 1u << 20;
    static constexpr size_t SLAB = size_t(64) << 20;

    explicit ReadAheadSource(ByteSource* source) : source(source) {}

    size_t read(uint8_t* into, size_t size) override;
    bool failed() const override { return source->failed(); }
    uint64_t sizeBound() const override;

    // Reads ahead until the stream's bytes below `end` (a stream offset) are
    // held, or the stream ends. Returns the end of what is held.
    uint64_t fill(uint64_t end);
    // Copies the held bytes of [from, to) to out (fewer at the stream's end).
    // REQUIRES: from >= start of what is held (see release).
    void copy(uint64_t from, uint64_t to, ByteBuffer* out) const;
    // The held chunks that cover [from, to), to be copied out on another
    // thread (gatherChunks); they stay alive while shared, whatever the
    // source lets go. REQUIRES: from >= start of what is held.
    std::vector<HeldChunk> share(uint64_t from, uint64_t to) const;
    // Chunks read from now on go into slabs of up to `limit` bytes (see
    // above; at least a chunk, at most SLAB); the bytes held so
    // far (what the stream's start took, a chunk or two) are moved into the
    // first, so that it holds the stream from there on.
    void readIntoSlabs(size_t limit);
    // Bytes from `offset` on are kept until the pin moves past them, even
    // once the reader has taken them; with no pin (the default) every chunk
    // the reader has finished with is let go.
    void pin(uint64_t offset) { pinned = offset; }
    // Appends the bytes read from the source but not yet handed to the
    // reader (a stream that other streams follow has ended).
    void takeUnserved(std::vector<uint8_t>* out) const;

private:
    ByteSource* source;
    std::deque<HeldChunk> chunks;           // held bytes, in order
    std::shared_ptr<UnclearedBuffer> slab;  // the one being filled, from slabUsed on
    size_t slabUsed = 0;
    size_t slabLimit = 0;    // 0: a slab per chunk
    uint64_t heldStart = 0;  // stream offset of chunks.front()'s first byte
    uint64_t heldEnd = 0;
    uint64_t served = 0;  // bytes handed to the reader
    uint64_t pinned = UINT64_MAX;
    uint64_t lastChunk = 0;  // the size of the latest chunk read
    bool ended = false;

    void release();
};

}  // namespace vesk
