// bit_channel.h - the one path every coded value takes: raw bit packing or
// equiprobable range-coder symbols.
//
// BitWriter and BitReader are held by the block coders. The mode is fixed for
// a whole stream: raw packing stores each bit as one bit of output, bytes
// filled from their most significant bit down; range mode codes each bit as a
// symbol of frequency 1 out of 2. Fixed-width fields go least significant bit
// first. Everything here is inline: in raw mode bits gather in a 64-bit word
// on both sides, so that a field or bounded value costs a few shifts and
// masks instead of a loop over its bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/range_coder.h"
#include "io/stream.h"

namespace vesk {

// Largest bound of a uniform value coded as a single range-coder symbol;
// larger bounds fall back to a 32-bit field.
constexpr uint32_t UNIFORM_SYMBOL_LIMIT = 0x100000u;

// Length of the doubling-mask code of value (value <= bound): every bit below
// the top bit of bound, and the top one too unless the lower bits already
// exceed what bound allows beside it. 0 for bound 0.
inline uint32_t boundedCodeLength(uint32_t value, uint32_t bound) {
    // The top bit's position as 31 - clz, which compiles to one bit scan.
    uint32_t topBit = 31 - static_cast<uint32_t>(__builtin_clz(bound | 1));
    uint32_t top = 1u << topBit;
    return topBit + static_cast<uint32_t>(((value & (top - 1)) | top) <= bound);
}

// Each byte with its bits in reverse order.
struct ByteReversal {
    uint8_t table[256];
    constexpr ByteReversal() : table() {
        for (uint32_t v = 0; v < 256; ++v) {
            uint32_t r = 0;
            for (uint32_t b = 0; b < 8; ++b)
                if (v & (1u << b)) r |= 0x80u >> b;
            table[v] = static_cast<uint8_t>(r);
        }
    }
};
inline constexpr ByteReversal BYTE_REVERSAL{};

// Raw packing state of the writing side. Bits are gathered first sent
// lowest and leave four whole bytes at a time, each byte filled from its most
// significant bit down; finishBits writes the rest, the last byte padded with
// 0 bits. A hot loop may work on a local copy and store it back.
struct BitPacker {
    uint64_t pendingBits = 0;   // bits not yet written, the first one in bit 0
    uint32_t pendingCount = 0;  // below 32 between calls
    OutputStream* out = nullptr;

    // The low `count` bits of value (count <= 32), least significant first.
    [[gnu::always_inline]] inline void putBits(uint32_t value, uint32_t count) {
        uint64_t bits = value & ((uint64_t(1) << count) - 1);
        pendingBits |= bits << pendingCount;
        pendingCount += count;
        if (pendingCount >= 32) writeWord();
    }
    [[gnu::always_inline]] inline void putBounded(uint32_t value, uint32_t bound) {
        putBits(value, boundedCodeLength(value, bound));
    }

    // The 32 oldest pending bits become four bytes, each filled from its
    // most significant bit down.
    inline void writeWord();
};

// Raw unpacking state of the reading side: bits taken from the stream and
// not yet handed out, the next one in bit 0. Whole bytes are taken as bits
// are needed, up to four ahead. A hot loop may work on a local copy.
struct BitUnpacker {
    uint64_t pendingBits = 0;
    uint32_t pendingCount = 0;  // at most 39
    InputStream* in = nullptr;

    // A field of count bits (count <= 32), the first read in bit 0.
    [[gnu::always_inline]] inline uint32_t getBits(uint32_t count) {
        if (pendingCount < count) refill();
        uint32_t value = static_cast<uint32_t>(pendingBits & ((uint64_t(1) << count) - 1));
        pendingBits >>= count;
        pendingCount -= count;
        return value;
    }

