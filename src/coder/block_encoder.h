// block_encoder.h - the pair-merge coder's writing side: codes each
// transformed block as its histogram, the way the histogram divides over a
// tree of halvings of the block, and the order inside each pair of bytes,
// optionally after a run-length stage.
//
// One BlockEncoder serves one output file. Its adaptive split and bisection
// models carry from block to block, so blocks are decoded only in order. All
// working tables are members (the object is about 2.4 MiB: create it on the
// heap); coding a block whole allocates nothing. With the range coder, the
// decisions of a block, or of parts of it, may be recorded apart onto tapes
// (decision_tape.h) and then coded with the models in their turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "coder/decision_observer.h"
#include "coder/decision_tape.h"
#include "coder/flags.h"
#include "coder/merge_tree.h"
#include "coder/models.h"
#include "coder/run_length.h"
#include "io/allocator.h"
#include "io/bit_channel.h"
#include "io/range_coder.h"
#include "io/stream.h"

namespace vesk {

// Calls that the coder may spread over other threads: run(count, body) calls
// body(i) once for every i below count, on any threads, at most concurrency
// at once, and returns when all have returned. Tasks of one call never wait
// for one another.
struct PieceRunner {
    unsigned concurrency = 1;
    std::function<void(size_t count, const std::function<void(size_t)>& body)> run;
    // Whether another thread would take a piece now; null: taken as yes.
    // Work that costs more in pieces than whole is then done whole.
    std::function<bool()> helpersFree;
};

// A block's run-length stage done ahead, on any thread (prepareRuns): the
// block after it is `length` bytes from `offset` of the block, and bytes are
// the run-length section's bytes in the order they are sent, `groups` full
// groups and then the tail.
struct PreparedRuns {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t groups = 0;
    std::vector<uint8_t, HookAllocator<uint8_t>> bytes;
};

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

    // The same, with the work on the leaf regions of the block's root tree
    // spread through `pieces`: in raw mode each region is coded apart into
    // bits of its own (nothing carries from one region's codes to
    // another's); with the range coder each is walked apart onto a decision
    // tape, which the walk of the tree then codes with the models. The bytes
    // are those of encodeBlock. pieces may be null.
    void encodeBlock(uint8_t* data, uint32_t length, const PieceRunner* pieces);

    // With FLAG_RLE: the run-length stage of a block of `length` bytes at
    // data, in place, done ahead of encodeBlock and on any thread (it uses no
    // encoder state). encodeBlock then takes the block with `runs`: the
    // bytes are those of encodeBlock(data, length, pieces).
    static void prepareRuns(uint8_t* data, uint32_t length, PreparedRuns* runs);
    void encodeBlock(uint8_t* data, uint32_t length, const PieceRunner* pieces, const PreparedRuns* runs);

    // Range coder: a block's coding recorded onto a tape by an encoder of
    // the same flags that codes nothing (any thread; its models stay
    // unused), and coded from it in its turn. data and length are the block
    // after the run-length stage (prepareRuns), if the flags have one;
    // encodeTaped then takes the same runs. The bytes are those of
    // encodeBlock.
    void recordBlock(const uint8_t* data, uint32_t length, BlockTape* tape);
    void encodeTaped(const BlockTape& tape, const PreparedRuns* runs);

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
    struct DirectOutput;
    struct TapeOutput;
    struct TapedLeaves;
    // Where the root tree's region lies and its shape, during its walk.
    struct TreeWalk {
        const uint8_t* data;
        uint32_t length;
        uint32_t chunkSize;
        const struct LeafBits* coded;  // raw mode: per leaf, its codes made apart; else null
        TapedLeaves* taped;            // range coder: the leaves walked apart onto tapes; else null
    };
    // Range-coder blocks walk about this many bytes of leaf regions onto
    // tapes at a time (the tapes take a few bytes per byte).
    static constexpr uint32_t TAPE_WAVE_BYTES = 1u << 20;

    void encodeRuns(uint8_t*& data, uint32_t& length);
    void putRunBytes(const uint8_t* bytes, uint32_t count, bool last);
    void putPreparedRuns(const PreparedRuns& runs);
    void encodeTree(const uint8_t* data, uint32_t n, const PieceRunner* pieces);
    // Raw mode: codes the leaf regions that the walk will enter, each into
    // coded[leaf], through pieces.
    void codeLeavesApart(const uint8_t* data, TreeShape shape, const PieceRunner& pieces,
                         struct LeafBits* coded);
    std::vector<uint32_t> enteredLeaves(TreeShape shape) const;
    // Range coder: walks the entered leaves from position `from` of the
    // walk's list onto the tapes, through its pieces; codes one tape.
    template <class Mode>
    void recordWave(const TreeWalk& walk, size_t from);
    template <class Mode>
    bool codedFromTape(const TreeWalk& walk, uint32_t leaf);
    template <class Mode>
    void codeTape(const DecisionTape& tape);
    void buildTree(const uint8_t* data, uint32_t n, TreeShape shape);
    template <class Mode, class Output>
    void visitNode(const TreeWalk& walk, uint32_t node, uint32_t start, uint32_t regionSize, Output& out);
    void recordTree(const uint8_t* data, uint32_t n, BlockTape* tape);
    void encodeTapedTree(const BlockTape& tape);
    static uint16_t* recordPairOrders(const uint8_t* data, uint32_t from, uint32_t to, uint32_t evenLength,
                                      uint16_t* out);
    void codePairOrders(const uint16_t* words, size_t count, PairOrderModel& model);
    // Codes a region into `out` (a DirectOutput or a TapeOutput), counting
    // with `rows` (4 x 256, 0 on entry and on return).
    template <class Mode, class Output>
    void encodeRegion(Output& out, uint32_t (*rows)[256], const uint8_t* data, uint32_t size,
                      const SymbolCount* list, uint32_t entries);
    // Range coder: the contexts of pairs are found through pieces, when
    // given, for blocks from PAIR_ORDERS_APART bytes on.
    void encodePairOrders(const uint8_t* data, uint32_t evenLength, const PieceRunner* pieces);
    static constexpr uint32_t PAIR_ORDERS_APART = 1u << 16;
    void clearRecency(uint32_t length);

    TreeTable tree;
    uint32_t regionCounters[4][256];  // 0 between uses
    BitWriter bits;
    uint32_t flags;
    SplitModel splitModel;
    BisectionModel bisectionModel;
    RecencySets recency;
    LargeVector<DecisionTape> tapes;  // range coder: the wave walked apart
    std::vector<std::vector<uint16_t, UnclearedHookAllocator<uint16_t>>> pairOrderParts;  // and the pair orders
    uint8_t runBits[RUN_BIT_GROUP_BYTES];
    DecisionObserver* decisionObserver = nullptr;
};

}  // namespace vesk
