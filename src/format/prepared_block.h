// prepared_block.h - the one hand-off of a block between the threads that
// transform blocks and the frame encoder. A BlockPreparer (one per thread)
// does whatever part of a block's coding the stream's flags let be done
// apart from the stream, on any thread, into a PreparedBlock; the caller
// hands the prepared blocks to FrameEncoder::put in stream order.
//
// What is done apart: in raw modes, with worker threads, the block's whole
// coding, into bits of its own (nothing but the bit position carries from
// block to block); with the range coder and at least two worker threads, the
// run-length stage and, for a block below 256 KiB or a tar header record,
// the record of its whole coding onto a tape, which the frame encoder codes
// with the adaptive models in their turn. Otherwise nothing: the frame
// encoder codes the block from its bytes. The bytes are those of coding each
// block whole in the stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vesk {

// Other threads that may take parts of one block's coding: run(count, body)
// calls body(i) once for every i below count, on any threads, at most
// concurrency at once (the caller's thread included), and returns when all
// have returned; empty: no helpers. free: whether one would take a part now
// (empty: taken as yes).
struct BlockHelpers {
    unsigned concurrency = 1;
    std::function<void(size_t count, const std::function<void(size_t)>& body)> run;
    std::function<bool()> free;
};

// Blocks from this size on are coded in pieces when helpers are free.
constexpr uint32_t CODED_IN_PIECES = 1u << 18;

// Whether the coding of every block is one stage in stream order (the range
// coder's models and registers run through the stream), so that the thread
// that codes the stream is busy all the time.
bool codedInStreamOrder(uint32_t flags);

struct PreparedParts;

// A data block or tar header record, prepared. Unless the preparer codes
// blocks whole (BlockPreparer::codesWhole), it points into the block's bytes,
// which must stay in place, untouched, until the block is put.
class PreparedBlock {
public:
    PreparedBlock();
    ~PreparedBlock();
    PreparedBlock(PreparedBlock&& other) noexcept;
    PreparedBlock& operator=(PreparedBlock&& other) noexcept;

    // For checks: the bits a block coded whole apart left after its whole
    // bytes (0 when it was not coded apart).
    uint32_t heldBitCount() const;

private:
    friend class BlockPreparer;
    friend class FrameEncoder;
    bool record = false;
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    uint32_t primaryIndex = 0;
    std::unique_ptr<PreparedParts> parts;  // null when nothing was done apart
};

class BlockPreparer {
public:
    // For a stream of these flags whose pipeline has `workers` worker
    // threads (0: blocks are prepared on the thread that codes the stream).
    BlockPreparer(uint32_t flags, unsigned workers);
    ~BlockPreparer();
    BlockPreparer(const BlockPreparer&) = delete;
    BlockPreparer& operator=(const BlockPreparer&) = delete;

    // Whether a block is coded whole when prepared, its bytes then no longer
    // needed.
    bool codesWhole() const { return whole; }
    // Whether prepared blocks hold tapes (a few bytes per byte of block)
    // until they are put.
    bool holdsTapes() const { return taped; }

    // A data block after its forward transform, with its primary index;
    // helpers may take parts of coding a large one. With FLAG_RLE the block
    // may be rewritten in place.
    void prepareData(uint8_t* transformed, uint32_t length, uint32_t primaryIndex,
                     const BlockHelpers& helpers, PreparedBlock* out);
    // A tar header record (TAR_BLOCK bytes), coded without transform; with
    // FLAG_RLE it may be rewritten in place.
    void prepareRecord(uint8_t* record, PreparedBlock* out);

private:
    struct Coder;
    void prepareAhead(uint8_t* block, uint32_t length, PreparedBlock* out);
    bool whole = false;
    bool runs = false;
    bool taped = false;
    std::unique_ptr<Coder> coder;
};

}  // namespace vesk
