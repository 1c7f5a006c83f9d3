// raw_block_start.cpp - the scan for raw-mode block starts and the decoding
// of a block from one.
#include "format/raw_block_start.h"

#include <cassert>
#include <cstring>
#include <memory>

#include "coder/block_decoder.h"
#include "coder/flags.h"
#include "coder/run_length.h"
#include "io/bit_channel.h"
#include "io/byte_channel.h"
#include "io/stream.h"

namespace vesk {

namespace {

// 32 bits of the stream from bit `bit` of `bytes` (packed most significant
// bit first), the first in bit 0, as the raw reader reads a field. Bytes past
// `size` read as 0.
uint32_t fieldAt(const uint8_t* bytes, size_t size, uint64_t bit) {
    size_t k = static_cast<size_t>(bit >> 3);
    uint64_t window = 0;
    for (size_t i = 0; i < 5; ++i)
        if (k + i < size) window |= static_cast<uint64_t>(BYTE_REVERSAL.table[bytes[k + i]]) << (8 * i);
    return static_cast<uint32_t>(window >> (bit & 7));
}

}  // namespace

uint64_t rawReadPosition(const InputStream& in, const BitReader& bits) {
    return in.handedOut() * 8 - bits.heldBitCount();
}

RawBlockStarts::RawBlockStarts(uint32_t flags, uint32_t fullLength, uint32_t lastLength, bool tar)
    : flags(flags), fullLength(fullLength), lastLength(lastLength), tar(tar) {}

bool RawBlockStarts::blockLength(uint32_t length) const {
    if (!tar) return length == fullLength || length == lastLength;
    // A member's data is a whole number of records, cut into blocks of the
    // block size: with a block size of whole records, every block is.
    if (length == 0 || length > fullLength) return false;
    return fullLength % 512 != 0 || length % 512 == 0;
}

bool RawBlockStarts::evenLengthAfterRuns(const uint8_t* bytes, size_t size, uint64_t at, uint32_t length,
                                         uint32_t* evenLength) const {
    // The run-length section's groups and tail are stepped over by their
    // lengths, within the limits a block of this size allows.
    const uint32_t maxGroups = length / 3 / RUN_BITS_PER_GROUP;
    const uint32_t maxTail =
        length / 3 / 8 + 1 < RUN_BIT_GROUP_BYTES ? length / 3 / 8 + 1 : RUN_BIT_GROUP_BYTES;
    for (uint32_t groups = 0;; ++groups) {
        const uint32_t marker = fieldAt(bytes, size, at) & 1;
        ++at;
        if (marker == 1) break;
        if (groups == maxGroups) return false;
        at += RUN_BITS_PER_GROUP;
    }
    const uint32_t tailBytes = fieldAt(bytes, size, at);
    if (tailBytes > maxTail) return false;
    at += 32 + 8ull * tailBytes;
    *evenLength = fieldAt(bytes, size, at);
    return true;
}

bool RawBlockStarts::fits(const uint8_t* bytes, size_t size, uint64_t bit) const {
    if (fieldAt(bytes, size, bit + 32) != flags) return false;
    uint32_t primaryIndex = fieldAt(bytes, size, bit);
    if (primaryIndex == 0 || primaryIndex > fullLength) return false;
    if (!(flags & FLAG_RLE)) {
        uint32_t evenLength = fieldAt(bytes, size, bit + 64);
        if (!tar) return evenLength == (fullLength & ~1u) || evenLength == (lastLength & ~1u);
        return (evenLength & 1) == 0 && (blockLength(evenLength) || blockLength(evenLength + 1));
    }
    // The run-length section comes first; the even length of the shortened
    // block after it must fit.
    uint32_t evenLength = 0;
    if (!evenLengthAfterRuns(bytes, size, bit + 64, fullLength, &evenLength)) return false;
    return (evenLength & 1) == 0 && evenLength <= fullLength;
}

uint32_t RawBlockStarts::mostBytes(const uint8_t* bytes, size_t size, uint64_t bit, bool record) const {
    const uint32_t whole = record ? 512 : fullLength;
    // The run-length stage expands the shortened block by what its runs say.
    if (flags & FLAG_RLE) return whole;
    const uint32_t evenLength = fieldAt(bytes, size, bit + (record ? 32 : 64));
    return evenLength < whole ? evenLength + 1 : whole;
}

bool RawBlockStarts::fitsRecord(const uint8_t* bytes, size_t size, uint64_t bit) const {
    if (!tar || fieldAt(bytes, size, bit) != flags) return false;
    if (!(flags & FLAG_RLE)) return fieldAt(bytes, size, bit + 32) == 512;
    uint32_t evenLength = 0;
    if (!evenLengthAfterRuns(bytes, size, bit + 32, 512, &evenLength)) return false;
    return (evenLength & 1) == 0 && evenLength <= 512;
}

uint64_t RawBlockStarts::nextCandidate(const uint8_t* bytes, size_t size, uint64_t fromBit,
                                       uint64_t toBit) const {
    // The flags word of a raw-mode block has its bits 4 to 31 clear: every
    // start is followed, 36 bits on, by 28 zero bits, which hold two whole
    // zero bytes. So only positions 36 to 48 bits before a pair of zero bytes
    // can start a block.
    uint64_t nextBit = fromBit;  // positions below it are done
    const size_t lastPair = size < 2 ? 0 : size - 1;
    size_t k = static_cast<size_t>((fromBit + 36) >> 3);
    while (k < lastPair && nextBit < toBit) {
        // Skip eight bytes at a time while none of them is zero.
        if (k + 8 <= size) {
            uint64_t word;
            std::memcpy(&word, bytes + k, 8);
            if (((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) == 0) {
                k += 7;  // a pair may still start at the eighth byte
                continue;
            }
        }
        if ((bytes[k] | bytes[k + 1]) != 0) {
            ++k;
            continue;
        }
        const uint64_t pairBit = 8 * static_cast<uint64_t>(k);
        uint64_t first = pairBit >= 48 ? pairBit - 48 : 0;
        uint64_t last = pairBit >= 36 ? pairBit - 36 : 0;
        if (first < nextBit) first = nextBit;
        if (last >= toBit) last = toBit - 1;
        for (uint64_t bit = first; bit <= last && bit >= nextBit; ++bit)
            if (fits(bytes, size, bit)) return bit;
        if (last + 1 > nextBit) nextBit = last + 1;  // never back below fromBit
        ++k;
    }
    return NONE;
}

bool RawBlockStarts::decodeAt(const uint8_t* bytes, size_t size, uint64_t bit, uint8_t* into,
                              uint32_t capacity, Block* block, Cost* cost) const {
    return decode(bytes, size, bit, false, into, capacity, block, cost);
}

bool RawBlockStarts::decodeRecordAt(const uint8_t* bytes, size_t size, uint64_t bit, uint8_t* into,
                                    uint32_t capacity, Block* block, Cost* cost) const {
    return decode(bytes, size, bit, true, into, capacity, block, cost);
}

bool RawBlockStarts::decode(const uint8_t* bytes, size_t size, uint64_t bit, bool record, uint8_t* into,
                            uint32_t capacity, Block* block, Cost* cost) const {
    assert(capacity <= (record ? 512u : fullLength));
    const size_t firstByte = static_cast<size_t>(bit >> 3);
    MemorySource source(bytes + firstByte, size - firstByte);
    InputStream in(&source, 1u << 16);
    std::unique_ptr<BlockDecoder> decoder(new BlockDecoder(flags, nullptr, &in));
    BitReader& bits = decoder->channel();
    bits.skipBits(bit & 7);
    block->primaryIndex = record ? 0 : bits.getBits(32);
    const bool decoded = decoder->decodeBlock(into, capacity);
    block->endBit = 8 * static_cast<uint64_t>(firstByte) + rawReadPosition(in, bits);
    // A block that runs past the bytes at hand is left to the frame decoder.
    cost->bits = block->endBit - bit;
    if (!decoded || bits.ranPastEnd()) {
        // A block that wrote nothing was refused by its fields or symbol
        // table; one that wrote may have filled the room and walked it (a
        // block of one value costs its length, whatever its bits).
        cost->bytes = decoder->outputLength() != 0 ? capacity : 0;
        return false;
    }
    block->length = decoder->outputLength();
    const bool sound = record ? block->length == 512
                              : blockLength(block->length) && block->primaryIndex != 0 &&
                                    block->primaryIndex <= block->length;
    if (sound) {
        *cost = Cost();
        return true;
    }
    cost->bytes = capacity;  // decoded whole, to a length no block has
    return false;
}

}  // namespace vesk
