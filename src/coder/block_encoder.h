// block_encoder.h - the pair-merge coder's writing side: codes each
// transformed block as its histogram, the way the histogram divides over a
// tree of halvings of the block, and the order inside each pair of bytes,
// optionally after a run-length stage.
//
// One BlockEncoder serves one output file. Its adaptive split and bisection
// models carry from block to block, so blocks are decoded only in order. All
// working tables are members (the object is about 2.4 MiB: create it on the
// heap); coding a block allocates nothing.
#pragma once

#include <cstdint>

#include "coder/decision_observer.h"
#include "coder/flags.h"
#include "coder/merge_tree.h"
#include "coder/models.h"
#include "coder/run_length.h"
#include "io/allocator.h"
#include "io/bit_channel.h"
#include "io/range_coder.h"
#include "io/stream.h"

namespace vesk {

class BlockEncoder : public LargeObject {
public:
    // The range encoder must already be started when flags has
    // FLAG_RANGE_CODER; it is used only then. Nothing is owned.
    BlockEncoder(uint32_t flags, RangeEncoder* range, OutputStream* out);
    ~BlockEncoder();
    BlockEncoder(const BlockEncoder&) = delete;
    BlockEncoder& operator=(const BlockEncoder&) = delete;

    // encodeBlock codes one block of `length` bytes (1 to 959 MiB). data must
    // be writable: with FLAG_RLE the run-length stage rewrites the block
    // inside it (its contents are unspecified afterwards).
    void encodeBlock(uint8_t* data, uint32_t length);

    // finish ends the coded stream, once, after the last block: pads the last
    // raw byte with 0 bits or finishes the range encoder, and flushes.
    void finish();

    // The bit channel, through which the driver writes each block's 32-bit
    // primary index just before encodeBlock.
    BitWriter& channel() { return bits; }

    // Testing hook: every later SplitModel and BisectionModel decision is
    // reported to observer (nullptr removes it). Not owned.
    void setObserver(DecisionObserver* observer) { decisionObserver = observer; }

private:
    // The root tree: at most 512 leaf regions, built bottom-up in heap order.
    struct TreeTable {
        MergeNode nodes[MERGE_TREE_NODES];
        uint32_t counters[4][256];  // 0 between uses
    };
    // Where the root tree's region lies and its shape, during its walk.
    struct TreeWalk {
        const uint8_t* data;
        uint32_t length;
        uint32_t chunkSize;
    };

    void encodeRuns(uint8_t*& data, uint32_t& length);
    void encodeTree(const uint8_t* data, uint32_t n);
    void buildTree(const uint8_t* data, uint32_t n, TreeShape shape);
    template <class Mode>
    void visitNode(const TreeWalk& walk, uint32_t node, uint32_t start, uint32_t regionSize);
    template <class Mode>
    void encodeRegion(const uint8_t* data, uint32_t size, const SymbolCount* list, uint32_t entries);
    void encodePairOrders(const uint8_t* data, uint32_t evenLength);
    void clearRecency(uint32_t length);

    TreeTable tree;
    uint32_t regionCounters[4][256];  // 0 between uses
    BitWriter bits;
    uint32_t flags;
    SplitModel splitModel;
    BisectionModel bisectionModel;
    RecencySets recency;
    uint8_t runBits[RUN_BIT_GROUP_BYTES];
    DecisionObserver* decisionObserver = nullptr;
};

}  // namespace vesk
