// block_decoder.cpp - the coded block as a whole: flags word, run-length
// section, even length, symbol table, merge tree, pair orders and tail byte,
// with the checks that keep a damaged block from leading the decoder astray.
#include "coder/block_decoder.h"

#include <cstring>

namespace vesk {

BlockDecoder::BlockDecoder(uint32_t flags, RangeDecoder* range, InputStream* in)
    : bits((flags & FLAG_RANGE_CODER) != 0, range, in),
      flags(flags),
      splitModel((flags & FLAG_RANGE_CODER) != 0),
      bisectionModel((flags & FLAG_RANGE_CODER) != 0) {
    recency.reset(RecencySets::CLASSES);
}

BlockDecoder::~BlockDecoder() = default;

// The recency state of FLAG_MAX starts afresh in every block; it feeds only
// range-coder contexts, and only size classes below the capacity occur.
void BlockDecoder::clearRecency() {
    if (!(flags & FLAG_MAX) || !bits.usesRangeCoder() || capacity < 2) return;
    recency.reset(floorLog2(capacity) + 1);
}

bool BlockDecoder::decodeBlock(uint8_t* buffer, uint32_t room) {
    output = buffer;
    capacity = room;
    outputSize = 0;
    stopped = false;
    clearRecency();

    // The format repeats the header's flags word in every block.
    if (bits.getBits(32) != flags) return false;
    if ((flags & FLAG_RLE) && !decodeRuns()) return false;

    // The even length is checked before anything depends on it: a bound of
    // 2^31 or more could not be read as a bounded value.
    uint32_t evenLength = bits.getBits(32);
    if (evenLength > capacity || (evenLength & 1)) return false;

    SymbolCount table[256];
    uint32_t entries = 0;
    if (!decodeSymbolTable(evenLength, table, entries)) return false;

    if (evenLength > 2 && entries > 1) {
        uint32_t leftSize = leftPartSize(evenLength);
        decodeTree(table, entries, leftSize, evenLength - leftSize);
        if (stopped) return false;
    } else {
        writeList(table, entries);
    }
    if (!decodePairOrders(evenLength)) return false;

    if (bits.getBit()) {
        if (outputSize == capacity) return false;
        output[outputSize++] = static_cast<uint8_t>(bits.getBits(8));
    }
    if (flags & FLAG_RLE) return expandRuns();
    return true;
}

// The histogram of the even part: symbols strictly ascending, each count at
// least 1 and at most what the entries before it left over, until nothing is.
bool BlockDecoder::decodeSymbolTable(uint32_t evenLength, SymbolCount* table, uint32_t& entries) {
    const bool rangeMode = bits.usesRangeCoder();
    uint32_t remaining = evenLength;
    uint32_t previous = 0;
    while (remaining != 0) {
        if (entries == 256) return false;
        uint32_t symbol = bits.getBits(8);
        if (entries != 0 && symbol <= previous) return false;
        uint32_t count = rangeMode ? bits.getUniform(remaining) : bits.getBounded(remaining);
        if (count == 0 || count > remaining) return false;
        table[entries++] = SymbolCount{count, static_cast<uint8_t>(symbol)};
        previous = symbol;
        remaining -= count;
    }
    return true;
}

// The tree wrote every pair in ascending order; unequal pairs now get theirs.
// Returns false when the stream ran out on the way (range mode: a raw pair
// order takes at most a bit a pair and cannot run far).
bool BlockDecoder::decodePairOrders(uint32_t evenLength) {
    uint8_t* data = output;
    if (!bits.usesRangeCoder()) {
        // One bit for an unequal pair, none for an equal one. At most one
        // bit a pair, so with 32 bits at hand 32 pairs go without a check,
        // and the unpacker is a local copy that stays in registers.
        BitUnpacker unpacker = bits.unpackerState();
        for (uint32_t i = 0; i < evenLength;) {
            if (unpacker.pendingCount < 32) unpacker.refill();
            const uint32_t end = evenLength - i > 64 ? i + 64 : evenLength;
            for (; i < end; i += 2) {
                const uint32_t lo = data[i], hi = data[i + 1];
                const uint32_t unequal = lo != hi;
                const uint32_t swap =
                    (lo ^ hi) & (0u - (static_cast<uint32_t>(unpacker.pendingBits) & unequal));
                unpacker.pendingBits >>= unequal;
                unpacker.pendingCount -= unequal;
                data[i] = static_cast<uint8_t>(lo ^ swap);
                data[i + 1] = static_cast<uint8_t>(hi ^ swap);
            }
        }
        bits.unpackerState() = unpacker;
        return true;
    }
    PairOrderModel model;
    RangeDecoder& coder = bits.coder();
    constexpr uint32_t CHECKED_STRETCH = 1u << 16;  // bytes of pairs between checks of the stream's end
    for (uint32_t start = 0; start < evenLength; start += CHECKED_STRETCH) {
        if (ranPastEnd()) return false;
        const uint32_t end = evenLength - start > CHECKED_STRETCH ? start + CHECKED_STRETCH : evenLength;
        for (uint32_t i = start; i < end; i += 2) {
            uint8_t lo = data[i], hi = data[i + 1];
            if (lo == hi) continue;
            uint32_t ctx = PairOrderModel::context(data, i, evenLength, lo, hi);
            if (model.decode(coder, ctx) == PairOrderModel::DESCENDING) {
                data[i] = hi;
                data[i + 1] = lo;
            }
        }
    }
    return true;
}

}  // namespace vesk
