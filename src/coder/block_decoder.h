// block_decoder.h - the pair-merge coder's reading side: turns each coded
// block back into the transformed block the inverse transform expects.
//
// One BlockDecoder serves one compressed file and must see its blocks in
// order: its split and bisection models carry from block to block, exactly as
// the encoder's. The format carries no checksum, so damage is only noticed
// where a coded block breaks the format's limits; decodeBlock then returns
// false. On any input it stays inside the caller's buffer, ends in time
// proportional to the capacity and allocates at most about capacity / 24 +
// 64 KiB for run bits. The object is about 160 KiB: create it on the heap.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "coder/flags.h"
#include "coder/merge_tree.h"
#include "coder/models.h"
#include "io/allocator.h"
#include "io/bit_channel.h"
#include "io/range_coder.h"
#include "io/stream.h"

namespace vesk {

class BlockDecoder : public LargeObject {
public:
    // flags are the container header's; every coded block must repeat them.
    // The range decoder must already be started when flags has
    // FLAG_RANGE_CODER; in raw mode the first byte is read at once. Nothing is
    // owned.
    BlockDecoder(uint32_t flags, RangeDecoder* range, InputStream* in);
    ~BlockDecoder();
    BlockDecoder(const BlockDecoder&) = delete;
    BlockDecoder& operator=(const BlockDecoder&) = delete;

    // decodeBlock decodes the next coded block into buffer, which has room
    // for capacity bytes. Returns false when the coded block breaks the
    // format's limits (another flags word, an even length above the capacity,
    // a malformed symbol table, a run-length section or expansion that cannot
    // belong to a block of that capacity), and soon after the block has read
    // beyond the end of the stream by more than the channel holds (the frame
    // would refuse it as truncated when it ended); the buffer contents and the
    // decoder are then unspecified and no further block may be decoded.
    // Never writes outside buffer[0 .. capacity - 1].
    bool decodeBlock(uint8_t* buffer, uint32_t capacity);

    // The state that carries from block to block in range mode (the
    // adaptive models), to set a decoder back to the start of a block.
    struct Models : LargeObject {
        SplitModel split;
        BisectionModel bisection;
    };
    void saveModels(Models* into) const {
        into->split = splitModel;
        into->bisection = bisectionModel;
    }
    void restoreModels(const Models& from) {
        splitModel = from.split;
        bisectionModel = from.bisection;
    }

    // Length of the block decoded by the latest successful decodeBlock; after
    // a refusal, 0 when the block was refused before it wrote a byte.
    uint32_t outputLength() const { return outputSize; }

    // The bit channel, through which the driver reads each block's primary
    // index just before decodeBlock.
    BitReader& channel() { return bits; }

private:
    bool decodeRuns();
    bool expandRuns();
    bool decodeSymbolTable(uint32_t evenLength, SymbolCount* table, uint32_t& entries);
    void decodeTree(const SymbolCount* list, uint32_t entries, uint32_t leftSize, uint32_t rightSize);
    template <class Mode>
    void decodeTreeOf(const SymbolCount* list, uint32_t entries, uint32_t leftSize, uint32_t rightSize);
    // decodeTreeOf, or for the smallest nodes a walk without recursion:
    // decodeLeafNode for a node whose children are both leaves (leftSize 2),
    // which writes them without child lists, and decodeSmallNode for a node
    // of leftSize 4, whose children's lists are short.
    template <class Mode>
    void decodeNode(const SymbolCount* list, uint32_t entries, uint32_t leftSize, uint32_t rightSize);
    template <class Mode>
    void decodeLeafNode(const SymbolCount* list, uint32_t entries, uint32_t rightSize);
    template <class Mode>
    void decodeSmallNode(const SymbolCount* list, uint32_t entries, uint32_t rightSize);
    void writeRegion(const SymbolCount* list, uint32_t entries, uint32_t size);
    // Writes each entry's symbol, count times, at the end of the output.
    inline void writeList(const SymbolCount* list, uint32_t entries) {
        for (uint32_t e = 0; e < entries; ++e) {
            std::memset(output + outputSize, list[e].symbol, list[e].count);
            outputSize += list[e].count;
        }
    }
    bool decodePairOrders(uint32_t evenLength);
    void clearRecency();
    // The decoder checks the channel's ranPastEnd() now and then: once it
    // holds, the block can only be refused as truncated, so it stops instead
    // of decoding zeros into the rest of the block.
    bool ranPastEnd() const { return bits.ranPastEnd(); }

    BitReader bits;
    bool stopped = false;  // a check inside the merge tree found ranPastEnd()
    uint32_t flags;
    uint8_t* output = nullptr;
    uint32_t outputSize = 0;
    uint32_t capacity = 0;
    SplitModel splitModel;  // range mode only: unset in raw mode
    BisectionModel bisectionModel;
    RecencySets recency;
    // The run bits of the current block: its run-bit groups and tail, in the
    // order they were read, each byte read from its top bit down.
    std::vector<uint8_t> runBits;
};

}  // namespace vesk