    // The doubling-mask code of a value 0..bound: all bits below the top one
    // of bound, then the top one if the value still allows it (nothing at
    // all for bound 0).
    [[gnu::always_inline]] inline uint32_t getBounded(uint32_t bound) {
        // The top bit's position as 31 - clz, which compiles to one bit scan
        // (32 - clz takes two more steps on the way to the value).
        uint32_t topBit = 31 - static_cast<uint32_t>(__builtin_clz(bound | 1));
        uint32_t top = 1u << topBit;
        if (pendingCount <= topBit) refill();
        uint32_t bits = static_cast<uint32_t>(pendingBits);
        uint32_t value = bits & (top - 1);
        uint32_t withTop = static_cast<uint32_t>((value | top) <= bound);
        value |= bits & top & (0u - withTop);
        uint32_t used = topBit + withTop;
        pendingBits >>= used;
        pendingCount -= used;
        return value;
    }

    // Drops `count` bits, leaving the channel where getBits calls of that
    // many bits in all would.
    inline void skipBits(uint64_t count) {
        if (count <= pendingCount) {
            pendingBits >>= count;  // count <= 39
            pendingCount -= static_cast<uint32_t>(count);
            return;
        }
        count -= pendingCount;
        pendingBits = 0;
        pendingCount = 0;
        in->skip(count / 8);
        if (count % 8 != 0) getBits(static_cast<uint32_t>(count % 8));
    }

