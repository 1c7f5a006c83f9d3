// replay_source.h - a source that can be looked into and given bytes back:
// the reader of streams joined one after another peeks at what follows a
// stream, and a stream's decoder hands back what it read beyond its end.
//
// Used by one thread at a time (the one decoding the sequence).
#pragma once

#include <cstdint>
#include <vector>

#include "io/byte_channel.h"

namespace vesk {

class ReplaySource : public ByteSource {
public:
    explicit ReplaySource(ByteSource* source) : source(source) {}

    size_t read(uint8_t* into, size_t size) override;
    bool failed() const override { return source->failed(); }
    uint64_t sizeBound() const override;

    // Puts bytes back in front of those still to be read.
    void unread(const std::vector<uint8_t>& bytes);
    // Makes up to `count` bytes readable at *bytes without taking them;
    // fewer only at the end of the data. Returns how many.
    size_t peek(size_t count, const uint8_t** bytes);
    // Takes `count` peeked bytes.
    void skip(size_t count);
    // Bytes taken so far (given back ones not counted).
    uint64_t position() const { return taken; }

private:
    ByteSource* source;
    std::vector<uint8_t> front;  // bytes before the source's, from frontRead on
    size_t frontRead = 0;
    uint64_t taken = 0;
};

}  // namespace vesk
