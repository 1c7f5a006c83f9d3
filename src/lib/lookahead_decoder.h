// lookahead_decoder.h - decoding raw-mode blocks from positions found by
// their look, ahead of the serial decoder.
//
// A worker scans a stretch of the stream for bit positions where a block may
// start (format/raw_block_start.h says where, and decodes from there). In a
// tar archive the header records between the members' blocks are decoded
// too, as the chain from one block to the next steps over them. The
// blocks it decodes are inverted later, as jobs of their own, once the serial
// stage has taken them: so the decoding, which no thread can share, of the
// blocks further on need not wait behind the inversions of the blocks before.
// Whether a start is true is never decided here: the serial stage accepts a
// block only when it starts exactly where the block before it ended, so a
// false start costs time, never a byte.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "format/raw_block_start.h"
#include "format/tar_record.h"
#include "io/allocator.h"
#include "lib/read_ahead_source.h"

namespace vesk {

struct SpeculatedBlock {
    uint64_t startBit = 0;  // stream offsets in bits
    uint64_t endBit = 0;
    bool record = false;  // a tar header record (512 bytes, no primary index)
    uint32_t primaryIndex = 0;
    uint32_t length = 0;      // of the decoded block
    UnclearedBuffer decoded;  // the transformed block, to be inverted
};

// Tar archive: the block bytes that decoding ahead may write and walk for
// positions that prove false starts, shared by all regions of a stream. A
// member's blocks may be of any size up to the block size, so a region's
// stretch says little about the bytes its blocks restore: a false start that
// announces a whole block of one value would cost a block size for every
// small region. So every candidate takes its room from this allowance before
// it is decoded and gives back what it did not spend: the bytes of false
// starts stay within FALSE_START_BUDGET times the bytes the serial stage has
// restored, plus that many blocks to begin with.
//
// The serial stage raises it (restored); workers take from it and give back,
// each through the atomics alone.
class FalseStartAllowance {
public:
    explicit FalseStartAllowance(uint64_t initial) : initial(initial), allowed(initial) {}
    // Serial stage: the stream has restored `bytes` so far.
    void restored(uint64_t bytes, uint32_t factor) {
        allowed.store(initial + factor * bytes, std::memory_order_relaxed);
    }
    // Worker: room of up to `want` bytes for one candidate (0: none left).
    uint32_t take(uint32_t want);
    // Worker: the part of a candidate's room it did not spend.
    void giveBack(uint64_t bytes) { spentBytes.fetch_sub(bytes, std::memory_order_relaxed); }
    uint64_t spent() const { return spentBytes.load(std::memory_order_relaxed); }

private:
    const uint64_t initial;
    std::atomic<uint64_t> allowed;
    std::atomic<uint64_t> spentBytes{0};
};

// One stretch of work: the stream's bytes from `baseByte` on, and the range
// of bit positions in which to look for block starts. The serial stage hands
// over the chunks that hold bytes [baseByte, endByte); the worker reads them
// in place where they lie together in one slab of the read-ahead source,
// else copies them into `copied` and lets them go (run), so any copying is
// spread over the workers. `bytes` and `size` are what it reads.
//
// While the worker runs, it and the serial stage meet through the region's
// lock (the rest of the fields belong to the worker until the pool says the
// job is done): the worker says which candidate it is decoding and publishes
// each block it finds; the serial stage says how far it has come, and waits
// for a block only while the worker is decoding from exactly where that block
// starts, which the worker began before the serial stage came there (so the
// wait is shorter than decoding the block itself), or while it scans for
// candidates (told where the serial stage is, it goes straight there). Anything
// else (a region not started yet, a candidate elsewhere being decoded) it
// decodes itself, and the worker then skips every position up to there.
struct SpeculationRegion {
    uint64_t baseByte = 0;
    uint64_t endByte = 0;
    std::vector<HeldChunk> chunks;
    ByteBuffer copied;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    uint64_t fromBit = 0;
    uint64_t toBit = 0;
    FalseStartAllowance* allowance = nullptr;  // tar archive: the stream's (not owned)
    // Results: the blocks found (in stream order; room for all of them is
    // reserved before the worker starts, so that a published block never
    // moves) and what was spent.
    std::vector<SpeculatedBlock> blocks;
    uint32_t candidates = 0;       // positions whose fields fit the pattern
    uint32_t falseCandidates = 0;  // of which decoding failed
    uint64_t falseBits = 0;        // bits read by the failed decodings
    uint64_t falseBytes = 0;       // block bytes they may have written
    uint64_t copiedBytes = 0;      // of the stream, copied out of the chunks

    // Serial stage: positions below `bit` are of no more use.
    void passTo(uint64_t bit);
    // Serial stage: the block that starts at `bit`, waiting only while the
    // worker is decoding from there; null when the serial stage must decode
    // it itself (the worker then skips `bit` too). `within`: `bit` lies in
    // the region's stretch (the worker may be scanning towards it); else it
    // lies after it, where a tar archive's chain may have gone on.
    SpeculatedBlock* blockAt(uint64_t bit, bool within = true);

