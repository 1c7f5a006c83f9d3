// segment_compressor.cpp - segments gathered, coded by the pool, written in
// order, and the index after them.
#include "lib/segment_compressor.h"

#include <cassert>
#include <cstring>

#include "lib/compression_pipeline.h"
#include "lib/input_copies.h"
#include "lib/thread_count.h"
#include "lib/worker_pool.h"
#include "coder/flags.h"
#include "format/container_header.h"
#include "transform/transform_limits.h"

namespace vesk {

// One segment on its way through the compressor: closeSegment fills it in, compressSegment codes
// it on a worker or on the calling thread, and writeOldest writes its output and keeps the job for
// reuse. The pool holds a bare pointer to it, so it must stay alive until waitDone returns.
struct SegmentCompressJob : PoolJob {
    std::vector<uint8_t> input;  // the segment's bytes when gathered here (a tar archive's)
    // The segment's transform and buffer, which holds its bytes when they
    // were gathered there (then transformed in place); back to the caller's
    // spares once the segment is written.
    std::unique_ptr<CompressionWorkspace> space;
    const uint8_t* bytes = nullptr;  // the segment: in `input`, in `space` or the caller's
    size_t length = 0;
    bool zeroedAfter = false;  // 8 zero bytes follow the segment (in its workspace)
    std::vector<uint8_t> output;
    unsigned threads = 1;
    unsigned options = 0;
    uint32_t maxBlockSize = 0;
    uint32_t number = 0;
};

namespace {

// Codes the segment as a complete stream of its own into job.output. It touches nothing but the
// job, so several can run at once; the result goes into job.status, which writeOldest reads after
// waiting. Progress is reported by closeSegment and writeOldest, on the calling thread.
void compressSegment(SegmentCompressJob& job) {
    job.output.clear();
    VectorSink sink(&job.output);
    Compressor compressor(job.threads, ProgressReporter(), &sink);
    BorrowedCompression borrowed;
    borrowed.workspace = job.space.get();
    compressor.borrow(borrowed);
    Status status = compressor.begin(job.length, job.options, job.maxBlockSize);
    if (!failed(status)) status = compressor.writeHeld(job.bytes, job.length, job.zeroedAfter);
    if (!failed(status)) status = compressor.finish();
    job.status = status;
}

}  // namespace

SegmentCompressor::SegmentCompressor(unsigned threads, const ProgressReporter& progress, ByteSink* sink,
                                     uint32_t segmentSize)
    : threads(threads == 0 ? 1 : threads), progress(progress), sink(sink), segmentSize(segmentSize) {}

// Prefers a workspace that a written segment gave back. The reservation follows blockSize, which
// begin must have set, and is repeated for reused ones because a later begin may have changed it.
std::unique_ptr<CompressionWorkspace> SegmentCompressor::takeSpace() {
    std::unique_ptr<CompressionWorkspace> space;
    if (spaces.empty()) {
        space.reset(new CompressionWorkspace);
    } else {
        space = std::move(spaces.back());
        spaces.pop_back();
    }
    space->work.reserve(forwardWorkSize(blockSize));
    return space;
}

// The segment being gathered lies in one of three places: the caller's memory (then exactly one
// segment long), a workspace, or `gathering`. gatheredBytes must choose in the same order.
size_t SegmentCompressor::gatheredSize() const {
    if (heldSegment != nullptr) return segmentSize;
    return gatherSpace ? gathered : gathering.size();
}

const uint8_t* SegmentCompressor::gatheredBytes() const {
    if (heldSegment != nullptr) return heldSegment;
    return gatherSpace ? gatherSpace->work.data() : gathering.data();
}

SegmentCompressor::~SegmentCompressor() {
    // Jobs still with the pool are waited for before their buffers go.
    if (pool)
        for (std::unique_ptr<SegmentCompressJob>& job : inFlight) pool->waitDone(job.get());
}

Status SegmentCompressor::check(uint64_t length, unsigned options, uint32_t maxBlockSize,
                                uint32_t segmentSize) {
    if (options & ~(KNOWN_FLAGS | VESK_TAR | VESK_CHECKSUM)) return Status::BadArgument;
    if (segmentSize == 0 || segmentSize > LARGEST_SEGMENT) return Status::BadArgument;
    // An input known to fit in one segment becomes a plain stream without an index, so the
    // ordinary compressor's rules decide. An unknown length has to pass the checks for segments
    // below.
    if (length != LENGTH_UNKNOWN && length <= segmentSize)
        return Compressor::check(length, options, maxBlockSize);
    if (maxBlockSize == 0) return Status::BlockSizeZero;
    // A tar segment holds whole members, so it may be longer than the
    // segment size.
    const uint32_t longest = (options & VESK_TAR) ? clampedLength(length) : segmentSize;
    if (effectiveBlockSize(maxBlockSize, longest) > MAX_BLOCK_SIZE) return Status::BlockSizeTooLarge;
    if ((options & VESK_TAR) && length != LENGTH_UNKNOWN && length % TAR_BLOCK != 0)
        return Status::NotTarArchive;
    return Status::Ok;
}

// The first failure sticks: later ones do not replace it, and write, writeHeld and finish return
// it from then on.
Status SegmentCompressor::fail(Status status) {
    if (!failed(state)) state = status;
    return state;
}

Status SegmentCompressor::begin(uint64_t length, unsigned options, uint32_t maxBlockSize) {
    // Arguments are checked before anything is reset, so a refused begin leaves the earlier state
    // as it was.
    Status verdict = check(length, options, maxBlockSize, segmentSize);
    if (failed(verdict)) return verdict;
    state = Status::Ok;
    announced = length;
    received = 0;
    this->options = options;
    this->maxBlockSize = maxBlockSize;
    tar = (options & VESK_TAR) != 0;
    gathering.clear();
    gatherSpace.reset();
    gathered = 0;
    heldSegment = nullptr;
    submitted = 0;
    entries.clear();
    bytesWritten = 0;
    archive = TarWalk();
    single.reset();
    // The pool goes before the jobs, since it was handed bare pointers to them.
    pool.reset();
    inFlight.clear();
    if (length != LENGTH_UNKNOWN && length <= segmentSize) {
        single.reset(new Compressor(threads, progress, sink));
        return single->begin(length, options, maxBlockSize);
    }
    const bool known = length != LENGTH_UNKNOWN;
    // Rounded up: 250 bytes in segments of 100 make 3. For a tar archive or an unknown length it
    // stays 0, as the number of segments is not known until the end.
    segmentCount = known && !tar ? static_cast<uint32_t>((length + segmentSize - 1) / segmentSize) : 0;
    blockSize = effectiveBlockSize(maxBlockSize, segmentSize);
    // A plain segment of one block is gathered straight into the buffer it
    // is transformed in.
    inSpace = !tar && maxBlockSize >= segmentSize;
    const uint64_t perSegment = CompressionPipeline::memoryPerThread(blockSize) + 3ull * segmentSize;
    workers = threadsToUse(threads, known ? length : UINT64_MAX / 2, segmentSize, false, perSegment);
    if (segmentCount != 0 && workers > segmentCount) workers = segmentCount;
    // Threads left over are shared among the segments: 16 threads for 3 segments give 5 each, 4
    // threads give 1. With an unknown count each segment gets one.
    threadsPerSegment = segmentCount != 0 && threads / segmentCount > 1 ? threads / segmentCount : 1;
    // With a single worker there is no pool, and closeSegment compresses on the calling thread.
    if (workers > 1)
        pool.reset(new WorkerPool<SegmentCompressJob>(
            workers, [](SegmentCompressJob& job, unsigned) { compressSegment(job); }));
    if (!inSpace) gathering.reserve(segmentSize);
    return Status::Ok;
}

size_t SegmentCompressor::wanted() const {
    if (single) return single->wanted();
    // A full segment is closed by the next write, which then has room for a whole one. With
    // segments of 100 bytes, 30 gathered ask for 70 more, and 100 gathered ask for 100.
    if (tar || gatheredSize() >= segmentSize) return segmentSize;
    return segmentSize - gatheredSize();
}

Status SegmentCompressor::writeOut(const std::vector<uint8_t>& bytes) {
    if (!bytes.empty() && !sink->write(bytes.data(), bytes.size())) return fail(Status::WriteFailed);
    bytesWritten += bytes.size();
    return Status::Ok;
}

// Takes jobs from the front, so segments are written in the order they were submitted, whichever
// worker finishes first. The wait must come before the job's status and output are read.
Status SegmentCompressor::writeOldest() {
    std::unique_ptr<SegmentCompressJob> job = std::move(inFlight.front());
    inFlight.pop_front();
    if (pool) pool->waitDone(job.get());
    Status status = job->status;
    // The index entry keeps the coded length in 32 bits, so a longer output is refused rather than
    // cut short.
    if (!failed(status) && job->output.size() > UINT32_MAX) status = Status::InputTooLarge;
    if (failed(status)) return fail(status);
    FrameUnit unit;
    unit.length = static_cast<uint32_t>(job->length);
    unit.number = job->number + 1;
    unit.count = segmentCount;
    progress.report(VESK_STAGE_ENCODE, unit, nullptr);
    SegmentEntry entry;
    entry.codedLength = static_cast<uint32_t>(job->output.size());
    entry.restoredLength = static_cast<uint32_t>(job->length);
    entries.push_back(entry);
    status = writeOut(job->output);
    // The workspace is handed back separately, since the next segment may bring one of its own in
    // gatherSpace.
    spaces.push_back(std::move(job->space));
    spare.push_back(std::move(job));
    return status;
}

Status SegmentCompressor::closeSegment() {
    std::unique_ptr<SegmentCompressJob> job;
    if (spare.empty()) {
        job.reset(new SegmentCompressJob());
    } else {
        job = std::move(spare.back());
        spare.pop_back();
    }
    // Taken before the branches below, which reset what gatheredSize looks at. A spare job still
    // carries its last segment's values, so each field used must be set again.
    job->length = gatheredSize();
    job->zeroedAfter = false;
    if (heldSegment != nullptr) {
        // The bytes stay with the caller; the job needs a workspace just for the transform.
        job->bytes = heldSegment;
        heldSegment = nullptr;
        job->space = takeSpace();
    } else if (gatherSpace) {
        job->space = std::move(gatherSpace);
        job->bytes = job->space->work.data();
        // Room for the threaded transform, which then reads the segment
        // here when workers of its own copy it into their buffers.
        std::memset(job->space->work.data() + gathered, 0, 8);
        job->zeroedAfter = true;
        gathered = 0;
    } else {
        // The swap leaves `gathering` with the spare job's old buffer, so its memory is used again
        // once cleared.
        job->input.swap(gathering);
        gathering.clear();
        job->bytes = job->input.data();
        job->space = takeSpace();
    }
    job->threads = threadsPerSegment;
    job->options = options;
    job->maxBlockSize = maxBlockSize;
    // Counts from 0, with 1 added for reports. A count above 0 also tells finish that the output
    // is already in segments.
    job->number = submitted++;
    FrameUnit unit;
    unit.length = static_cast<uint32_t>(job->length);
    unit.number = job->number + 1;
    unit.count = segmentCount;
    progress.report(VESK_STAGE_TRANSFORM, unit, nullptr);
    if (pool)
        pool->submit(job.get());
    else
        compressSegment(*job);
    inFlight.push_back(std::move(job));
    // Limits how many segments are held at once. With 4 workers, the fifth submission waits for
    // the first segment to be written; without a pool, each is written straight away.
    while (inFlight.size() > (pool ? workers : 0)) {
        Status status = writeOldest();
        if (failed(status)) return status;
    }
    return Status::Ok;
}

// Cuts the archive between members. File data is copied as it comes, but a header is added from
// the walk's own record once it is complete, because its bytes may have been spread over several
// writes.
Status SegmentCompressor::takeTar(const uint8_t* data, size_t size) {
    while (size != 0) {
        const TarWalk::Step step = archive.take(data, size);
        // A walk of unknown length takes every byte.
        assert(step.taken != 0);
        if (step.kind == TarWalk::Step::Data) gathering.insert(gathering.end(), data, data + step.taken);
        data += step.taken;
        size -= step.taken;
        if (step.kind != TarWalk::Step::Header) continue;
        const uint64_t member = TAR_BLOCK + static_cast<uint64_t>(step.dataLength);
        // A member that does not fit in the segment begins the next one.
        if (!gathering.empty() && gathering.size() + member > segmentSize) {
            Status status = closeSegment();
            if (failed(status)) return status;
        }
        if (gathering.size() + member > LARGEST_INPUT) return fail(Status::InputTooLarge);
        gathering.insert(gathering.end(), step.record, step.record + TAR_BLOCK);
    }
    return Status::Ok;
}

Status SegmentCompressor::write(const uint8_t* data, size_t size) {
    if (failed(state)) return state;
    if (single) return single->write(data, size);
    // Compared with what is left, because received + size could overflow; received stays at or
    // below announced, so the subtraction cannot wrap.
    if (announced != LENGTH_UNKNOWN && size > announced - received) return fail(Status::LengthMismatch);
    received += size;
    if (tar) return takeTar(data, size);
    return takePlain(data, size, false);
}

// Like write, but whole plain segments are read in place, possibly by workers after this returns.
// The caller must keep the bytes unchanged until finish returns or the compressor is destroyed.
Status SegmentCompressor::writeHeld(const uint8_t* data, size_t size) {
    if (failed(state)) return state;
    if (single) return single->writeHeld(data, size);
    if (announced != LENGTH_UNKNOWN && size > announced - received) return fail(Status::LengthMismatch);
    received += size;
    if (tar) return takeTar(data, size);
    return takePlain(data, size, true);
}

Status SegmentCompressor::takePlain(const uint8_t* data, size_t size, bool held) {
    while (size != 0) {
        // A full segment is handed on only when more input comes: the last
        // one may turn out to be the only one.
        if (gatheredSize() == segmentSize) {
            Status status = closeSegment();
            if (failed(status)) return status;
        }
        // Works only at a segment's start; a part already gathered is first filled up by copying.
        // With segments of 100 bytes, 250 held bytes give two segments in place and 50 bytes
        // copied.
        if (held && gatheredSize() == 0 && size >= segmentSize) {
            // A whole segment, read from where the caller keeps it.
            heldSegment = data;
            data += segmentSize;
            size -= segmentSize;
            continue;
        }
        // At least 1, since a full segment was closed above, so each pass moves on.
        const size_t room = segmentSize - gatheredSize();
        const size_t take = size < room ? size : room;
        if (inSpace) {
            if (!gatherSpace) gatherSpace = takeSpace();
            std::memcpy(gatherSpace->work.data() + gathered, data, take);
            gathered += take;
        } else {
            gathering.insert(gathering.end(), data, data + take);
        }
        countInputCopy(take);
        data += take;
        size -= take;
    }
    return Status::Ok;
}

Status SegmentCompressor::finish() {
    if (failed(state)) return state;
    if (single) {
        Status status = single->finish();
        return failed(status) ? fail(status) : status;
    }
    if (announced != LENGTH_UNKNOWN && received != announced) return fail(Status::LengthMismatch);
    if (tar && !archive.mayEnd()) return fail(Status::NotTarArchive);
    // Reached when the length was unknown, or when a tar archive was never cut. The gathered size
    // is now exact and is announced as the stream's length; no index is written.
    if (submitted == 0) {
        // All of it fits in one segment: one stream, on every thread.
        single.reset(new Compressor(threads, progress, sink));
        Status status = single->begin(gatheredSize(), options, maxBlockSize);
        if (!failed(status)) status = single->writeHeld(gatheredBytes(), gatheredSize());
        if (!failed(status)) status = single->finish();
        return failed(status) ? fail(status) : status;
    }
    if (gatheredSize() != 0) {
        Status status = closeSegment();
        if (failed(status)) return status;
    }
    // Every segment must be written before the index, as writeOldest adds the entries it is made
    // from.
    while (!inFlight.empty()) {
        Status status = writeOldest();
        if (failed(status)) return status;
    }
    pool.reset();
    spaces.clear();
    return writeOut(encodeSegmentIndex(entries));
}

uint64_t SegmentCompressor::compressedSize() const {
    return single ? single->compressedSize() : bytesWritten;
}

}  // namespace vesk
