// lookahead_decoder.cpp - the scan for block starts and the decoding of
// the blocks found.
#include "lib/lookahead_decoder.h"

#include <cstring>

#include "coder/block_decoder.h"
#include "coder/flags.h"
#include "coder/run_length.h"
#include "io/bit_channel.h"
#include "io/stream.h"
#include "transform/inverse_transform.h"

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

SpeculativeDecoder::SpeculativeDecoder(uint32_t flags, uint32_t fullLength, uint32_t lastLength)
    : flags(flags), fullLength(fullLength), lastLength(lastLength) {}

SpeculativeDecoder::~SpeculativeDecoder() = default;

bool SpeculativeDecoder::fits(const SpeculationRegion& region, uint64_t bit) const {
    const uint8_t* bytes = region.bytes.data();
    const size_t size = region.bytes.size();
    const uint64_t local = bit - 8 * region.baseByte;
    if (fieldAt(bytes, size, local + 32) != flags) return false;
    uint32_t primaryIndex = fieldAt(bytes, size, local);
    if (primaryIndex == 0 || primaryIndex > fullLength) return false;
    if (!(flags & FLAG_RLE)) {
        uint32_t evenLength = fieldAt(bytes, size, local + 64);
        return evenLength == (fullLength & ~1u) || evenLength == (lastLength & ~1u);
    }
    // The run-length section comes first: its groups and tail are stepped
    // over by their lengths, within the limits a block of this size allows,
    // and the even length of the shortened block after it must fit.
    const uint32_t maxGroups = fullLength / 3 / RUN_BITS_PER_GROUP;
    const uint32_t maxTail = fullLength / 3 / 8 + 1 < RUN_BIT_GROUP_BYTES ? fullLength / 3 / 8 + 1 : RUN_BIT_GROUP_BYTES;
    uint64_t at = local + 64;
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
    const uint32_t evenLength = fieldAt(bytes, size, at);
    return (evenLength & 1) == 0 && evenLength <= fullLength;
}

bool SpeculativeDecoder::decodeAt(SpeculationRegion& region, uint64_t bit, InverseTransform& inverse) {
    const uint64_t local = bit - 8 * region.baseByte;
    const size_t firstByte = static_cast<size_t>(local >> 3);
    MemorySource source(region.bytes.data() + firstByte, region.bytes.size() - firstByte);
    InputStream in(&source, 1u << 16);
    std::unique_ptr<BlockDecoder> decoder(new BlockDecoder(flags, nullptr, &in));
    BitReader& bits = decoder->channel();
    bits.skipBits(local & 7);
    SpeculatedBlock block;
    block.startBit = bit;
    block.primaryIndex = bits.getBits(32);
    if (scratch.size() < fullLength) scratch.resize(fullLength);
    const bool decoded = decoder->decodeBlock(scratch.data(), fullLength);
    block.endBit = 8 * (region.baseByte + firstByte) + in.handedOut() * 8 - bits.heldBitCount();
    // A block that runs past the bytes at hand is left to the serial decoder.
    if (!decoded || bits.ranPastEnd()) {
        region.falseBits += block.endBit - bit;
        return false;
    }
    const uint32_t length = decoder->outputLength();
    if ((length != fullLength && length != lastLength) || block.primaryIndex > length) return false;
    if (!inverse.inverseTransform(scratch.data(), length, block.primaryIndex)) return false;
    block.restored.swap(scratch);
    block.restored.resize(length);
    region.blocks.push_back(std::move(block));
    return true;
}

void SpeculativeDecoder::run(SpeculationRegion& region, InverseTransform& inverse) {
    const uint8_t* bytes = region.bytes.data();
    const size_t size = region.bytes.size();
    const uint64_t base = 8 * region.baseByte;
    // The flags word of a raw-mode block has its bits 4 to 31 clear: every
    // start is followed, 36 bits on, by 28 zero bits, which hold two whole
    // zero bytes. So only positions 36 to 48 bits before a pair of zero bytes
    // can start a block.
    uint64_t nextBit = region.fromBit;  // positions below it are done
    const size_t lastPair = size < 2 ? 0 : size - 1;
    size_t k = static_cast<size_t>((region.fromBit - base + 36) >> 3);
    while (k < lastPair && nextBit < region.toBit) {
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
        const uint64_t pairBit = base + 8 * static_cast<uint64_t>(k);
        uint64_t first = pairBit >= 48 ? pairBit - 48 : 0;
        uint64_t last = pairBit >= 36 ? pairBit - 36 : 0;
        if (first < nextBit) first = nextBit;
        if (last >= region.toBit) last = region.toBit - 1;
        for (uint64_t bit = first; bit <= last && bit >= nextBit; ++bit) {
            if (!fits(region, bit)) continue;
            ++region.candidates;
            if (!decodeAt(region, bit, inverse)) {
                ++region.falseCandidates;
                if (region.falseBits > FALSE_START_BUDGET * (region.toBit - region.fromBit)) return;
                continue;
            }
            // A chain: each block ends where the next begins.
            while (region.blocks.size() < BLOCKS_PER_REGION && region.blocks.back().endBit < region.toBit) {
                const uint64_t next = region.blocks.back().endBit;
                if (!fits(region, next) || !decodeAt(region, next, inverse)) return;
                ++region.candidates;
            }
            return;
        }
        nextBit = last + 1;
        ++k;
    }
}

}  // namespace vesk