    // Takes whole bytes until at least 32 bits are pending.
    inline void refill();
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
            rangeEncoder->encodeBit(bit);
            return;
        }
        packer.pendingBits |= static_cast<uint64_t>(bit) << packer.pendingCount;
        if (++packer.pendingCount == 32) packer.writeWord();
    }

    // The low `count` bits of value (count <= 32), least significant first.
    inline void putBits(uint32_t value, uint32_t count) {
        if (!rangeMode) {
            packer.putBits(value, count);
            return;
        }
        for (uint32_t i = 0; i < count; ++i) putBit((value >> i) & 1);
    }

    // value (0..bound) by doubling masks: bit after bit from the bottom,
    // stopping as soon as the bits sent so far plus the next mask exceed
    // bound. Nothing is written for bound 0. Raw mode only.
    // REQUIRES: value <= bound < 2^31.
    inline void putBounded(uint32_t value, uint32_t bound) {
        putBits(value, boundedCodeLength(value, bound));
    }

    // value (0..bound) as one range-coder symbol when bound <= 0x100000,
    // else as a 32-bit field. Range mode only.
    inline void putUniform(uint32_t value, uint32_t bound) {
        if (bound <= UNIFORM_SYMBOL_LIMIT)
            rangeEncoder->encode(1, value, bound + 1);
        else
            putBits(value, 32);
    }

    // Raw mode: bits put but not yet handed to the stream (fewer than 32),
    // the first in bit 0; taking them leaves none held. A block coded into a
    // stream of its own hands its last bits over this way, so that another
    // writer can append the block at any bit position.
    uint32_t heldBitCount() const { return packer.pendingCount; }
    uint64_t takeHeldBits() {
        uint64_t held = packer.pendingBits;
        packer.pendingBits = 0;
        packer.pendingCount = 0;
        return held;
    }

    // Raw mode: appends bytes packed by another raw writer (each filled from
    // its most significant bit down) as if their bits had been put here.
    void putPackedBytes(const uint8_t* bytes, size_t count) {
        size_t i = 0;
        for (; i + 4 <= count; i += 4) {
            uint32_t word = static_cast<uint32_t>(BYTE_REVERSAL.table[bytes[i]]) |
                            static_cast<uint32_t>(BYTE_REVERSAL.table[bytes[i + 1]]) << 8 |
                            static_cast<uint32_t>(BYTE_REVERSAL.table[bytes[i + 2]]) << 16 |
                            static_cast<uint32_t>(BYTE_REVERSAL.table[bytes[i + 3]]) << 24;
            putBits(word, 32);
        }
        for (; i < count; ++i) putBits(BYTE_REVERSAL.table[bytes[i]], 8);
    }

    // Ends the bit stream once, after the last block: finishes the range
    // coder, or completes a partial byte with 0 bits; then flushes the stream.
    void finishBits() {
        if (rangeMode) {
            rangeEncoder->finish();
            return;
        }
        for (; packer.pendingCount > 0;
             packer.pendingCount -= packer.pendingCount < 8 ? packer.pendingCount : 8) {
            packer.out->putByte(BYTE_REVERSAL.table[packer.pendingBits & 0xFF]);
            packer.pendingBits >>= 8;
        }
        packer.pendingBits = 0;
        packer.out->flush();
    }

    // The raw packing state, for a loop that writes with a local copy of it
    // and stores it back before the writer is used again.
    BitPacker& packerState() { return packer; }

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
            unpacker.pendingBits = BYTE_REVERSAL.table[in->getByte()];
            unpacker.pendingCount = 8;
        }
    }

    bool usesRangeCoder() const { return rangeMode; }
    RangeDecoder& coder() { return *rangeDecoder; }

    // Bytes taken from the stream of which no bit has been handed out yet
    // (raw mode; 0 to 5). The range decoder reads ahead only at its finish.
    uint32_t readAhead() const { return rangeMode ? 0 : unpacker.pendingCount / 8; }
    // True when the stream has handed out more bytes beyond its end than
    // the channel holds unread: bits were used that the stream does not
    // have. Once true it stays true (the excess only grows), so a block that
    // finds it is sure to end truncated.
    bool ranPastEnd() const { return unpacker.in->bytesPastEnd() > readAhead(); }
    // Raw mode: bits taken from the stream and not yet handed out, so that
    // the position of the next bit is 8 x (bytes taken) - heldBitCount().
    uint32_t heldBitCount() const { return unpacker.pendingCount; }
    // Raw mode: hands out and drops `count` bits; whole bytes beyond the
    // held bits are passed over in the stream, not unpacked.
    void skipBits(uint64_t count) { unpacker.skipBits(count); }

    inline uint32_t getBit() {
        if (rangeMode) return rangeDecoder->decodeBit();
        if (unpacker.pendingCount == 0) unpacker.refill();
        uint32_t bit = static_cast<uint32_t>(unpacker.pendingBits & 1);
        unpacker.pendingBits >>= 1;
        --unpacker.pendingCount;
        return bit;
    }

    // A field of count bits (count <= 32), the first read in bit 0.
    inline uint32_t getBits(uint32_t count) {
        if (!rangeMode) return unpacker.getBits(count);
        uint32_t value = 0;
        for (uint32_t i = 0; i < count; ++i) value |= getBit() << i;
        return value;
    }

    // The mirror of putBounded. A bound of 2^31 or more (only in a damaged
    // stream) ends after 32 bits instead of looping when the mask wraps.
    inline uint32_t getBounded(uint32_t bound) {
        if (!rangeMode) return unpacker.getBounded(bound);
        if (bound == 0) return 0;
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

    // The raw unpacking state, for a loop that reads with a local copy of it
    // and stores it back before the reader is used again.
    BitUnpacker& unpackerState() { return unpacker; }

private:
    bool rangeMode;
    RangeDecoder* rangeDecoder;
    BitUnpacker unpacker;
};

inline void BitPacker::writeWord() {
    uint64_t bits = pendingBits;
    out->putByte(BYTE_REVERSAL.table[bits & 0xFF]);
    out->putByte(BYTE_REVERSAL.table[(bits >> 8) & 0xFF]);
    out->putByte(BYTE_REVERSAL.table[(bits >> 16) & 0xFF]);
    out->putByte(BYTE_REVERSAL.table[(bits >> 24) & 0xFF]);
    pendingBits = bits >> 32;
    pendingCount -= 32;
}

inline void BitUnpacker::refill() {
    while (pendingCount < 32) {
        pendingBits |= static_cast<uint64_t>(BYTE_REVERSAL.table[in->getByte()]) << pendingCount;
        pendingCount += 8;
    }
}

}  // namespace vesk
