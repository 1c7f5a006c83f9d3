// compression_pipeline.h - compression on several threads, with the bytes of
// a one-thread run.
//
// The caller's thread reads the input into blocks and is the one serial
// stage: it codes the blocks in order and writes them. Workers, each with a
// transform object and buffers of its own, run the forward transforms of the
// blocks in flight. In raw modes nothing carries from block to block but the
// bit position, so workers also code each block into bits of its own, which
// the serial stage appends at the running bit position; in range-coder modes
// the adaptive models and the coder's state run through the whole stream, so
// the serial stage codes each transformed block itself.
//
// Small blocks (the members of a tar archive of small files, or small block
// sizes) travel in batches of up to BATCH_BYTES, header records among them,
// so that a hand-over between threads carries enough work to pay for itself.
//
// Ownership: the window (batches in flight, in input order) and the free
// list belong to the caller's thread; a batch in flight belongs to the worker
// pool between submit and done (worker_pool.h). At most `window` batches are
// in flight, so memory is bounded by the block size, whatever the input's
// size.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "lib/progress.h"
#include "lib/worker_pool.h"
#include "format/frame_encoder.h"
#include "format/frame_walk.h"
#include "format/status.h"

namespace vesk {


class CompressionPipeline {
public:
    // workers >= 1 threads of transform; the frame encoder is not owned and
    // has been started.
    CompressionPipeline(unsigned workers, uint32_t flags, uint32_t blockSize,
                        const ProgressReporter& progress, FrameEncoder* frame);
    ~CompressionPipeline();  // stops the workers; blocks in flight are dropped
    CompressionPipeline(const CompressionPipeline&) = delete;
    CompressionPipeline& operator=(const CompressionPipeline&) = delete;

    static constexpr uint32_t BATCH_BYTES = 1u << 20;

    // Room for the next data block of `length` bytes, to be filled by the
    // caller and handed in with submitBlock. May first code finished blocks,
    // or wait for the oldest when the window is full.
    Status prepareBlock(uint32_t length, uint8_t** room);
    // The block prepared last, now filled. `member`: the member's name in a
    // tar archive, else null.
    Status submitBlock(const FrameUnit& unit, const std::string* member);
    // A tar header record, coded in its turn without transform.
    Status submitRecord(const uint8_t* record);
    // Codes every block still in flight.
    Status finish();

    // The memory one worker and its share of the window take for blocks of
    // this size, for choosing how many threads fit.
    static uint64_t memoryPerThread(uint32_t blockSize);

private:
    // One block or record of a batch, at `offset` in the batch's data.
    struct Entry {
        bool record = false;
        FrameUnit unit;
        bool tarMember = false;
        std::string member;
        size_t offset = 0;
        uint32_t primaryIndex = 0;
    };
    struct Job : PoolJob {
        std::vector<Entry> entries;
        size_t used = 0;            // entries' bytes
        ByteBuffer data;  // the blocks; transformed once done (range modes)
        CodedBits coded;            // raw modes: the batch's blocks coded one after another
    };
    struct Worker;

    void transform(Job& job, unsigned worker);
    Status codeOldest(bool wait);
    Status codeFinished();
    Job* openBatch(size_t room);
    void closeBatch();

    bool rawMode;
    ProgressReporter progress;
    FrameEncoder* frame;
    size_t window;
    std::vector<std::unique_ptr<Worker>> workers;
    std::deque<std::unique_ptr<Job>> inFlight;
    SpareJobs<Job> spare;
    Job* open = nullptr;  // the last batch of inFlight, being filled, not yet submitted
    std::unique_ptr<WorkerPool<Job>> pool;  // last: stopped first
    // The pool, for the workers' in-block tasks: unlike `pool`, it stays
    // set while the pool's destructor waits for the workers.
    WorkerPool<Job>* helpers = nullptr;
};

}  // namespace vesk
