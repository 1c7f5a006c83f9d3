// decompression_pipeline.cpp - serial decoding, inverse transforms on the
// workers, ordered writing.
#include "app/library/decompression_pipeline.h"

#include "io/crc32c.h"
#include "transform/inverse_transform.h"

namespace vesk {

// Restores a frame with the inverse transforms spread over workers and the output kept in order.
// On the calling thread, run decodes each unit into a job at the back of inFlight and submits
// blocks to the pool, where invert restores them in place; writeOldest takes jobs from the front,
// adds them to the CRC, writes them and puts them in spare. The crc member is not reset, so one
// object serves one run.
struct DecompressionPipeline::Worker {
    InverseTransform inverse;
};

DecompressionPipeline::DecompressionPipeline(unsigned workerCount, const ProgressReporter& progress,
                                             FrameDecoder* frame, ByteSink* sink)
    : progress(progress), frame(frame), sink(sink), window(2 * static_cast<size_t>(workerCount) + 2) {
    for (unsigned w = 0; w < workerCount; ++w) workers.emplace_back(new Worker());
    pool.reset(new WorkerPool<Job>(workerCount, [this](Job& job, unsigned w) { invert(job, w); }));
}

DecompressionPipeline::~DecompressionPipeline() { pool.reset(); }

// A 1 MiB block gives 6 + 2 + 3 = 11 MiB; the constant part also keeps the divisor in
// Decompressor::threadsFor above zero.
uint64_t DecompressionPipeline::memoryPerThread(uint32_t blockSize) {
    // The inverse's tables (about 5.2n from 256 KiB on) and two blocks of
    // the window.
    return 6ull * blockSize + 2ull * blockSize + (3u << 20);
}

void DecompressionPipeline::invert(Job& job, unsigned w) {
    // A worker only notes the failure in the job; writeOldest returns it when the block's turn
    // comes, after the blocks before it are written.
    if (!workers[w]->inverse.inverseTransform(job.data.data(), job.length, job.primaryIndex))
        job.status = Status::Damaged;
}

Status DecompressionPipeline::writeOldest(bool wait) {
    Job* job = inFlight.front().get();
    // Records never went to the pool, so there is nothing to wait for.
    if (!job->record) {
        if (wait)
            pool->waitDone(job);
        else if (!pool->isDone(job))
            return Status::Ok;
        if (failed(job->status)) return job->status;
    }
    crc = crc32cUpdate(crc, job->data.data(), job->length);
    if (!sink->write(job->data.data(), job->length)) return Status::WriteFailed;
    spare.push_back(std::move(inFlight.front()));
    inFlight.pop_front();
    return Status::Ok;
}

Status DecompressionPipeline::run(uint32_t* crcOut) {
    const bool tar = frame->header().archiveKind != ARCHIVE_PLAIN;
    const uint32_t blockSize = frame->blockSize();
    while (!frame->done()) {
        // Write what is restored, then make room in the window.
        while (!inFlight.empty()) {
            size_t before = inFlight.size();
            Status status = writeOldest(inFlight.size() >= window);
            if (failed(status)) return status;
            if (inFlight.size() == before) break;
        }
        Job* job;
        if (spare.empty()) {
            job = new Job();
        } else {
            job = spare.back().release();
            spare.pop_back();
        }
        inFlight.emplace_back(job);
        const FrameUnit unit = frame->next();
        job->record = unit.record;
        job->length = unit.length;
        // A reused job may have held a record, so the size is set anew; a short block still gets a
        // full blockSize.
        job->data.resize(unit.record ? TAR_BLOCK : blockSize);
        if (unit.record) {
            Status status = frame->decodeNext(job->data.data(), &job->primaryIndex);
            if (failed(status)) return status;
            continue;
        }
        const std::string* member = tar ? &frame->memberName() : nullptr;
        progress.report(VESK_STAGE_DECODE, unit, member);
        Status status = frame->decodeNext(job->data.data(), &job->primaryIndex);
        if (failed(status)) return status;
        // Reported before the hand-over, so the calls stay on this thread and in block order.
        progress.report(VESK_STAGE_INVERSE, unit, member);
        pool->submit(job);
    }
    while (!inFlight.empty()) {
        Status status = writeOldest(true);
        if (failed(status)) return status;
    }
    *crcOut = crc;
    return Status::Ok;
}

}  // namespace vesk
