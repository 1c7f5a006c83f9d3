// decompression_pipeline.h - decompression on several threads, giving what a
// one-thread run gives, in the same order.
//
// The caller's thread is the serial stage: it decodes the coded blocks in
// order (where a block ends is known only once it is decoded, and in
// range-coder modes the models carry through the whole stream), hands each
// decoded block to a worker for its inverse transform, and writes the
// restored blocks in order. Workers each own an inverse transform object.
//
// In raw modes of the plain kind, workers also look ahead of the serial
// stage for where blocks start and decode blocks from there
// (lookahead_decoder.h); the serial stage takes such a block, instead of
// decoding it, only when it starts exactly where the accepted block before it
// ended. The file is read through a read-ahead source that keeps the bytes
// of the stretches being looked at.
//
// Ownership: the window of blocks in flight, the regions being looked at and
// the free list belong to the caller's thread; a block or region belongs to
// the worker pool between submit and done (worker_pool.h). At most `window`
// blocks and `regionWindow` regions are in flight.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "lib/progress.h"
#include "lib/read_ahead_source.h"
#include "lib/lookahead_decoder.h"
#include "lib/worker_pool.h"
#include "format/frame_decoder.h"
#include "format/status.h"
#include "io/byte_channel.h"

namespace vesk {

class DecompressionPipeline {
public:
    // The frame decoder has been started; neither it nor the sink is owned.
    // readAhead: the source the frame decoder reads, when it is one (it then
    // makes speculative decoding possible), else null.
    DecompressionPipeline(unsigned workers, const ProgressReporter& progress, FrameDecoder* frame,
                          ByteSink* sink, ReadAheadSource* readAhead);
    ~DecompressionPipeline();
    DecompressionPipeline(const DecompressionPipeline&) = delete;
    DecompressionPipeline& operator=(const DecompressionPipeline&) = delete;

    // Decodes, inverts and writes every block; *crc receives the CRC-32C of
    // all bytes written.
    Status run(uint32_t* crc);

    static uint64_t memoryPerThread(uint32_t blockSize);
    // Whether workers will decode ahead of the serial stage: raw modes of
    // the plain kind, more than two blocks, read through a read-ahead source.
    static bool decodesAhead(const FrameDecoder& frame, const ReadAheadSource* readAhead);

    // What the speculation did: positions that fit the look of a block
    // start, of which decoding failed, and blocks decoded and taken.
    struct SpeculationCounts {
        uint64_t candidates = 0;
        uint64_t falseCandidates = 0;
        uint64_t decoded = 0;
        uint64_t taken = 0;
        uint64_t falseBits = 0;  // coded bits read by the failed decodings
    };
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
        bool restored = false;  // nothing for a worker to do (taken from speculation)
        std::vector<Entry> entries;
        size_t used = 0;
        ByteBuffer data;
        std::unique_ptr<SpeculationRegion> region;  // a speculation job
    };
    static constexpr uint32_t BATCH_BYTES = 1u << 20;
    struct Worker;

    void work(Job& job, unsigned worker);
    Status writeOldest(bool wait);
    Status writeFinished();
    Status failAfterWriting(Status failure, bool alone);
    Job* freeJob();
    void closeBatch();
    // Speculation: keeps regions ahead of `bit`, and finds a block that
    // starts exactly there.
    void lookAhead(uint64_t bit);
    SpeculatedBlock* speculated(uint64_t bit);

    ProgressReporter progress;
    FrameDecoder* frame;
    ByteSink* sink;
    ReadAheadSource* readAhead;
    bool speculate = false;
    uint64_t regionBytes = 0;     // the stretch each region looks at
    uint64_t nextRegionBit = 0;   // where the next region begins
    std::deque<std::unique_ptr<Job>> regions;
    SpeculationCounts counts;
    size_t window;
    size_t regionWindow;
    uint32_t crc = 0;
    std::vector<std::unique_ptr<Worker>> workers;
    std::deque<std::unique_ptr<Job>> inFlight;
    Job* open = nullptr;  // the last of inFlight: a batch being filled, not yet submitted
    SpareJobs<Job> spare;
    std::unique_ptr<WorkerPool<Job>> pool;
    // The pool, for the workers' in-block tasks: unlike `pool`, it stays
    // set while the pool's destructor waits for the workers.
    WorkerPool<Job>* helpers = nullptr;
};

}  // namespace vesk
