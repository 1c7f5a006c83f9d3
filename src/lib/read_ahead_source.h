// read_ahead_source.h - a source that reads ahead of its reader and keeps
// what it read until told to let it go, so that stretches of the stream
// beyond the reader's position can be copied out for speculative decoding.
//
// Used by one thread only (the decompression's serial stage).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "io/byte_channel.h"

namespace vesk {

class ReadAheadSource : public ByteSource {
public:
    static constexpr size_t CHUNK = 1u << 20;

    explicit ReadAheadSource(ByteSource* source) : source(source) {}

    size_t read(uint8_t* into, size_t size) override;
    bool failed() const override { return source->failed(); }

    // Reads ahead until the stream's bytes below `end` (a stream offset) are
    // held, or the stream ends. Returns the end of what is held.
    uint64_t fill(uint64_t end);
    // Copies the held bytes of [from, to) to out (fewer at the stream's end).
    // REQUIRES: from >= start of what is held (see release).
    void copy(uint64_t from, uint64_t to, ByteBuffer* out) const;
    // Bytes from `offset` on are kept until the pin moves past them, even
    // once the reader has taken them; with no pin (the default) every chunk
    // the reader has finished with is let go.
    void pin(uint64_t offset) { pinned = offset; }
    // Appends the bytes read from the source but not yet handed to the
    // reader (a stream that other streams follow has ended).
    void takeUnserved(std::vector<uint8_t>* out) const;

private:
    ByteSource* source;
    std::deque<UnclearedBuffer> chunks;  // held bytes, in order
    uint64_t heldStart = 0;         // stream offset of chunks.front()[0]
    uint64_t heldEnd = 0;
    uint64_t served = 0;  // bytes handed to the reader
    uint64_t pinned = UINT64_MAX;
    bool ended = false;

    void release();
};

}  // namespace vesk
