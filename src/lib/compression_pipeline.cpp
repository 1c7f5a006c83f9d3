// compression_pipeline.cpp - the window of blocks in flight, the workers'
// transforms and the serial coding stage.
#include "lib/compression_pipeline.h"

#include <cassert>
#include <cstring>
#include <mutex>

#include "lib/input_copies.h"

#include "format/tar_record.h"
#include "transform/large_table.h"
#include "transform/forward_transform.h"

namespace vesk {

struct CompressionPipeline::Worker : LargeObject {
    std::unique_ptr<CompressionWorkspace> own;  // unless borrowed
    CompressionWorkspace* space = nullptr;      // own, or the lender's
    std::unique_ptr<BlockPreparer> preparer;
};

// The runner's threads, for the parts of one block's coding.
static BlockHelpers helpersOf(TaskRunner* runner) {
    BlockHelpers helpers;
    if (runner == nullptr) return helpers;
    helpers.concurrency = concurrencyOf(runner);
    helpers.run = [runner](size_t count, const std::function<void(size_t)>& body) {
        runEach(runner, count, body);
    };
    return helpers;
}

CompressionPipeline::CompressionPipeline(unsigned workerCount, uint32_t flags, uint32_t blockSize,
                                         const ProgressReporter& progress, FrameEncoder* frame,
                                         const BorrowedCompression& borrowed)
    : progress(progress), frame(frame) {
    // Jobs are handed in only after every worker's state exists.
    pool.reset(new WorkerPool<Job>(workerCount, [this](Job& job, unsigned w) { transform(job, w); }));
    helpers = pool.get();
    const unsigned started = pool->workers();
    const bool lent = started == 0;
    window = 2 * static_cast<size_t>(started) + 1;
    const unsigned count = started == 0 ? 1 : started;
    for (unsigned w = 0; w < count; ++w) {
        // Default-initialised: the sorter's 2 MiB of tables are written before
        // they are read, and clearing them here cost more than coding a small
        // stream (a file of many small segments sets up one pipeline each).
        workers.emplace_back(new Worker);
        Worker& worker = *workers.back();
        if (lent && borrowed.workspace != nullptr) {
            worker.space = borrowed.workspace;
        } else {
            worker.own.reset(new CompressionWorkspace);
            worker.space = worker.own.get();
        }
        worker.space->work.reserve(forwardWorkSize(blockSize));
        worker.preparer.reset(new BlockPreparer(flags, started));
    }
    const BlockPreparer& preparer = *workers[0]->preparer;
    codedOnWorkers = preparer.codesWhole();
    // Tapes are held by a batch's entries (a few bytes per byte of block)
    // until the serial stage codes them: smaller batches keep that memory
    // down.
    batchBytes = preparer.holdsTapes() ? BATCH_BYTES / 4 : BATCH_BYTES;
    if (started != 0) {
        WorkerPool<Job>* workerPool = helpers;
        serialHelpers = helpersOf(workerPool);
        serialHelpers.free = [workerPool] { return workerPool->idleWorkers() > 0; };
    }
}
unsigned CompressionPipeline::workersFor(unsigned usable, uint32_t flags) {
    if (usable <= 1) return 0;
    return codedInStreamOrder(flags) ? usable - 1 : usable;
}

CompressionPipeline::~CompressionPipeline() { pool.reset(); }

uint64_t CompressionPipeline::memoryPerThread(uint32_t blockSize) {
    // Transform buffer (6n + 18), the raw coder's tables and stream, and two
    // batches of the window (a block and a batch's slack each) with their
    // coded bits.
    return forwardWorkSize(blockSize) + 2 * (2ull * blockSize + BATCH_BYTES) + (6u << 20);
}

void CompressionPipeline::transform(Job& job, unsigned w) {
    Worker& worker = *workers[w];
    BlockPreparer& preparer = *worker.preparer;
    ForwardTransform& sorter = worker.space->sorter;
    uint8_t* work = worker.space->work.data();
    for (Entry& entry : job.entries) {
        uint8_t* block = job.bytes() + entry.offset;
        if (entry.record) {
            preparer.prepareRecord(block, &entry.prepared);
            continue;
        }
        const uint32_t length = entry.unit.length;
        const uint8_t* from = entry.held != nullptr ? entry.held : block;
        // A held block may already be in the transform's buffer (a segment
        // gathered into its workspace): then it is sorted where it is.
        if (from != work) {
            std::memcpy(work, from, length);
            countInputCopy(length);
        }
        // Workers left idle (the last blocks of a stream, or fewer blocks
        // than workers) help with this one; the bytes are the same. The
        // threaded transform reads the text from the block's bytes in its
        // batch (with the 8 bytes of room after them zeroed), alone there
        // or not, instead of copying it once more; a held block it copies.
        TaskRunner* runner = helpers->idleWorkers() > 0 ? helpers : nullptr;
        const bool alone = job.inPlace == nullptr && job.entries.size() == 1;
        const bool threaded = runner != nullptr && length >= sorter.parallelMinimum();
        const uint8_t* text = nullptr;
        if (threaded && entry.held == nullptr && job.inPlace == nullptr) {
            assert(job.data.size() >= entry.offset + length + TEXT_ROOM);
            std::memset(block + length, 0, TEXT_ROOM);
            text = block;
        } else if (threaded && entry.held != nullptr && entry.held != work && entry.heldZeroedAfter) {
            text = entry.held;
        }
        if (threaded && text == nullptr) countTransformCopy(length);
        // A block alone in its job, coded here, is done with its bytes once
        // they are copied: the buffer can take the next block read while
        // this one is sorted.
        if (codedOnWorkers && alone && text == nullptr && !job.data.empty()) giveBack(&job.data);
        uint32_t primaryIndex = 0;
        sorter.forwardTransform(work, length, &primaryIndex, runner, text);
        // Coded whole here, from the transform's buffer, or kept in the job
        // for the serial stage. The workers that helped with the transform
        // code parts of the block too.
        const BlockHelpers blockHelpers = helpersOf(runner);
        if (codedOnWorkers) {
            preparer.prepareData(work, length, primaryIndex, blockHelpers, &entry.prepared);
            continue;
        }
        if (block != work) std::memcpy(block, work, length);
        preparer.prepareData(block, length, primaryIndex, blockHelpers, &entry.prepared);
    }
    if (codedOnWorkers && job.inPlace == nullptr && !job.data.empty()) giveBack(&job.data);
}

void CompressionPipeline::giveBack(UnclearedBuffer* buffer) {
    UnclearedBuffer taken;
    taken.swap(*buffer);
    // A few are kept for the batches still to be read; the rest are freed
    // here, outside the lock (at the end of a stream nothing takes them).
    std::lock_guard<std::mutex> guard(returnedLock);
    if (returned.size() < KEPT_BUFFERS) returned.push_back(std::move(taken));
}

void CompressionPipeline::takeReturned(UnclearedBuffer* buffer, size_t size) {
    std::lock_guard<std::mutex> guard(returnedLock);
    for (size_t i = returned.size(); i-- > 0;) {
        if (returned[i].size() < size) continue;
        buffer->swap(returned[i]);
        returned.erase(returned.begin() + static_cast<ptrdiff_t>(i));
        return;
    }
}

// Codes the oldest batch in flight if it is done (or, with wait, once it is).
Status CompressionPipeline::codeOldest(bool wait) {
    Job* job = inFlight.front().get();
    if (job == open) return Status::Ok;
    if (!pool->ready(job, wait)) return Status::Ok;
    if (failed(job->status)) return job->status;
    for (Entry& entry : job->entries) {
        if (!entry.record) reportBlock(entry);
        frame->put(entry.prepared, serialHelpers);
    }
    if (frame->failed()) return Status::WriteFailed;
    spare.give(std::move(inFlight.front()));
    inFlight.pop_front();
    return Status::Ok;
}

void CompressionPipeline::reportBlock(const Entry& entry) {
    const std::string* member = entry.tarMember ? &entry.member : nullptr;
    progress.report(VESK_STAGE_TRANSFORM, entry.unit, member);
    progress.report(VESK_STAGE_ENCODE, entry.unit, member);
}

// Codes what is finished, then makes room in the window.
Status CompressionPipeline::codeFinished() {
    while (!inFlight.empty() && inFlight.front().get() != open) {
        bool wait = inFlight.size() >= window;
        size_t before = inFlight.size();
        Status status = codeOldest(wait);
        if (failed(status)) return status;
        if (inFlight.size() == before) break;  // the oldest is still being transformed
    }
    return Status::Ok;
}

// The batch being filled, with room for `room` more bytes.
CompressionPipeline::Job* CompressionPipeline::openBatch(size_t room) {
    if (open != nullptr && open->used + room > batchBytes && !open->entries.empty()) closeBatch();
    if (open == nullptr) {
        Job* job = spare.take();
        job->entries.clear();
        job->used = 0;
        job->inPlace = nullptr;
        inFlight.emplace_back(job);
        open = job;
    }
    // Alone and without a worker thread: in the transform's own buffer.
    if (pool->workers() == 0 && open->entries.empty() && room >= BATCH_BYTES / 2) {
        open->inPlace = workers[0]->space->work.data();
        return open;
    }
    // The buffer only grows, and by whole batches, so that it is seldom
    // cleared again; a new batch first takes a buffer given back.
    if (open->entries.empty() && open->data.size() < room) takeReturned(&open->data, room);
    if (open->data.size() < open->used + room) open->data.resize(open->used + room + batchBytes);
    return open;
}

void CompressionPipeline::closeBatch() {
    pool->submit(open);
    open = nullptr;
}

Status CompressionPipeline::prepareBlock(uint32_t length, uint8_t** room) {
    Status status = codeFinished();
    if (failed(status)) return status;
    Job* job = openBatch(static_cast<size_t>(length) + TEXT_ROOM);
    *room = job->bytes() + job->used;
    return Status::Ok;
}

Status CompressionPipeline::submitBlock(const FrameUnit& unit, const std::string* member) {
    return submitEntry(unit, member, nullptr, false);
}

Status CompressionPipeline::submitEntry(const FrameUnit& unit, const std::string* member, const uint8_t* held,
                                        bool zeroedAfter) {
    Entry entry;
    entry.held = held;
    entry.heldZeroedAfter = zeroedAfter;
    entry.unit = unit;
    entry.tarMember = member != nullptr;
    if (member != nullptr) entry.member = *member;
    entry.offset = open->used;
    open->entries.push_back(std::move(entry));
    open->used += static_cast<size_t>(unit.length) + TEXT_ROOM;
    if (open->used >= batchBytes / 2) closeBatch();
    return Status::Ok;
}

Status CompressionPipeline::submitHeld(const FrameUnit& unit, const std::string* member, const uint8_t* held,
                                       bool zeroedAfter) {
    uint8_t* room = nullptr;
    Status status = prepareBlock(unit.length, &room);
    if (failed(status)) return status;
    return submitEntry(unit, member, held, zeroedAfter);
}

Status CompressionPipeline::submitRecord(const uint8_t* record) {
    Status status = codeFinished();
    if (failed(status)) return status;
    Job* job = openBatch(TAR_BLOCK);
    std::memcpy(job->data.data() + job->used, record, TAR_BLOCK);
    Entry entry;
    entry.record = true;
    entry.unit.record = true;
    entry.unit.length = TAR_BLOCK;
    entry.offset = job->used;
    job->entries.push_back(std::move(entry));
    job->used += TAR_BLOCK;
    return Status::Ok;
}

Status CompressionPipeline::finish() {
    if (open != nullptr) closeBatch();
    while (!inFlight.empty()) {
        Status status = codeOldest(true);
        if (failed(status)) return status;
    }
    return Status::Ok;
}

}  // namespace vesk
