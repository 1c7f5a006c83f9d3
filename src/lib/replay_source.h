// replay_source.h - a source that can be looked into and given bytes back:
// the reader of streams joined one after another peeks at what follows a
// stream, and a stream's decoder hands back what it read beyond its end.
//
// The bytes given back and those read ahead are kept as they came, in
// pieces with a cursor each, and handed out from there: giving bytes back,
// taking them and looking at a few costs what those bytes cost, never a
// copy of everything held, so that each of many short streams costs about
// its own length. Small reads are served from pieces of READ_SIZE read from
// the source at a time.
//
// Used by one thread at a time (the one decoding the sequence).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "io/allocator.h"
#include "io/byte_channel.h"

namespace vesk {

class ReplaySource : public ByteSource {
public:
    static constexpr size_t READ_SIZE = 64u << 10;

    explicit ReplaySource(ByteSource* source) : source(source) {}

    size_t read(uint8_t* into, size_t size) override;
    bool failed() const override { return source->failed(); }
    uint64_t sizeBound() const override;

    // Puts bytes[from..] back in front of those still to be read, taking the
    // vector as it is.
    void unread(std::vector<uint8_t>&& bytes, size_t from = 0);
    // Makes up to `count` bytes readable at *bytes without taking them;
    // fewer only at the end of the data. Returns how many. The pointer holds
    // until the next call.
    size_t peek(size_t count, const uint8_t** bytes);
    // Takes `count` peeked bytes.
    void skip(size_t count);
    // Bytes taken so far (given back ones not counted).
    uint64_t position() const { return taken; }

private:
    struct Piece {
        UnclearedBuffer bytes;  // from the allocator in effect, as every large buffer
        size_t next = 0;  // the first byte not yet taken
        size_t left() const { return bytes.size() - next; }
    };
    // Reads a piece from the source behind those held; false at its end.
    bool readPiece();
    // Takes up to `size` held bytes, in order, to `into`.
    size_t takeHeld(uint8_t* into, size_t size);

    ByteSource* source;
    std::deque<Piece> pieces;  // bytes before the source's, in order; none empty
    uint64_t heldBytes = 0;
    uint64_t taken = 0;
};

}  // namespace vesk
