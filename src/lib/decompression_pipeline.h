// decompression_pipeline.h - decompression on any number of threads, giving
// what a one-thread run gives, in the same order; a one-thread run is this
// pipeline with no worker thread, its jobs done inline on the caller's thread.
//
// The caller's thread is the serial stage: it decodes the coded blocks in
// order (where a block ends is known only once it is decoded, and in
// range-coder modes the models carry through the whole stream), hands each
// decoded block to a worker for its inverse transform, and writes the
// restored blocks in order. The inverse transform objects belong to the
// slots of the pool's cap on inverse jobs (worker_pool.h): the job in a slot
// owns its object while it runs.
//
// In raw modes, workers also look ahead of the serial stage for where blocks
// start and decode blocks (in a tar archive also the header records between
// them) from there (lookahead_decoder.h); the serial stage takes such a
// block, instead of
// decoding it, only when it starts exactly where the accepted block before it
// ended, and hands it to a worker for its inverse transform like the blocks it
// decodes itself. It waits for a region's worker only while that worker
// decodes from exactly where the serial stage stands (or scans towards it),
// never while it works elsewhere: a stream packed with false starts costs the
// serial stage no more than decoding it alone. The file is read through a read-ahead source that keeps the bytes
// of the stretches being looked at.
//
// Input pushed in pieces (pushed_input.h) is decoded unit by unit as far as
// it goes: step() then says when the next unit must wait for more input.
//
// Progress is reported by the serial stage, on the caller's thread, in block
// order: DECODE before a block is decoded (once, however many tries a block
// fed in pieces takes), INVERSE once it is decoded, before its inverse sort.
//
// Ownership: the window of blocks in flight, the regions being looked at and
// the free list belong to the caller's thread; a block or region belongs to
// the worker pool between submit and done (worker_pool.h), but for a region's
// meeting point, through which the serial stage takes a block as soon as it
// is decoded and the worker learns how far the serial stage has come
// (SpeculationRegion, under the region's lock). At most `window`
// blocks and `regionWindow` regions are in flight. The sink is written to by
// the caller's thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "format/frame_decoder.h"
#include "format/status.h"
#include "io/byte_channel.h"
#include "lib/lookahead_decoder.h"
#include "lib/progress.h"
#include "lib/pushed_input.h"
#include "lib/read_ahead_source.h"
#include "lib/worker_pool.h"

namespace vesk {

class InverseLender;
class InverseTransform;

// What a stream decoded on one thread may borrow from whoever runs it (the
// segment decoder): idle threads of its pool, which help with each block's
// inverse transform, and the inverse transforms shared by the streams
// decoded side by side, one taken for each job's inverse and given back
// after it (inverse_lender.h). Neither is owned; both must outlive the
// pipeline.
struct BorrowedDecoding {
    HelperRunner* helpers = nullptr;
    InverseLender* inverses = nullptr;
};

class DecompressionPipeline {
public:
    // The frame decoder has been started; neither it nor the sink is owned.
    // Up to `workers` threads (0: none; fewer when threads cannot be
    // started). readAhead: the source the frame decoder reads, when it is one
    // (it then makes speculative decoding possible), else null. pushed: the
    // source when the input comes in pieces, else null. borrowed: used only
    // without workers.
    DecompressionPipeline(unsigned workers, const ProgressReporter& progress, FrameDecoder* frame,
                          ByteSink* sink, ReadAheadSource* readAhead, PushedInput* pushed = nullptr,
                          const BorrowedDecoding& borrowed = BorrowedDecoding());
    ~DecompressionPipeline();  // stops the workers; blocks in flight are dropped unwritten
    DecompressionPipeline(const DecompressionPipeline&) = delete;
    DecompressionPipeline& operator=(const DecompressionPipeline&) = delete;

    // The worker threads for a stream that may use `usable` threads: none
    // for one; one fewer when the caller's thread decodes all the time (no
    // decoding ahead).
    static unsigned workersFor(unsigned usable, bool decodingAhead);