    // Serial stage, before the worker starts: wait also for a region not
    // started yet, or whose worker is still on a candidate before the block
    // asked for (the test seam patientSpeculation).
    void waitForStart() { patient = true; }

    // Worker: it has started on the region.
    void start();
    // Worker: whether the candidate at `bit` is still of use, and if so,
    // that it is being decoded; else *resume gets the first position that
    // may still be.
    bool beginCandidate(uint64_t bit, uint64_t* resume);
    // Worker: the candidate is done with; `found`: its block was appended.
    void endCandidate(bool found);
    // Worker: no more candidates will be decoded.
    void finish();

private:
    static constexpr uint64_t NOWHERE = ~0ull;
    std::mutex lock;
    std::condition_variable changed;  // the worker started, began or ended a candidate, or finished
    uint64_t decoding = NOWHERE;      // the candidate being decoded
    size_t published = 0;             // blocks[0 .. published) may be taken
    uint64_t usefulFrom = 0;          // candidates below it are skipped
    bool patient = false;
    bool started = false;
    bool finished = false;
};

// A test seam: while set on a thread, the pipelines made on that thread wait
// for a region's worker also before it has started, so that tests see blocks
// decoded ahead whatever the load of the machine. False in every program.
inline thread_local bool patientSpeculation = false;

// What decoding ahead did in one stream (all zero when it did not run): for
// measurements, and for the tests that count its work.
struct SpeculationCounts {
    uint64_t candidates = 0;       // positions that fit the look of a block start
    uint64_t falseCandidates = 0;  // of which decoding failed
    uint64_t decoded = 0;          // blocks decoded ahead
    uint64_t taken = 0;            // of which the serial stage took
    uint64_t falseBits = 0;        // coded bits read by the failed decodings
    uint64_t falseBytes = 0;       // block bytes they may have written
    uint64_t decodedBytes = 0;     // bytes of the blocks decoded ahead
    uint64_t blocks = 0;           // the stream's data blocks
    uint64_t codedBits = 0;        // the stream's coded bits
    uint64_t copiedBytes = 0;      // coded bytes copied into regions (not read in place)

    // A region's counts, once its worker is done with it.
    void add(const SpeculationRegion& region) {
        candidates += region.candidates;
        falseCandidates += region.falseCandidates;
        decoded += region.blocks.size();
        falseBits += region.falseBits;
        falseBytes += region.falseBytes;
        copiedBytes += region.copiedBytes;
        // A block taken has handed its bytes over: its length is kept apart.
        for (const SpeculatedBlock& block : region.blocks) decodedBytes += block.length;
    }
};

class SpeculativeDecoder {
public:
    // At most this many blocks are decoded per region. False starts are
    // tolerated while what they cost stays within FALSE_START_BUDGET times
    // the work of decoding one block of the region's stretch: its coded bits
    // and a block's bytes. A false start costs the bits it read and, once it
    // wrote, a whole block of bytes (a start that announces a block of one
    // value writes the block from a few bits); a candidate is tried only
    // while its whole cost fits. So the work wasted on a region stays a small
    // multiple of the serial decoding of a valid file of the same blocks.
    //
    // In a tar archive, whose members are mostly small, a region's stretch
    // holds TAR_STRETCH_BLOCKS blocks of the size seen so far, and the chain
    // takes every block that starts in it, going on through the header
    // records after each, up to TAR_UNITS_PER_REGION blocks and records in
    // all; false starts' bytes come from the stream's FalseStartAllowance,
    // and a region's own budget counts their bits alone.
    static constexpr uint32_t BLOCKS_PER_REGION = 3;
    static constexpr uint32_t TAR_STRETCH_BLOCKS = 6;
    static constexpr uint32_t TAR_UNITS_PER_REGION = 64;
    static constexpr uint32_t FALSE_START_BUDGET = 2;

    // flags: the header's (raw mode); fullLength: the block size;
    // lastLength: the length of the file's last block; tar: a tar archive.
    SpeculativeDecoder(uint32_t flags, uint32_t fullLength, uint32_t lastLength, bool tar = false);
    ~SpeculativeDecoder();

    void run(SpeculationRegion& region);

private:
    // Room for a candidate (0: not affordable), and what it did not use.
    uint32_t roomFor(SpeculationRegion& region, uint64_t bit, bool record) const;
    void unused(SpeculationRegion& region, uint64_t bytes) const;
    bool decodeAt(SpeculationRegion& region, uint64_t bit, bool record, uint32_t room);
    void scan(SpeculationRegion& region);
    // Tar archive: the chain after a block, through the records that follow
    // it and on to the next block while it starts in the region.
    void chainTar(SpeculationRegion& region);

    RawBlockStarts starts;
    uint32_t fullLength;
    bool tar;
    // The buffer blocks are decoded into, kept from one attempt to the next:
    // most candidates are false starts, and a fresh block-sized buffer for
    // each would cost more than refusing it. A decoded block takes it along.
    UnclearedBuffer scratch;
};

}  // namespace vesk
