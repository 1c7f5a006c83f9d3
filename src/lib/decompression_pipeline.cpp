// decompression_pipeline.cpp - serial decoding, speculative decoding ahead of
// it, inverse transforms on the workers, ordered writing.
#include "lib/decompression_pipeline.h"

#include <algorithm>

#include "coder/flags.h"
#include "io/crc32c.h"
#include "lib/inverse_lender.h"
#include "transform/inverse_transform.h"

namespace vesk {

struct DecompressionPipeline::Worker : LargeObject {
    std::unique_ptr<SpeculativeDecoder> speculative;
};

struct DecompressionPipeline::InverseSlot : LargeObject {
    InverseTransform inverse;
};

bool DecompressionPipeline::decodesAhead(const FrameDecoder& frame, const ReadAheadSource* readAhead) {
    const ContainerHeader& header = frame.header();
    if (readAhead == nullptr || (header.flags & FLAG_RANGE_CODER)) return false;
    // A tar archive of a few members is worth it too: its units are small.
    if (header.archiveKind != ARCHIVE_PLAIN) return header.uncompressedLength >= 16 * TAR_BLOCK;
    return blockCount(header.uncompressedLength, frame.blockSize()) > 2;
}

unsigned DecompressionPipeline::workersFor(unsigned usable, bool decodingAhead) {
    if (usable <= 1) return 0;
    return decodingAhead ? usable : usable - 1;
}

DecompressionPipeline::DecompressionPipeline(unsigned workerCount, const ProgressReporter& progress,
                                             FrameDecoder* frame, ByteSink* sink, ReadAheadSource* readAhead,
                                             PushedInput* pushed, const BorrowedDecoding& borrowed)
    : progress(progress), frame(frame), sink(sink), readAhead(readAhead), pushed(pushed) {
    // Jobs are handed in only after every worker's state exists.
    pool.reset(new WorkerPool<Job>(workerCount, [this](Job& job, unsigned w) { work(job, w); }));
    const unsigned started = pool->workers();
    ownWorkers = started;
    helpers = started == 0 && borrowed.helpers != nullptr ? borrowed.helpers : pool.get();
    window = 2 * static_cast<size_t>(started) + 2;
    regionWindow = started + 2;
    const ContainerHeader& header = frame->header();
    const uint32_t blockSize = frame->blockSize();
    const uint32_t blocks = blockCount(header.uncompressedLength, blockSize);
    // Decoding ahead needs threads of its own beside the serial stage.
    speculate = started != 0 && decodesAhead(*frame, readAhead);
    patient = patientSpeculation;
    if (readAhead != nullptr && !speculate) readAhead->pin(UINT64_MAX);  // hold nothing
    // Regions read their stretches in place where these lie in one slab;
    // slabs take no more than the regions' copies would have (a block's
    // stretch and a MiB per worker, as memoryPerThread counts them).
    if (speculate) readAhead->readIntoSlabs(static_cast<size_t>(started) * (blockSize + (1u << 20)));
    const uint32_t lastLength = blocks == 0 ? 0 : header.uncompressedLength - (blocks - 1) * blockSize;
    // Inverse transforms hold 5n bytes of tables each while they run. Where
    // workers decode ahead, most of a block's time is its decoding, so a few
    // inverses at once keep up with every worker, idle workers help each
    // one, and fewer tables mean less fresh memory to touch (measured:
    // docs/benchmarks.md). Otherwise, and for a tar archive's blocks (small
    // ones, too small for helpers to share), one per worker.
    const bool tarKind = header.archiveKind != ARCHIVE_PLAIN;
    const unsigned slots = speculate && !tarKind ? std::max(2u, (started + 4) / 5) : std::max(1u, started);
    pool->limitJobs(slots);
    if (started == 0 && borrowed.inverses != nullptr) {
        lender = borrowed.inverses;
    } else {
        for (unsigned s = 0; s < slots; ++s) {
            ownInverses.emplace_back(new InverseSlot());
            inverses.push_back(&ownInverses.back()->inverse);
        }
    }
    for (unsigned w = 0; w < (started == 0 ? 1 : started); ++w) {
        workers.emplace_back(new Worker());
        if (speculate)
            workers.back()->speculative.reset(
                new SpeculativeDecoder(header.flags, blockSize, lastLength, tarKind));
    }
    if (speculate && tarKind)
        allowance.reset(new FalseStartAllowance(uint64_t(SpeculativeDecoder::FALSE_START_BUDGET) *
                                                std::max(blockSize, TAR_BLOCK)));
    // A first guess at a coded block's size, which the blocks decoded then
    // correct: the stream's share per block where its length is known (so
    // that the first regions spread over as many blocks as there are
    // workers), else small enough for text to start with a region per block.
    // A tar archive's blocks are its members' (how many, its records tell):
    // small ones to start with.
    regionBytes = tarKind ? 4096 : blockSize / 16 + 4096;
    const uint64_t bound = readAhead != nullptr ? readAhead->sizeBound() : UINT64_MAX;
    if (bound != UINT64_MAX && blocks != 0 && !tarKind)
        regionBytes = std::max<uint64_t>(4096, std::min<uint64_t>(bound / blocks, blockSize + blockSize / 8));
}

DecompressionPipeline::~DecompressionPipeline() {
    // Regions still being looked at stop at their next candidate.
    for (std::unique_ptr<Job>& job : regions) job->region->passTo(UINT64_MAX);
    pool.reset();
}

uint64_t DecompressionPipeline::memoryPerThread(uint32_t blockSize) {
    // The inverse's tables (about 5.2n from 256 KiB on), two blocks of the
    // window, and a region's bytes and blocks.
    return 6ull * blockSize + 2ull * blockSize + 5ull * blockSize + (3u << 20);
}

void DecompressionPipeline::work(Job& job, unsigned w) {
    Worker& worker = *workers[w];
    if (job.region) {
        worker.speculative->run(*job.region);
        return;
    }
    if (lender != nullptr) {
        // A shared transform, held only while this job's blocks are inverted.
        if (std::all_of(job.entries.begin(), job.entries.end(), [](const Entry& e) { return e.record; }))
            return;
        InverseLender::Loan loan(lender);
        invert(job, *loan);
        return;
    }
    invert(job, *inverses[job.slot]);
    // Pushed input on the caller's thread alone: the coded bytes of the next
    // block are held while the inverse's tables would lie idle, so they go
    // (the pushed run then takes no more memory than a pulled one, whose
    // stream buffer is small).
    if (pushed != nullptr && ownWorkers == 0) inverses[job.slot]->releaseTables();
}

void DecompressionPipeline::invert(Job& job, InverseTransform& inverse) {
    for (const Entry& entry : job.entries) {
        if (entry.record) continue;
        // Idle workers help with the block, as in compression.
        TaskRunner* runner = helpers->idleWorkers() > 0 ? helpers : nullptr;
        if (!inverse.inverseTransform(job.data.data() + entry.offset, entry.length, entry.primaryIndex,
                                      runner))
            job.status = Status::Damaged;
    }
}

DecompressionPipeline::Job* DecompressionPipeline::freeJob() {
    Job* job = spare.take();
    job->limited = true;
    job->region.reset();
    job->entries.clear();
    job->used = 0;
    return job;
}

Status DecompressionPipeline::writeOldest(bool wait) {
    Job* job = inFlight.front().get();
    if (job == open) return Status::Ok;
    if (!pool->ready(job, wait)) return Status::Ok;
    if (failed(job->status)) return job->status;
    crcSoFar = crc32cUpdate(crcSoFar, job->data.data(), job->used);
    if (!sink->writeBuffer(&job->data, job->used)) return Status::WriteFailed;
    spare.give(std::move(inFlight.front()));
    inFlight.pop_front();
    return Status::Ok;
}

// Writes what is restored, then makes room in the window.
Status DecompressionPipeline::writeFinished() {
    while (!inFlight.empty()) {
        size_t before = inFlight.size();
        Status status = writeOldest(inFlight.size() >= window);
        if (failed(status)) return status;
        if (inFlight.size() == before) break;
    }
    return Status::Ok;
}

void DecompressionPipeline::closeBatch() {
    if (open == nullptr) return;
    pool->submit(open);
    open = nullptr;
}

// ---- Batching ----------------------------------------------------------

// Where a unit goes: a batch for small ones, a job of its own for the rest,
// with room for it (FrameDecoder::roomFor).
DecompressionPipeline::Job* DecompressionPipeline::jobFor(const FrameUnit& unit, bool* small) {
    const uint32_t room = frame->roomFor(unit);
    *small = unit.length < BATCH_BYTES / 4;
    if (open != nullptr && (!*small || open->used + room > BATCH_BYTES)) closeBatch();
    Job* job = open;
    if (job == nullptr) {
        job = freeJob();
        inFlight.emplace_back(job);
        if (*small) open = job;
    }
    // A job's buffer only grows, so that it is seldom cleared again: for a
    // batch, by room for a whole batch more, but never for more than the
    // stream has left to restore (a stream of a few bytes takes a few bytes,
    // not a batch's megabyte).
    if (job->data.size() < job->used + room) {
        const uint64_t left = frame->header().uncompressedLength - handedOut;
        const size_t more = *small ? static_cast<size_t>(std::min<uint64_t>(BATCH_BYTES, left)) : 0;
        job->data.resize(job->used + room + more);
    }
    return job;
}

// A job that got no unit after all (its unit waits for input) goes back.
void DecompressionPipeline::dropEmpty(Job* job) {
    if (!job->entries.empty()) return;
    if (job == open) open = nullptr;
    spare.give(std::move(inFlight.back()));
    inFlight.pop_back();
}

// ---- Speculation -------------------------------------------------------

void DecompressionPipeline::lookAhead(uint64_t bit) {
    // Regions wholly behind the serial stage are of no more use; they are
    // let go once their worker is done with them (and, in a tar archive, has
    // no record left that its chain found after the stretch). A patient
    // serial stage waits for that worker, so that the window always moves on.
    const auto workerDone = [this, bit](Job* job) {
        if (!patient) return pool->isDone(job);
        job->region->passTo(bit);
        pool->waitDone(job);
        return true;
    };
    while (
        !regions.empty() && regions.front()->region->toBit <= bit && workerDone(regions.front().get()) &&
        (regions.front()->region->blocks.empty() || regions.front()->region->blocks.back().startBit < bit)) {
        counts.add(*regions.front()->region);
        regions.pop_front();
    }
    // Their workers skip what the serial stage has passed.
    for (std::unique_ptr<Job>& job : regions) job->region->passTo(bit);
    if (nextRegionBit < bit) nextRegionBit = bit;
    readAhead->pin(bit / 8);
    // Each region holds its stretch and room after it for the last block
    // that starts there: a few blocks of the size seen so far, at most the
    // largest coded block. A block that runs past the room is a false start,
    // left to the serial stage.
    const uint64_t blockBytes = frame->blockSize() + frame->blockSize() / 8 + (64u << 10);
    const uint64_t room = std::min(blockBytes, 3 * regionBytes + (64u << 10));
    const uint64_t stretch = regionBytes * (allowance ? SpeculativeDecoder::TAR_STRETCH_BLOCKS : 1);
    while (regions.size() < regionWindow) {
        const uint64_t firstByte = nextRegionBit / 8;
        const uint64_t lastByte =
            std::min(firstByte + stretch + room, readAhead->fill(firstByte + stretch + room));
        if (lastByte < firstByte + 12) return;  // the stream ends here
        std::unique_ptr<SpeculationRegion> region(new SpeculationRegion());
        region->baseByte = firstByte;
        region->endByte = lastByte;
        region->chunks = readAhead->share(firstByte, lastByte);
        region->fromBit = nextRegionBit;
        region->toBit = nextRegionBit + 8 * stretch;
        region->allowance = allowance.get();
        if (patient) region->waitForStart();
        nextRegionBit = region->toBit;
        Job* job = new Job();
        job->region = std::move(region);
        regions.emplace_back(job);
        pool->submit(job);
    }
}

SpeculatedBlock* DecompressionPipeline::speculated(uint64_t bit) {
    for (std::unique_ptr<Job>& job : regions) {
        SpeculationRegion& region = *job->region;
        if (bit < region.fromBit) continue;
        // A tar archive's chain goes on through records past the stretch.
        if (bit >= region.toBit) {
            if (allowance == nullptr) continue;
            if (SpeculatedBlock* block = region.blockAt(bit, false)) return block;
            continue;
        }
        return region.blockAt(bit);
    }
    return nullptr;
}

// The regions follow the size of the coded blocks.
void DecompressionPipeline::followBlockSize(uint64_t startBit, uint64_t endBit) {
    uint64_t spent = (endBit - startBit) / 8;
    regionBytes = (regionBytes + spent) / 2 + 64;
}

Status DecompressionPipeline::takeSpeculated(const FrameUnit& unit, const std::string* member,
                                             SpeculatedBlock* block, uint64_t startBit) {
    if (!unit.record) progress.report(VESK_STAGE_DECODE, unit, member);
    Status status = frame->skipDecoded(block->endBit, unit.length, block->primaryIndex,
                                       unit.record ? block->decoded.data() : nullptr);
    if (failed(status)) return failAfterWriting(status, false);
    if (!unit.record) progress.report(VESK_STAGE_INVERSE, unit, member);
    Entry entry;
    entry.record = unit.record;
    entry.length = unit.length;
    entry.primaryIndex = block->primaryIndex;
    bool small = false;
    if (unit.length < BATCH_BYTES / 4) {
        // Small ones join the batch, as decoded here.
        Job* job = jobFor(unit, &small);
        entry.offset = job->used;
        std::copy(block->decoded.begin(), block->decoded.end(), job->data.begin() + entry.offset);
        job->entries.push_back(entry);
        job->used += unit.length;
    } else {
        closeBatch();
        Job* job = freeJob();
        inFlight.emplace_back(job);
        job->data.swap(block->decoded);
        job->entries.push_back(entry);
        job->used = unit.length;
        pool->submit(job);
    }
    handedOut += unit.length;
    ++counts.taken;
    if (!unit.record) followBlockSize(startBit, block->endBit);
    if (allowance) allowance->restored(handedOut, SpeculativeDecoder::FALSE_START_BUDGET);
    return Status::Ok;
}

void DecompressionPipeline::collectRegions() {
    for (std::unique_ptr<Job>& job : regions) job->region->passTo(UINT64_MAX);
    for (std::unique_ptr<Job>& job : regions) {
        pool->waitDone(job.get());
        counts.add(*job->region);
    }
    regions.clear();
}

// ---- The serial stage --------------------------------------------------

// A stream that fails part way writes what the one-thread run would have
// written before the failing block: everything restored before it. `alone`:
// the failing block had a job of its own (the last in flight).
Status DecompressionPipeline::failAfterWriting(Status failure, bool alone) {
    if (alone) inFlight.pop_back();
    if (open != nullptr) {
        if (open->entries.empty()) {
            inFlight.pop_back();
            open = nullptr;
        } else {
            closeBatch();
        }
    }
    while (!inFlight.empty()) {
        Status status = writeOldest(true);
        if (failed(status)) return status;
    }
    return failure;
}

Status DecompressionPipeline::step(bool* starved) {
    *starved = false;
    const size_t inFlightBefore = inFlight.size();
    Status status = writeFinished();
    if (failed(status)) return status;  // nothing more is written after a failed write
    // Pushed input: what was written may be lent from the jobs' buffers
    // (push_decompressor.h), so nothing is decoded into them before it has
    // been taken, in a later step.
    if (pushed != nullptr && inFlight.size() != inFlightBefore) return Status::Ok;
    const FrameUnit unit = frame->next();
    const std::string* member = frame->header().archiveKind != ARCHIVE_PLAIN ? &frame->memberName() : nullptr;
    const uint64_t startBit = speculate ? frame->bitPosition() : 0;
    if (speculate) {
        lookAhead(startBit);
        SpeculatedBlock* block = speculated(startBit);
        if (block != nullptr && block->record == unit.record && block->decoded.size() == unit.length)
            return takeSpeculated(unit, member, block, startBit);
    }
    bool small = false;
    Job* job = jobFor(unit, &small);
    Entry entry;
    entry.record = unit.record;
    entry.offset = job->used;
    entry.length = unit.length;
    if (!unit.record && !decodeReported) progress.report(VESK_STAGE_DECODE, unit, member);
    decodeReported = true;
    uint8_t* into = job->data.data() + entry.offset;
    if (pushed == nullptr) {
        status = frame->decodeNext(into, &entry.primaryIndex);
    } else {
        status = pushed->decodeUnit(*frame, into, &entry.primaryIndex, starved);
        if (*starved) {
            // The blocks decoded so far go out before the input comes: a
            // batch is not held back for blocks that wait.
            dropEmpty(job);
            closeBatch();
            return writeFinished();
        }
    }
    decodeReported = false;
    if (failed(status)) return failAfterWriting(status, !small);
    handedOut += unit.length;
    if (!unit.record) progress.report(VESK_STAGE_INVERSE, unit, member);
    if (speculate && !unit.record) followBlockSize(startBit, frame->bitPosition());
    if (allowance) allowance->restored(handedOut, SpeculativeDecoder::FALSE_START_BUDGET);
    job->entries.push_back(entry);
    job->used += unit.length;
    if (!small) pool->submit(job);
    return Status::Ok;
}

Status DecompressionPipeline::drain() {
    closeBatch();
    while (!inFlight.empty()) {
        Status status = writeOldest(true);
        if (failed(status)) return status;
    }
    collectRegions();
    return Status::Ok;
}

Status DecompressionPipeline::run() {
    bool starved = false;
    while (!frame->done()) {
        Status status = step(&starved);
        if (failed(status)) return status;
    }
    return drain();
}

}  // namespace vesk