    // Decodes, inverts and writes every block.
    Status run();
    // Writes what is restored, then decodes the next unit (REQUIRES: not
    // frame->done()) and hands it on. With pushed input, *starved turns true
    // when the unit must wait for more input (nothing was decoded; the
    // blocks decoded before it are written as soon as inverted), and a
    // step that wrote anything returns before decoding: the bytes written
    // may be lent from the jobs' buffers until the next step.
    Status step(bool* starved);
    // Waits for the blocks in flight and writes them, after the last unit.
    Status drain();
    // The CRC-32C of all bytes written.
    uint32_t crc() const { return crcSoFar; }

    static uint64_t memoryPerThread(uint32_t blockSize);
    // Whether workers will decode ahead of the serial stage: raw modes, more
    // than two blocks (a tar archive of 16 records or more), read through a
    // read-ahead source.
    static bool decodesAhead(const FrameDecoder& frame, const ReadAheadSource* readAhead);

    const SpeculationCounts& speculation() const { return counts; }

private:
    // A block or record of a batch, at `offset` in its data.
    struct Entry {
        bool record = false;
        size_t offset = 0;
        uint32_t length = 0;
        uint32_t primaryIndex = 0;
    };
    // Consecutive blocks and records, written out together: small ones
    // travel in batches of up to BATCH_BYTES, larger ones alone.
    struct Job : PoolJob {
        std::vector<Entry> entries;
        size_t used = 0;
        UnclearedBuffer data;
        std::unique_ptr<SpeculationRegion> region;  // a speculation job
    };
    static constexpr uint32_t BATCH_BYTES = 1u << 20;
    struct Worker;
    struct InverseSlot;

    void work(Job& job, unsigned worker);
    void invert(Job& job, InverseTransform& inverse);
    Status writeOldest(bool wait);
    Status writeFinished();
    Status failAfterWriting(Status failure, bool alone);
    Job* freeJob();
    Job* jobFor(const FrameUnit& unit, bool* small);
    void dropEmpty(Job* job);
    void closeBatch();
    // Speculation: keeps regions ahead of `bit`, finds a block that starts
    // exactly there, and takes it.
    void lookAhead(uint64_t bit);
    SpeculatedBlock* speculated(uint64_t bit);
    Status takeSpeculated(const FrameUnit& unit, const std::string* member, SpeculatedBlock* block,
                          uint64_t startBit);
    void followBlockSize(uint64_t startBit, uint64_t endBit);
    void collectRegions();

    ProgressReporter progress;
    FrameDecoder* frame;
    ByteSink* sink;
    ReadAheadSource* readAhead;
    PushedInput* pushed;
    bool decodeReported = false;  // DECODE of the unit being tried has been reported
    bool speculate = false;
    bool patient = false;        // the test seam patientSpeculation
    uint64_t regionBytes = 0;    // the stretch each region looks at
    uint64_t nextRegionBit = 0;  // where the next region begins
    std::deque<std::unique_ptr<Job>> regions;
    // Tar archive: what false starts may write, shared by the regions (it
    // outlives the pool, whose workers use it).
    std::unique_ptr<FalseStartAllowance> allowance;
    SpeculationCounts counts;
    size_t window = 2;
    size_t regionWindow = 2;
    uint32_t crcSoFar = 0;
    uint64_t handedOut = 0;  // bytes of the units decoded or taken so far
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<std::unique_ptr<InverseSlot>> ownInverses;
    std::vector<InverseTransform*> inverses;  // one per slot of the pool's cap, owned
    InverseLender* lender = nullptr;          // instead of them: borrowed, on the caller's thread alone
    std::deque<std::unique_ptr<Job>> inFlight;
    Job* open = nullptr;  // the last of inFlight: a batch being filled, not yet submitted
    SpareJobs<Job> spare;
    std::unique_ptr<WorkerPool<Job>> pool;
    // The pool (or the borrowed one), for the workers' in-block tasks:
    // unlike `pool`, it stays set while the pool's destructor waits for the
    // workers.
    HelperRunner* helpers = nullptr;
    unsigned ownWorkers = 0;  // the threads `pool` started (set before any job runs)
};

}  // namespace vesk
