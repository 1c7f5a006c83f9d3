// bit_channel.h - the one path every coded value takes: raw bit packing or
// equiprobable range-coder symbols.
//
// BitWriter and BitReader are held by the block coders. The mode is fixed for
// a whole stream: raw packing stores each bit as one bit of output, bytes
// filled from their most significant bit down; range mode codes each bit as a
// symbol of frequency 1 out of 2. Fixed-width fields go least significant bit
// first. putBit / getBit run once per coded bit and are inline.
#pragma once

#include <cstdint>

#include "io/range_coder.h"
#include "io/stream.h"

namespace vesk {

// Largest bound of a uniform value coded as a single range-coder symbol;
// larger bounds fall back to a 32-bit field.
constexpr uint32_t UNIFORM_SYMBOL_LIMIT = 0x100000u;

// Raw packing state of the writing side.
struct BitPacker {
    uint8_t currentByte = 0;  // the byte being filled; bits below bitMask are 0
    uint32_t bitMask = 0x80;  // the next bit position in currentByte
    OutputStream* out = nullptr;
};

// Raw unpacking state of the reading side.
struct BitUnpacker {
    uint8_t currentByte = 0;  // the byte being consumed
    uint32_t bitMask = 0x80;  // the next bit to hand out
    InputStream* in = nullptr;
};

class BitWriter {
public:
    // The range encoder is used only when rangeMode is true; it must already
    // have been started. Neither pointer is owned.
    BitWriter(bool rangeMode, RangeEncoder* range, OutputStream* out)
        : rangeMode(rangeMode), rangeEncoder(range) {
        packer.out = out;
    }

    bool usesRangeCoder() const { return rangeMode; }
    RangeEncoder& coder() { return *rangeEncoder; }

    inline void putBit(uint32_t bit) {
        if (rangeMode) {
            rangeEncoder->encode(1, bit, 2);
            return;
        }
        if (bit) packer.currentByte |= static_cast<uint8_t>(packer.bitMask);
        packer.bitMask >>= 1;
        if (packer.bitMask == 0) {
            packer.out->putByte(packer.currentByte);
            packer.bitMask = 0x80;
            packer.currentByte = 0;
        }
    }

    // The low `count` bits of value, least significant first.
    inline void putBits(uint32_t value, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) putBit((value >> i) & 1);
    }

    // value (0..bound) by doubling masks: bit after bit from the bottom,
    // stopping as soon as the bits sent so far plus the next mask exceed
    // bound. Nothing is written for bound 0. Raw mode only.
    // REQUIRES: value <= bound < 2^31.
    inline void putBounded(uint32_t value, uint32_t bound) {
        if (bound == 0) return;
        uint32_t sent = 0;
        for (uint32_t mask = 1;; mask <<= 1) {
            uint32_t bit = (value & mask) != 0;
            putBit(bit);
            if (bit) sent |= mask;
            if ((sent | (mask << 1)) > bound) break;
        }
    }

    // value (0..bound) as one range-coder symbol when bound <= 0x100000,
    // else as a 32-bit field. Range mode only.
    inline void putUniform(uint32_t value, uint32_t bound) {
        if (bound <= UNIFORM_SYMBOL_LIMIT)
            rangeEncoder->encode(1, value, bound + 1);
        else
            putBits(value, 32);
    }

    // Ends the bit stream once, after the last block: finishes the range
    // coder, or completes a partial byte with 0 bits; then flushes the stream.
    void finishBits() {
        if (rangeMode) {
            rangeEncoder->finish();
            return;
        }
        while (packer.bitMask != 0x80) putBit(0);
        packer.out->flush();
    }

private:
    bool rangeMode;
    RangeEncoder* rangeEncoder;
    BitPacker packer;
};

class BitReader {
public:
    // In raw mode the first byte of the stream is taken at once; in range mode
    // nothing is read (the range decoder's start has read its bytes).
    BitReader(bool rangeMode, RangeDecoder* range, InputStream* in)
        : rangeMode(rangeMode), rangeDecoder(range) {
        unpacker.in = in;
        if (!rangeMode) {
            unpacker.currentByte = in->getByte();
            unpacker.bitMask = 0x80;
        }
    }

    bool usesRangeCoder() const { return rangeMode; }
    RangeDecoder& coder() { return *rangeDecoder; }

    // Bytes taken from the stream beyond the last one whose bits have been
    // used: 1 in raw mode right after a byte's last bit (the next byte is
    // taken at once), else 0. The range decoder reads ahead only at its finish.
    uint32_t readAhead() const { return !rangeMode && unpacker.bitMask == 0x80 ? 1 : 0; }

    inline uint32_t getBit() {
        if (rangeMode) {
            uint32_t v = rangeDecoder->decodeFreq(2);
            rangeDecoder->update(1, v, 2);
            return v;
        }
        uint32_t bit = (unpacker.currentByte & unpacker.bitMask) != 0;
        unpacker.bitMask >>= 1;
        if (unpacker.bitMask == 0) {
            // The next byte is taken as soon as the last bit has been handed out.
            unpacker.bitMask = 0x80;
            unpacker.currentByte = unpacker.in->getByte();
        }
        return bit;
    }

    inline uint32_t getBits(uint32_t count) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < count; ++i) value |= getBit() << i;
        return value;
    }

    // The mirror of putBounded. A bound of 2^31 or more (only in a damaged
    // stream) ends after 32 bits instead of looping when the mask wraps.
    inline uint32_t getBounded(uint32_t bound) {
        uint32_t value = 0;
        for (uint32_t mask = 1; mask != 0 && (value | mask) <= bound; mask <<= 1)
            if (getBit()) value |= mask;
        return value;
    }

    inline uint32_t getUniform(uint32_t bound) {
        if (bound <= UNIFORM_SYMBOL_LIMIT) {
            uint32_t v = rangeDecoder->decodeFreq(bound + 1);
            rangeDecoder->update(1, v, bound + 1);
            return v;
        }
        return getBits(32);
    }

private:
    bool rangeMode;
    RangeDecoder* rangeDecoder;
    BitUnpacker unpacker;
};

}  // namespace vesk
