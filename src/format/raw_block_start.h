// raw_block_start.h - where a raw-mode block of a plain-kind stream may
// start, and the decoding of one block from such a position, for decoding
// ahead of the frame decoder.
//
// A raw-mode block starts with fields whose values are known in advance: a
// 32-bit primary index p with 1 <= p <= the block size, the 32-bit block
// flags word equal to the header's, and (without FLAG_RLE) the 32-bit even
// length of a full or of the last block. In raw mode nothing carries between
// blocks but the bit position, so a block decoded from its true start is
// exactly what the frame decoder would decode there. Whether a start is true
// is never decided here: the frame decoder takes a block decoded elsewhere
// only when it starts exactly where the block before it ended
// (FrameDecoder::skipDecoded).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

class BitReader;
class InputStream;

// The offset in bits of the next bit a raw reader will take: `in` has handed
// out that many bytes, of which `bits` still holds some unread.
uint64_t rawReadPosition(const InputStream& in, const BitReader& bits);

class RawBlockStarts {
public:
    static constexpr uint64_t NONE = ~0ull;

    // flags: the header's (raw mode); fullLength: the block size;
    // lastLength: the length of the stream's last block.
    RawBlockStarts(uint32_t flags, uint32_t fullLength, uint32_t lastLength);

    // The first bit position in [fromBit, toBit) of bytes[0..size) whose
    // fields fit a block start, or NONE. Positions are in bits from bytes[0].
    uint64_t nextCandidate(const uint8_t* bytes, size_t size, uint64_t fromBit, uint64_t toBit) const;
    // Whether the fields at `bit` fit a block start.
    bool fits(const uint8_t* bytes, size_t size, uint64_t bit) const;

    struct Block {
        uint64_t endBit = 0;  // where the next block would start
        uint32_t primaryIndex = 0;
        uint32_t length = 0;  // the transformed bytes written to `into`
    };
    // What a failed decoding cost, for a caller's budget: the coded bits it
    // read, and the bytes of `into` it may have written (and walked): none
    // when it was refused before writing any, else the whole room.
    struct Cost {
        uint64_t bits = 0;
        uint64_t bytes = 0;
    };
    // Decodes the block at `bit` into `into` (room for fullLength bytes).
    // False when decoding fails, runs past the end of the bytes, or gives a
    // length or primary index no block of this stream has; *cost then gets
    // what the failure cost (zero when the block is found).
    bool decodeAt(const uint8_t* bytes, size_t size, uint64_t bit, uint8_t* into, Block* block,
                  Cost* cost) const;

private:
    uint32_t flags;
    uint32_t fullLength;
    uint32_t lastLength;
};

}  // namespace vesk
