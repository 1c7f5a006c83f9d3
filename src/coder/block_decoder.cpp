// block_decoder.cpp - the coded block as a whole: flags word, run-length
// section, even length, symbol table, merge tree, pair orders and tail byte,
// with the checks that keep a damaged block from leading the decoder astray.
#include "coder/block_decoder.h"

#include <cstring>

namespace vesk {

namespace {

// Four pairs of bytes in a little-endian word: the low byte of each 16-bit
// lane, the lowest bit of each, and the multiplier that gathers those bits
// into bits 45 to 48.
constexpr uint64_t PAIR_LOW_BYTES = 0x00FF00FF00FF00FFull;
constexpr uint64_t PAIR_LOW_BITS = 0x0001000100010001ull;
constexpr uint64_t PAIR_GATHER = (1ull << 45) | (1ull << 30) | (1ull << 15) | 1ull;

// For a set of four lanes (bit k: lane k's pair is unequal) and the next
// four pending bits: which lanes swap (the j-th unequal lane takes bit j),
// how many bits the lanes take, and each set of lanes as a mask of bytes.
struct PairSwapTables {
    uint8_t deposit[16][16];
    uint8_t bitCount[16];
    uint64_t laneMask[16];
    constexpr PairSwapTables() : deposit(), bitCount(), laneMask() {
        for (uint32_t lanes = 0; lanes < 16; ++lanes) {
            uint32_t count = 0;
            for (uint32_t k = 0; k < 4; ++k) count += (lanes >> k) & 1;
            bitCount[lanes] = static_cast<uint8_t>(count);
            uint64_t mask = 0;
            for (uint32_t k = 0; k < 4; ++k)
                if ((lanes >> k) & 1) mask |= 0xFFFFull << (16 * k);
            laneMask[lanes] = mask;
            for (uint32_t pending = 0; pending < 16; ++pending) {
                uint32_t swaps = 0, next = 0;
                for (uint32_t k = 0; k < 4; ++k)
                    if ((lanes >> k) & 1) swaps |= ((pending >> next++) & 1) << k;
                deposit[lanes][pending] = static_cast<uint8_t>(swaps);
            }
        }
    }
};
constexpr PairSwapTables PAIR_SWAPS{};

// Which of the four pairs of a little-endian word are unequal: bit k for
// the pair in bytes 2k and 2k + 1.
inline uint32_t unequalLanes(uint64_t word) {
    const uint64_t differ = (word ^ (word >> 8)) & PAIR_LOW_BYTES;
    const uint64_t unequal = ((differ + PAIR_LOW_BYTES) >> 8) & PAIR_LOW_BITS;
    return static_cast<uint32_t>((unequal * PAIR_GATHER) >> 45) & 15;
}

}  // namespace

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
        uint32_t i = 0;
#if __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
        // Four pairs at a time, as the 16-bit lanes of a word: which are
        // unequal is found for all four at once, and each unequal lane takes
        // the next pending bit as its swap (a bit deposit by table), so that
        // the bits are the only chain from one word to the next.
        for (; evenLength - i >= 64;) {
            if (unpacker.pendingCount < 32) unpacker.refill();
            for (const uint32_t end = i + 64; i < end; i += 8) {
                uint64_t word;
                std::memcpy(&word, data + i, 8);
                const uint32_t lanes = unequalLanes(word);
                const uint32_t swaps = PAIR_SWAPS.deposit[lanes][unpacker.pendingBits & 15];
                const uint32_t used = PAIR_SWAPS.bitCount[lanes];
                unpacker.pendingBits >>= used;
                unpacker.pendingCount -= used;
                const uint64_t swapped = ((word >> 8) & PAIR_LOW_BYTES) | ((word << 8) & ~PAIR_LOW_BYTES);
                word ^= (word ^ swapped) & PAIR_SWAPS.laneMask[swaps];
                std::memcpy(data + i, &word, 8);
            }
        }
#endif
        while (i < evenLength) {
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
        auto decodePair = [&](uint32_t i) {
            const uint8_t lo = data[i], hi = data[i + 1];
            const uint32_t ctx = PairOrderModel::context(data, i, evenLength, lo, hi);
            if (model.decode(coder, ctx) == PairOrderModel::DESCENDING) {
                data[i] = hi;
                data[i + 1] = lo;
            }
        };
        uint32_t i = start;
#if __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
        // The unequal pairs of 64 bytes found first, as a mask, and decoded
        // bit after bit: no branch per pair on whether it is equal. Swapping
        // a pair leaves it unequal, so the mask stays true.
        for (; end - i >= 64; i += 64) {
            uint64_t unequal = 0;
            for (uint32_t k = 0; k < 64; k += 8) {
                uint64_t word;
                std::memcpy(&word, data + i + k, 8);
                unequal |= static_cast<uint64_t>(unequalLanes(word)) << (k / 2);
            }
            for (; unequal != 0; unequal &= unequal - 1)
                decodePair(i + 2 * static_cast<uint32_t>(__builtin_ctzll(unequal)));
        }
#endif
        for (; i < end; i += 2)
            if (data[i] != data[i + 1]) decodePair(i);
    }
    return true;
}

}  // namespace vesk
