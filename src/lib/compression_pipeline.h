// compression_pipeline.h - compression on any number of threads, with the
// bytes of a one-thread run; a one-thread run is this pipeline with no worker
// thread, its jobs done inline on the caller's thread.
//
// The caller's thread reads the input into blocks and is the one serial
// stage: it hands the blocks, in order, to the frame encoder. Workers, each
// with a transform object, buffers and a BlockPreparer of their own, run the
// forward transforms of the blocks in flight and prepare each block for the
// frame encoder (prepared_block.h): whatever part of its coding the stream's
// flags let be done apart from the stream (in raw modes all of it; with the
// range coder its runs and, for a small block, a tape of its decisions) is
// done there. The pipeline never codes a block itself; the pool's idle
// threads may take parts of a large block's coding, on the worker or in the
// serial stage.
//
// Small blocks (the members of a tar archive of small files, or small block
// sizes) travel in batches of up to BATCH_BYTES (a quarter of it when
// prepared blocks hold tapes),
// header records among them,
// so that a hand-over between threads carries enough work to pay for itself.
// With no worker thread, a block that travels alone is gathered straight into
// the transform's buffer, so that a one-thread stream holds no copy of it.
//
// Progress is reported by the serial stage, on the caller's thread: a block's
// TRANSFORM and ENCODE together, in block order, when it is about to be coded
// into the stream (its block sort has run by then).
//
// Ownership: the window (batches in flight, in input order) and the free
// list belong to the caller's thread; a batch in flight belongs to the worker
// pool between submit and done (worker_pool.h). When workers code, a worker
// gives a batch's buffer back as soon as it has read the blocks in it, to a
// list guarded by its own mutex, from which the caller's thread takes the
// buffers of new batches: blocks waiting to be read need no buffers of their
// own while the blocks before them are sorted. At most `window` batches are
// in flight, so memory is bounded by the block size, whatever the input's
// size. A batch's prepared blocks belong to its entries: written by the
// batch's worker, read by the caller's thread once the pool has handed it
// back. Nothing reaches the frame encoder but from the caller's calls.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/compression_workspace.h"
#include "lib/progress.h"
#include "lib/worker_pool.h"
#include "format/frame_encoder.h"
#include "format/frame_walk.h"
#include "format/prepared_block.h"
#include "format/status.h"

namespace vesk {

class CompressionPipeline {
public:
    // Up to `workers` threads of transform (0: none, all on the caller's
    // thread; fewer when threads cannot be started); the frame encoder is not
    // owned and has been started. borrowed: used only when no worker thread
    // started (the stream then takes its transform and buffer from the
    // workspace).
    CompressionPipeline(unsigned workers, uint32_t flags, uint32_t blockSize,
                        const ProgressReporter& progress, FrameEncoder* frame,
                        const BorrowedCompression& borrowed = BorrowedCompression());
    ~CompressionPipeline();  // stops the workers; blocks in flight are dropped
    CompressionPipeline(const CompressionPipeline&) = delete;
    CompressionPipeline& operator=(const CompressionPipeline&) = delete;

    static constexpr uint32_t BATCH_BYTES = 1u << 20;
    // Room after each data block in a batch, zeroed for the threaded
    // transform, which reads the block from there.
    static constexpr size_t TEXT_ROOM = 8;

    // The worker threads for a stream that may use `usable` threads: none
    // for one; in range-coder modes one fewer, since the caller's thread
    // codes all the time.
    static unsigned workersFor(unsigned usable, uint32_t flags);

    // Room for the next data block of `length` bytes, to be filled by the
    // caller and handed in with submitBlock. May first code finished blocks,
    // or wait for the oldest when the window is full.
    Status prepareBlock(uint32_t length, uint8_t** room);
    // The block prepared last, now filled. `member`: the member's name in a
    // tar archive, else null.
    Status submitBlock(const FrameUnit& unit, const std::string* member);
    // A whole data block that the caller keeps at `held`, unchanged, until
    // finish(): its worker reads it from there (the batch still gives it
    // room, for the transformed block when the serial stage codes it).
    // zeroedAfter: the 8 bytes after it are zero too, and stay so.
    Status submitHeld(const FrameUnit& unit, const std::string* member, const uint8_t* held,
                      bool zeroedAfter = false);
    // A tar header record, coded in its turn without transform.
    Status submitRecord(const uint8_t* record);
    // Codes every block still in flight.
    Status finish();

    // The memory one worker and its share of the window take for blocks of
    // this size, for choosing how many threads fit.
    static uint64_t memoryPerThread(uint32_t blockSize);

private:
    // One block or record of a batch, at `offset` in the batch's data (a
    // data block with TEXT_ROOM bytes after it).
    struct Entry {
        bool record = false;
        FrameUnit unit;
        bool tarMember = false;
        std::string member;
        size_t offset = 0;
        const uint8_t* held = nullptr;  // the block's bytes, kept by the caller (else in the batch)
        bool heldZeroedAfter = false;   // and 8 zero bytes after them
        PreparedBlock prepared;         // by the batch's worker
    };
    struct Job : PoolJob {
        std::vector<Entry> entries;
        size_t used = 0;             // entries' bytes
        UnclearedBuffer data;        // the blocks; transformed once done (range modes)
        uint8_t* inPlace = nullptr;  // instead of data: the one worker's transform buffer
        uint8_t* bytes() { return inPlace != nullptr ? inPlace : data.data(); }
    };
    struct Worker;

    void transform(Job& job, unsigned worker);
    void giveBack(UnclearedBuffer* buffer);
    // Swaps a given-back buffer of at least `size` bytes into *buffer, if any.
    void takeReturned(UnclearedBuffer* buffer, size_t size);
    void reportBlock(const Entry& entry);
    Status codeOldest(bool wait);
    Status codeFinished();
    Status submitEntry(const FrameUnit& unit, const std::string* member, const uint8_t* held,
                       bool zeroedAfter);
    Job* openBatch(size_t room);
    void closeBatch();

    // Workers code their blocks whole (raw modes with worker threads): a
    // block's bytes are done with once it is prepared.
    bool codedOnWorkers = false;
    BlockHelpers serialHelpers;  // the pool's threads, for the blocks coded in order
    ProgressReporter progress;
    FrameEncoder* frame;
    size_t window;
    uint32_t batchBytes = BATCH_BYTES;  // a batch's room; a quarter of it with tapes held
    std::vector<std::unique_ptr<Worker>> workers;
    std::deque<std::unique_ptr<Job>> inFlight;
    SpareJobs<Job> spare;
    static constexpr size_t KEPT_BUFFERS = 2;  // given back and not yet taken, at most
    std::mutex returnedLock;
    std::vector<UnclearedBuffer> returned;  // batch buffers given back (see Ownership)
    Job* open = nullptr;                    // the last batch of inFlight, being filled, not yet submitted
    std::unique_ptr<WorkerPool<Job>> pool;  // last: stopped first
    // The pool, for the workers' in-block tasks: unlike `pool`, it stays
    // set while the pool's destructor waits for the workers.
    WorkerPool<Job>* helpers = nullptr;
};

}  // namespace vesk
