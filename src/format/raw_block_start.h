// raw_block_start.h - where a raw-mode block may start, and the decoding of
// one block (or, in a tar archive, one header record) from such a position,
// for decoding ahead of the frame decoder.
//
// A raw-mode block starts with fields whose values are known in advance: a
// 32-bit primary index p with 1 <= p <= the block size, the 32-bit block
// flags word equal to the header's, and (without FLAG_RLE) the 32-bit even
// length of a full or of the last block; in a tar archive, of any block a
// member's data may end with (a whole number of records when the block size
// is one). A tar header record is coded without primary index: the flags
// word, then the even length 512. In raw mode nothing carries between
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
    // lastLength: the length of the stream's last block (not used in a tar
    // archive, whose members' blocks may have any length their data gives).
    RawBlockStarts(uint32_t flags, uint32_t fullLength, uint32_t lastLength, bool tar = false);

    // The first bit position in [fromBit, toBit) of bytes[0..size) whose
    // fields fit a block start, or NONE. Positions are in bits from bytes[0].
    uint64_t nextCandidate(const uint8_t* bytes, size_t size, uint64_t fromBit, uint64_t toBit) const;
    // Whether the fields at `bit` fit a block start.
    bool fits(const uint8_t* bytes, size_t size, uint64_t bit) const;
    // Tar archive: whether the fields at `bit` fit the start of a header record.
    bool fitsRecord(const uint8_t* bytes, size_t size, uint64_t bit) const;
    // The most bytes the block (or record) whose fields fit at `bit` may
    // write: its even length and a tail byte, or without run-length stage
    // in sight of the expanded length, the whole room.
    uint32_t mostBytes(const uint8_t* bytes, size_t size, uint64_t bit, bool record) const;
    // Whether a data block of this stream may have `length` bytes.
    bool blockLength(uint32_t length) const;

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
    // Decodes the block at `bit` into `into`, which has room for `capacity`
    // bytes (at most fullLength; a block longer than that fails). False when
    // decoding fails, runs past the end of the bytes, or gives a length or
    // primary index no block of this stream has; *cost then gets what the
    // failure cost (zero when the block is found).
    bool decodeAt(const uint8_t* bytes, size_t size, uint64_t bit, uint8_t* into, uint32_t capacity,
                  Block* block, Cost* cost) const;
    bool decodeAt(const uint8_t* bytes, size_t size, uint64_t bit, uint8_t* into, Block* block,
                  Cost* cost) const {
        return decodeAt(bytes, size, bit, into, fullLength, block, cost);
    }
    // Tar archive: decodes the header record at `bit` into `into` (room for
    // `capacity` bytes, at most 512), as decodeAt does a block;
    // block->primaryIndex is 0.
    bool decodeRecordAt(const uint8_t* bytes, size_t size, uint64_t bit, uint8_t* into, uint32_t capacity,
                        Block* block, Cost* cost) const;

private:
    // The even length field after the run-length section that starts at
    // `at` (FLAG_RLE), stepped over within the limits a block of `length`
    // bytes allows; false when the section does not fit them.
    bool evenLengthAfterRuns(const uint8_t* bytes, size_t size, uint64_t at, uint32_t length,
                             uint32_t* evenLength) const;
    bool decode(const uint8_t* bytes, size_t size, uint64_t bit, bool record, uint8_t* into,
                uint32_t capacity, Block* block, Cost* cost) const;

    uint32_t flags;
    uint32_t fullLength;
    uint32_t lastLength;
    bool tar;
};

}  // namespace vesk
