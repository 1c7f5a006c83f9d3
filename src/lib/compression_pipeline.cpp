// compression_pipeline.cpp - the window of blocks in flight, the workers'
// transforms and the serial coding stage.
#include "lib/compression_pipeline.h"

#include <cstring>
#include <mutex>

#include "coder/flags.h"
#include "transform/large_table.h"
#include "transform/forward_transform.h"

namespace vesk {

struct CompressionPipeline::Worker : LargeObject {
    ForwardTransform sorter;
    LargeTable<uint8_t> work;  // forward transform buffer, left uninitialised
    std::unique_ptr<RawBlockCoder> coder;
    std::unique_ptr<BlockEncoder> recorder;  // range coder: records blocks onto tapes
};

CompressionPipeline::CompressionPipeline(unsigned workerCount, uint32_t flags, uint32_t blockSize,
                                         const ProgressReporter& progress, FrameEncoder* frame)
    : progress(progress), frame(frame) {
    // Jobs are handed in only after every worker's state exists.
    pool.reset(new WorkerPool<Job>(workerCount, [this](Job& job, unsigned w) { transform(job, w); }));
    helpers = pool.get();
    const unsigned started = pool->workers();
    window = 2 * static_cast<size_t>(started) + 1;
    codedOnWorkers = !(flags & FLAG_RANGE_CODER) && started != 0;
    // With one worker, the serial stage's share of the work is the smaller
    // already: it keeps its runs and walks.
    runsOnWorkers = (flags & FLAG_RANGE_CODER) && (flags & FLAG_RLE) && started >= 2;
    tapedOnWorkers = (flags & FLAG_RANGE_CODER) && started >= 2;
    // In range-coder modes a batch's entries hold their tapes (a few bytes
    // per byte of block) until the serial stage codes them: smaller batches
    // keep that memory down.
    batchBytes = tapedOnWorkers ? BATCH_BYTES / 4 : BATCH_BYTES;
    for (unsigned w = 0; w < (started == 0 ? 1 : started); ++w) {
        // Default-initialised: the sorter's 2 MiB of tables are written before
        // they are read, and clearing them here cost more than coding a small
        // stream (a file of many small segments sets up one pipeline each).
        workers.emplace_back(new Worker);
        workers.back()->work.reserve(forwardWorkSize(blockSize));
        if (codedOnWorkers) workers.back()->coder.reset(new RawBlockCoder(flags));
        if (tapedOnWorkers) workers.back()->recorder.reset(new BlockEncoder(flags, nullptr, nullptr));
    }
}

unsigned CompressionPipeline::workersFor(unsigned usable, uint32_t flags) {
    if (usable <= 1) return 0;
    return (flags & FLAG_RANGE_CODER) ? usable - 1 : usable;
}

CompressionPipeline::~CompressionPipeline() { pool.reset(); }

uint64_t CompressionPipeline::memoryPerThread(uint32_t blockSize) {
    // Transform buffer (6n + 18), the raw coder's tables and stream, and two
    // batches of the window (a block and a batch's slack each) with their
    // coded bits.
    return forwardWorkSize(blockSize) + 2 * (2ull * blockSize + BATCH_BYTES) + (6u << 20);
}

// Blocks from this size on are coded in pieces when workers are idle.
constexpr uint32_t CODED_IN_PIECES = 1u << 18;

// The coder's parts of a block, spread over the runner's threads.
static PieceRunner piecesOn(TaskRunner* runner) {
    return PieceRunner{concurrencyOf(runner), [runner](size_t count, const std::function<void(size_t)>& body) {
                           runEach(runner, count, body);
                       },
                       nullptr};
}

void CompressionPipeline::transform(Job& job, unsigned w) {
    Worker& worker = *workers[w];
    uint8_t* work = worker.work.data();
    for (Entry& entry : job.entries) {
        uint8_t* block = job.bytes() + entry.offset;
        if (entry.record) {
            if (codedOnWorkers) worker.coder->appendRecord(block);
            if (tapedOnWorkers) prepareCoding(worker, entry, block, TAR_BLOCK);
            continue;
        }
        const uint32_t length = entry.unit.length;
        if (block != work) std::memcpy(work, block, length);
        // Workers left idle (the last blocks of a stream, or fewer blocks
        // than workers) help with this one; the bytes are the same. The
        // threaded transform reads the text from a block alone in its job
        // (with 8 zero bytes after it) instead of copying it once more.
        TaskRunner* runner = helpers->idleWorkers() > 0 ? helpers : nullptr;
        const bool alone = job.inPlace == nullptr && job.entries.size() == 1;
        const uint8_t* text = nullptr;
        if (runner != nullptr && alone && length >= worker.sorter.parallelMinimum() &&
            job.data.size() >= entry.offset + length + 8) {
            std::memset(block + length, 0, 8);
            text = block;
        }
        // A block alone in its job, coded here, is done with its bytes once
        // they are copied: the buffer can take the next block read while
        // this one is sorted.
        if (codedOnWorkers && alone && text == nullptr) giveBack(&job.data);
        worker.sorter.forwardTransform(work, length, &entry.primaryIndex, runner, text);
        if (codedOnWorkers && runner != nullptr && length >= CODED_IN_PIECES) {
            // The workers that helped with the transform code parts of the
            // block too.
            const PieceRunner pieces = piecesOn(runner);
            worker.coder->appendData(work, length, entry.primaryIndex, &pieces);
        } else if (codedOnWorkers)
            worker.coder->appendData(work, length, entry.primaryIndex);
        else if (block != work)
            std::memcpy(block, work, length);
        if (tapedOnWorkers) prepareCoding(worker, entry, block, length);
    }
    if (codedOnWorkers) {
        worker.coder->take(&job.coded);
        if (job.inPlace == nullptr && !job.data.empty()) giveBack(&job.data);
    }
}

// Shortens the block's runs; a small block (a large one is spread over idle
// workers when it is coded) is recorded onto a tape too.
void CompressionPipeline::prepareCoding(Worker& worker, Entry& entry, uint8_t* block, uint32_t length) {
    entry.runsPrepared = runsOnWorkers;
    entry.runs.offset = 0;
    entry.runs.length = length;
    if (runsOnWorkers) BlockEncoder::prepareRuns(block, length, &entry.runs);
    entry.taped = length < CODED_IN_PIECES;
    if (entry.taped) worker.recorder->recordBlock(block + entry.runs.offset, entry.runs.length, &entry.tape);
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
        uint8_t* block = job->bytes() + entry.offset;
        const PreparedRuns* runs = entry.runsPrepared ? &entry.runs : nullptr;
        if (entry.record) {
            if (entry.taped)
                frame->encodeTapedRecord(entry.tape, runs);
            else if (!codedOnWorkers)
                frame->encodeRecord(block);
            continue;
        }
        reportBlock(entry);
        if (codedOnWorkers) continue;
        if (entry.taped) {
            frame->encodeTapedData(entry.primaryIndex, entry.tape, runs);
            continue;
        }
        // Range coder: workers left idle walk parts of a large block apart
        // for the coder here (raw-mode blocks were coded on the workers).
        const uint32_t length = entry.unit.length;
        if (pool->workers() != 0 && length >= CODED_IN_PIECES) {
            PieceRunner pieces = piecesOn(helpers);
            WorkerPool<Job>* workerPool = helpers;
            pieces.helpersFree = [workerPool] { return workerPool->idleWorkers() > 0; };
            frame->encodeData(block, length, entry.primaryIndex, &pieces, runs);
        } else {
            frame->encodeData(block, length, entry.primaryIndex, nullptr, runs);
        }
    }
    if (codedOnWorkers) frame->appendCoded(job->coded);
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
        open->inPlace = workers[0]->work.data();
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
    Job* job = openBatch(length);
    *room = job->bytes() + job->used;
    return Status::Ok;
}

Status CompressionPipeline::submitBlock(const FrameUnit& unit, const std::string* member) {
    Entry entry;
    entry.unit = unit;
    entry.tarMember = member != nullptr;
    if (member != nullptr) entry.member = *member;
    entry.offset = open->used;
    open->entries.push_back(std::move(entry));
    open->used += unit.length;
    if (open->used >= batchBytes / 2) closeBatch();
    return Status::Ok;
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
    job->entries.push_back(entry);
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
