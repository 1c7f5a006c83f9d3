// compression_pipeline.cpp - the window of blocks in flight, the workers'
// transforms and the serial coding stage.
#include "app/library/compression_pipeline.h"

#include <cstring>

#include "coder/flags.h"
#include "transform/forward_transform.h"

namespace vesk {

// Compresses blocks on several threads while the frame still gets them in stream order. The caller
// gets room from prepareBlock, fills it and passes it on with submitBlock, or hands over a tar
// record with submitRecord; finish drains the rest. Workers run transform on submitted jobs;
// codeOldest, on the caller's thread, takes jobs only from the front of inFlight, feeds the frame
// encoder and moves the used job to spare. Workers touch neither inFlight, spare nor the frame, so
// these need no lock here.
struct CompressionPipeline::Worker {
    ForwardTransform sorter;
    std::vector<uint8_t> work;  // forward transform buffer
    std::unique_ptr<RawBlockCoder> coder;
};

// Two blocks per worker plus one may be in flight, so 4 workers give a window of 9.
CompressionPipeline::CompressionPipeline(unsigned workerCount, uint32_t flags, uint32_t blockSize,
                                         const ProgressReporter& progress, FrameEncoder* frame)
    : flags(flags), rawMode(!(flags & FLAG_RANGE_CODER)), blockSize(blockSize), progress(progress),
      frame(frame), window(2 * static_cast<size_t>(workerCount) + 1) {
    for (unsigned w = 0; w < workerCount; ++w) {
        workers.emplace_back(new Worker());
        workers.back()->work.resize(forwardWorkSize(blockSize));
        if (rawMode) workers.back()->coder.reset(new RawBlockCoder(flags));
    }
    pool.reset(new WorkerPool<Job>(workerCount, [this](Job& job, unsigned w) { transform(job, w); }));
}

// The pool goes before the other members because its callback uses workers and the jobs in flight.
CompressionPipeline::~CompressionPipeline() { pool.reset(); }

uint64_t CompressionPipeline::memoryPerThread(uint32_t blockSize) {
    // Transform buffer (6n + 18), the raw coder's tables and stream, and two
    // blocks of the window with their coded bits.
    return forwardWorkSize(blockSize) + 2 * 2ull * blockSize + (6u << 20);
}

void CompressionPipeline::transform(Job& job, unsigned w) {
    Worker& worker = *workers[w];
    const uint32_t length = job.unit.length;
    std::memcpy(worker.work.data(), job.data.data(), length);
    worker.sorter.forwardTransform(worker.work.data(), length, &job.primaryIndex);
    // In raw mode the worker also makes the coded bits; the range coder must see the blocks in
    // order, so there only the transformed bytes go back into the job.
    if (rawMode)
        worker.coder->encodeData(worker.work.data(), length, job.primaryIndex, &job.coded);
    else
        std::memcpy(job.data.data(), worker.work.data(), length);
}

CompressionPipeline::Job* CompressionPipeline::freeJob() {
    if (spare.empty()) return new Job();
    Job* job = spare.back().release();
    spare.pop_back();
    return job;
}

// Codes the oldest block in flight if it is done (or, with wait, once it is).
Status CompressionPipeline::codeOldest(bool wait) {
    Job* job = inFlight.front().get();
    // A block still being filled was not submitted yet, so there is nothing to wait for; it stays
    // in front, and the unchanged size of inFlight tells submitRecord to stop.
    if (job == preparing) return Status::Ok;
    if (!job->record) {
        if (wait)
            pool->waitDone(job);
        else if (!pool->isDone(job))
            return Status::Ok;
        if (failed(job->status)) return job->status;
        const std::string* member = job->tarMember ? &job->member : nullptr;
        progress.report(VESK_STAGE_TRANSFORM, job->unit, member);
        progress.report(VESK_STAGE_ENCODE, job->unit, member);
        if (rawMode)
            frame->appendCoded(job->coded);
        else
            frame->encodeData(job->data.data(), job->unit.length, job->primaryIndex);
    } else {
        frame->encodeRecord(job->data.data());
    }
    if (frame->failed()) return Status::WriteFailed;
    spare.push_back(std::move(inFlight.front()));
    inFlight.pop_front();
    return Status::Ok;
}

Status CompressionPipeline::prepareBlock(uint32_t length, uint8_t** room) {
    // Code what is finished, then make room in the window.
    while (!inFlight.empty() && inFlight.front().get() != preparing) {
        // With a window of 9, nine jobs in flight make this wait for the oldest; below that it
        // only collects finished ones.
        bool wait = inFlight.size() >= window;
        size_t before = inFlight.size();
        Status status = codeOldest(wait);
        if (failed(status)) return status;
        if (inFlight.size() == before) break;  // the oldest is still being transformed
    }
    Job* job = freeJob();
    inFlight.emplace_back(job);
    job->record = false;
    job->data.resize(length);
    preparing = job;
    *room = job->data.data();
    return Status::Ok;
}

Status CompressionPipeline::submitBlock(const FrameUnit& unit, const std::string* member) {
    Job* job = preparing;
    preparing = nullptr;
    job->unit = unit;
    job->tarMember = member != nullptr;
    // The name is copied because the block is reported later, when the caller's string may have
    // changed.
    if (member != nullptr) job->member = *member;
    pool->submit(job);
    return Status::Ok;
}

Status CompressionPipeline::submitRecord(const uint8_t* record) {
    Job* job = freeJob();
    job->record = true;
    job->data.assign(record, record + TAR_BLOCK);
    inFlight.emplace_back(job);
    // Records need no worker; code at once whatever is finished before it.
    while (!inFlight.empty()) {
        size_t before = inFlight.size();
        Status status = codeOldest(inFlight.size() >= window);
        if (failed(status)) return status;
        if (inFlight.size() == before) break;
    }
    return Status::Ok;
}

// Each prepared block must have been submitted by now: codeOldest leaves one in preparation in
// place, and this loop would not end.
Status CompressionPipeline::finish() {
    while (!inFlight.empty()) {
        Status status = codeOldest(true);
        if (failed(status)) return status;
    }
    return Status::Ok;
}

}  // namespace vesk
