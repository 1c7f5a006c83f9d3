// range_coder.h - the byte-oriented range coder with carry propagation.
//
// The coder has no model of its own: callers pass (freq, cumFreq, total)
// triples, fixed for equiprobable bits and uniform values, adaptive counts for
// the block coders' decisions. All arithmetic is unsigned 32-bit; bit 31 of
// the encoder's `low` is the carry into bytes not yet written. One stream spans
// a whole file: started once before the first block, finished once after the
// last. encode, decodeFreq and update run once per coded symbol, so they are
// inline and allocation-free.
#pragma once

#include <cstdint>

#include "io/stream.h"

namespace vesk {

constexpr uint32_t RANGE_INITIAL = 0x80000000u;
constexpr uint32_t RANGE_BOTTOM = 0x800000u;        // shift a byte while range is at or below
constexpr uint32_t RANGE_CARRY_FREE = 0x7F800000u;  // low below it: held bytes are settled
constexpr uint32_t RANGE_KEPT_BITS = 0x7FFFFFu;
constexpr uint32_t RANGE_DECODER_START = 0x80u;

// Largest total passed to the coder by this system (a uniform value of
// 0x100000 plus one); totals must stay at or below 2^23.
constexpr uint32_t RANGE_MAX_TOTAL = 1u << 23;

class RangeEncoder {
public:
    explicit RangeEncoder(OutputStream* out = nullptr) : out(out) {}
    RangeEncoder(const RangeEncoder&) = delete;
    RangeEncoder& operator=(const RangeEncoder&) = delete;

    void bind(OutputStream* stream) { out = stream; }

    // Begins a stream. The first byte written is the filler byte, 0 unless a
    // previous stream left another value; the decoder skips it.
    void start() {
        low = 0;
        range = RANGE_INITIAL;
        pendingCount = 0;
        byteCount = 0;
    }

    // Codes the symbol [cumFreq, cumFreq + freq) of total.
    // REQUIRES: freq >= 1, cumFreq + freq <= total <= 2^23.
    inline void encode(uint32_t freq, uint32_t cumFreq, uint32_t total) {
        normalize();
        uint32_t r = range / total;
        low += r * cumFreq;
        if (cumFreq + freq < total)
            range = r * freq;
        else
            range -= r * cumFreq;  // the last symbol also takes the remainder
    }

    // Writes the final byte and the three-byte trailer (the stream's byte
    // count), flushes the stream and resets for another stream. Returns 0.
    uint32_t finish();

private:
    inline void shiftByte() {
        if (low < RANGE_CARRY_FREE) {
            out->putByte(cacheByte);
            for (; pendingCount != 0; --pendingCount) out->putByte(0xFF);
            cacheByte = static_cast<uint8_t>(low >> 23);
        } else if (low & 0x80000000u) {
            out->putByte(static_cast<uint8_t>(cacheByte + 1));
            for (; pendingCount != 0; --pendingCount) out->putByte(0x00);
            cacheByte = static_cast<uint8_t>(low >> 23);
        } else {
            ++pendingCount;  // a 0xFF that a later carry may still turn into 0x00
        }
        range <<= 8;
        ++byteCount;
        low = (low & RANGE_KEPT_BITS) << 8;
    }
    inline void normalize() {
        while (range <= RANGE_BOTTOM) shiftByte();
    }

    uint32_t low = 0;
    uint32_t range = RANGE_INITIAL;
    uint32_t pendingCount = 0;
    uint8_t cacheByte = 0;
    uint32_t byteCount = 0;
    OutputStream* out;
};

class RangeDecoder {
public:
    explicit RangeDecoder(InputStream* in = nullptr) : in(in) {}
    RangeDecoder(const RangeDecoder&) = delete;
    RangeDecoder& operator=(const RangeDecoder&) = delete;

    void bind(InputStream* stream) { in = stream; }

    // Begins reading a stream: skips the filler byte and takes one code byte.
    void start() {
        step = 0;
        byteCount = 0;
        bytesRead = 2;
        in->getByte();
        uint8_t b = in->getByte();
        recentBytes = b;
        cacheByte = b;
        low = b >> 1;
        range = RANGE_DECODER_START;
    }

    // Returns the cumulative count v (0 <= v < total) the code value falls on.
    // Every call must be followed by exactly one update with the same total.
    inline uint32_t decodeFreq(uint32_t total) {
        normalize();
        step = range / total;
        uint32_t v = low / step;
        return v < total ? v : total - 1;
    }

    // Removes the symbol [cumFreq, cumFreq + freq) that contains the value
    // the latest decodeFreq returned.
    inline void update(uint32_t freq, uint32_t cumFreq, uint32_t total) {
        low -= step * cumFreq;
        if (cumFreq + freq < total)
            range = step * freq;
        else
            range -= step * cumFreq;
    }

    // Ends reading: consumes the rest of the stream through its trailer, then
    // reads two bytes more as start does (past the coded data, never used).
    // Returns whether the trailer holds the number of bytes the stream was
    // read with, as every complete stream's trailer does.
    bool finish() {
        normalize();
        bool trailerMatches = (recentBytes & 0xFFFFFFu) == (bytesRead & 0xFFFFFFu);
        start();
        return trailerMatches;
    }

private:
    inline void normalize() {
        while (range <= RANGE_BOTTOM) {
            low = (low << 8) | (static_cast<uint32_t>(cacheByte & 1) << 7);
            uint8_t b = in->getByte();
            low |= b >> 1;
            cacheByte = b;
            range <<= 8;
            ++bytesRead;
            recentBytes = recentBytes << 8 | b;
        }
    }

    uint32_t low = 0;
    uint32_t range = 0;
    uint32_t step = 0;
    uint8_t cacheByte = 0;
    uint32_t byteCount = 0;
    uint32_t bytesRead = 0;    // bytes of the current stream read so far
    uint32_t recentBytes = 0;  // the last bytes read, the latest in the low byte
    InputStream* in;
};

}  // namespace vesk
