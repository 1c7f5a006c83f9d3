// segment_decoder.cpp - the index read from the end, segments decoded side
// by side and written in order.
#include "lib/segment_decoder.h"

#include <cassert>
#include <cstring>
#include <deque>
#include <memory>

#include "lib/decompression_pipeline.h"
#include "lib/decompressor.h"
#include "lib/inverse_lender.h"
#include "lib/stream_sequence.h"
#include "lib/thread_count.h"
#include "lib/worker_pool.h"
#include "transform/inverse_transform.h"
#include "transform/transform_limits.h"

namespace vesk {

// Decodes a compressed file that can be read at any offset. findSegmentLayout reads the index at
// the end and works out where the indexed segments begin; decodeLaidOut runs whatever precedes
// them through StreamSequence, then fills SegmentJobs on the calling thread, has decodeSegment
// restore them on the pool or inline, and writes them oldest first. In that loop input, sink and
// progress belong to the calling thread, so a worker needs nothing but its job.
// decompressRandomAccess picks the layout and, when an indexed pass reports damage, decodes once
// more front to back to settle the status.
RandomAccessInput::~RandomAccessInput() = default;

bool MemoryInput::readAt(uint64_t offset, uint8_t* into, size_t count) {
    // Testing offset first keeps length - offset from wrapping, and comparing count with the
    // difference avoids an overflowing offset + count. With length 100, offset 90 and count 20, 20
    // > 10 refuses the read whole.
    if (offset > length || count > length - offset) return false;
    // A zero count may come with null data, which memcpy must not be given even for no bytes.
    if (count != 0) std::memcpy(into, data + offset, count);
    return true;
}

namespace {

// The bytes [from, to) of a random-access input, read front to back.
class RangeSource : public ByteSource {
public:
    RangeSource(RandomAccessInput* input, uint64_t from, uint64_t to) : input(input), at(from), end(to) {}
    size_t read(uint8_t* into, size_t size) override {
        const uint64_t left = end - at;
        const size_t take = size < left ? size : static_cast<size_t>(left);
        if (take != 0 && !input->readAt(at, into, take)) {
            readFailed = true;
            return 0;
        }
        at += take;
        return take;
    }
    bool failed() const override { return readFailed; }
    uint64_t sizeBound() const override { return end - at; }

private:
    RandomAccessInput* input;
    uint64_t at, end;
    bool readFailed = false;
};

// Small segments go to a worker in runs, so that each job is worth handing
// over: a job takes the segments after its first while its coded and its
// restored bytes stay within RUN_BYTES.
constexpr uint64_t RUN_BYTES = 256u << 10;

struct SegmentJob : PoolJob {
    uint32_t number = 0;                // of its first segment
    std::vector<SegmentEntry> entries;  // its segments, one after another
    bool mayBeEmpty = false;            // its first segment may restore nothing
    UnclearedBuffer coded;              // theirs, one after another
    UnclearedBuffer restored;           // of the segments before any failure
    bool taken = false;                 // restored holds a block's buffer taken whole
    size_t decoded = 0;                 // segments restored soundly; status tells of the next
    uint64_t memoryLimit = 0;
    BorrowedDecoding borrowed;  // the pool's idle threads
};

// The inverse transforms shared by `decoders` segments decoded at once: one
// for every three, at least one.
unsigned sharedInverses(unsigned decoders) { return decoders <= 1 ? 1 : (decoders + 2) / 3; }

// Keeps a job's restored bytes. A segment restored in one write (one block,
// the default) has that block's buffer taken as it is, never copied; the
// rest are appended, into a buffer that the job keeps from segment to
// segment (many small writes, a tar archive's, would otherwise grow a fresh
// one each time).
class RestoredSink : public ByteSink {
public:
    RestoredSink(UnclearedBuffer* restored, uint64_t whole, bool* taken)
        : restored(restored), whole(whole), taken(taken) {}
    bool write(const uint8_t* data, size_t size) override {
        restored->insert(restored->end(), data, data + size);
        return true;
    }
    bool writeBuffer(UnclearedBuffer* buffer, size_t size) override {
        if (!restored->empty() || size != whole) return write(buffer->data(), size);
        assert(size <= buffer->size());
        restored->swap(*buffer);
        restored->resize(size);
        *taken = true;
        return true;
    }

private:
    UnclearedBuffer* restored;
    uint64_t whole;  // the segment's restored length
    bool* taken;
};

// Each segment: exactly one stream (and its trailer) that restores what the
// index says.
void decodeSegments(SegmentJob& job) {
    // Not reserved from the index's lengths: only decoded bytes take memory.
    job.restored.clear();
    job.decoded = 0;
    job.status = Status::Ok;
    size_t at = 0;
    for (const SegmentEntry& entry : job.entries) {
        MemorySource source(job.coded.data() + at, entry.codedLength);
        at += entry.codedLength;
        const size_t before = job.restored.size();
        RestoredSink sink(&job.restored, entry.restoredLength, &job.taken);
        Decompressor decompressor(1, ProgressReporter(), &source, &sink);
        decompressor.setMemoryLimit(job.memoryLimit);
        decompressor.borrow(job.borrowed);
        Status status = decompressor.start();
        const bool mayBeEmpty = job.mayBeEmpty && job.decoded == 0;
        if (!failed(status) && (decompressor.header().uncompressedLength != entry.restoredLength ||
                                (entry.restoredLength == 0 && !mayBeEmpty)))
            status = Status::Damaged;
        if (!failed(status)) status = decompressor.run();
        if (!failed(status) && job.restored.size() - before != entry.restoredLength) status = Status::Damaged;
        if (failed(status)) {
            job.restored.resize(before);
            job.status = status;
            return;
        }
        ++job.decoded;
    }
}

}  // namespace

bool findSegmentLayout(RandomAccessInput* input, SegmentLayout* layout) {
    const uint64_t fileSize = input->size();
    if (fileSize < SEGMENT_INDEX_FOOT_SIZE) return false;
    uint8_t foot[SEGMENT_INDEX_FOOT_SIZE];
    if (!input->readAt(fileSize - SEGMENT_INDEX_FOOT_SIZE, foot, sizeof foot)) return false;
    const uint64_t indexSize = segmentIndexSizeFromEnd(foot, fileSize);
    if (indexSize == 0) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(indexSize));
    if (!input->readAt(fileSize - indexSize, bytes.data(), bytes.size())) return false;
    const uint64_t count = (indexSize - SEGMENT_INDEX_FIXED_SIZE) / SEGMENT_ENTRY_SIZE;
    if (!decodeSegmentIndex(bytes.data(), count, &layout->entries)) return false;
    uint64_t coded = 0, restored = 0;
    for (const SegmentEntry& entry : layout->entries) {
        // decodeLaidOut parses a ContainerHeader straight from the first segment's coded bytes, so
        // each entry must cover at least a header.
        if (entry.codedLength < CONTAINER_HEADER_SIZE) return false;
        coded += entry.codedLength;
        restored += entry.restoredLength;
    }
    // Checked before the subtraction below, which would wrap otherwise. A 1000-byte file with a
    // 60-byte index and 840 coded bytes gives start 100: the first 100 bytes belong to streams the
    // index does not cover.
    if (coded > fileSize - indexSize) return false;
    layout->start = fileSize - indexSize - coded;
    layout->indexSize = indexSize;
    layout->restoredLength = restored;
    return true;
}

namespace {

// The file decoded as its index lays it out (`indexed`), or front to back.
Status decodeLaidOut(RandomAccessInput* input, bool indexed, const SegmentLayout& layout, unsigned threads,
                     const ProgressReporter& progress, ByteSink* sink, ContainerHeader* firstHeader,
                     bool* headerRead, uint64_t memoryLimit) {
    if (headerRead) *headerRead = false;
    bool haveHeader = false;
    // Streams before the indexed ones (or the whole file) go front to back.
    const uint64_t sequentialEnd = indexed ? layout.start : input->size();
    if (sequentialEnd != 0 || !indexed) {
        RangeSource source(input, 0, sequentialEnd);
        StreamSequence sequence(threads, progress, &source, sink);
        sequence.setMemoryLimit(memoryLimit);
        Status status = sequence.start();
        if (!failed(status)) {
            haveHeader = true;
            if (firstHeader) *firstHeader = sequence.header();
            if (headerRead) *headerRead = true;
        }
        if (!failed(status)) status = sequence.run();
        if (failed(status)) return source.failed() ? Status::ReadFailed : status;
        if (!indexed) return Status::Ok;
    }

    const size_t count = layout.entries.size();
    uint32_t largest = 0;
    for (const SegmentEntry& entry : layout.entries)
        if (entry.restoredLength > largest) largest = entry.restoredLength;
    const uint32_t blockBound = largest < MAX_BLOCK_SIZE ? largest : MAX_BLOCK_SIZE;
    const uint64_t perSegment =
        DecompressionPipeline::memoryPerThread(blockBound == 0 ? 1 : blockBound) + 2ull * largest;
    // Threads: as many as the file's size and the machine's memory allow,
    // even beyond the segments: `decoders` of them decode a segment each, and
    // every thread without a segment of its own helps with the inverse
    // transforms of those being decoded (the last ones of the file, or all of
    // a file of few segments), so no thread idles while segments run.
    unsigned workers =
        threadsToUse(threads, layout.restoredLength, largest == 0 ? 1 : largest, false, perSegment);
    unsigned decoders = workers < count ? workers : static_cast<unsigned>(count);
    if (memoryLimit != 0) {
        while (decoders > 1 && decoders * perSegment > memoryLimit) --decoders;
    }
    if (decoders <= 1 && workers > 1 && largest < InverseTransform::DEFAULT_PARALLEL_MINIMUM) workers = 1;

    // The segments being decoded share a few inverse transforms, each held
    // only for a block's inverse, a small part of a segment's decoding
    // (docs/benchmarks.md): so the tables of about 5n bytes each are made a
    // third as many times as segments are decoded at once, and kept from
    // segment to segment. Declared before the pool, which uses it to the end.
    InverseLender inverses(sharedInverses(decoders));
    std::unique_ptr<WorkerPool<SegmentJob>> pool;
    if (workers > 1) {
        pool.reset(new WorkerPool<SegmentJob>(workers, [&pool, &inverses](SegmentJob& job, unsigned) {
            job.borrowed.helpers = pool.get();
            job.borrowed.inverses = &inverses;
            decodeSegments(job);
        }));
        pool->limitJobs(decoders);
    }
    SpareJobs<SegmentJob> spares;
    std::deque<std::unique_ptr<SegmentJob>> inFlight;
    const size_t limit = decoders + 1;
    uint64_t offset = layout.start;
    size_t submitted = 0;
    Status result = Status::Ok;
    for (size_t written = 0; written < count && !failed(result);) {
        while (submitted < count && inFlight.size() < (pool ? limit : 1)) {
            std::unique_ptr<SegmentJob> job(spares.take());
            job->number = static_cast<uint32_t>(submitted);
            job->mayBeEmpty = submitted == 0 && layout.start == 0;
            job->memoryLimit = memoryLimit;
            job->borrowed.inverses = &inverses;
            job->limited = true;  // at most `decoders` at once
            job->entries.clear();
            uint64_t coded = 0, restored = 0;
            do {
                const SegmentEntry& entry = layout.entries[submitted];
                job->entries.push_back(entry);
                coded += entry.codedLength;
                restored += entry.restoredLength;
                ++submitted;
            } while (submitted < count && coded + layout.entries[submitted].codedLength <= RUN_BYTES &&
                     restored + layout.entries[submitted].restoredLength <= RUN_BYTES);
            job->coded.resize(static_cast<size_t>(coded));
            if (!input->readAt(offset, job->coded.data(), job->coded.size())) {
                result = Status::ReadFailed;
                break;
            }
            offset += coded;
            if (!haveHeader) {
                haveHeader = true;
                if (firstHeader) *firstHeader = ContainerHeader::fromBytes(job->coded.data());
                if (headerRead) *headerRead = true;
            }
            if (pool) pool->submit(job.get());
            inFlight.push_back(std::move(job));
        }
        if (failed(result) || inFlight.empty()) break;
        std::unique_ptr<SegmentJob> job = std::move(inFlight.front());
        inFlight.pop_front();
        if (pool)
            pool->waitDone(job.get());
        else
            decodeSegments(*job);
        // The segments restored before any failure are written, as they
        // would be one job each.
        size_t at = 0;
        for (size_t i = 0; i < job->decoded && !failed(result); ++i) {
            FrameUnit unit;
            unit.length = job->entries[i].restoredLength;
            unit.number = job->number + static_cast<uint32_t>(i) + 1;
            unit.count = static_cast<uint32_t>(count);
            progress.report(VESK_STAGE_DECODE, unit, nullptr);
            if (unit.length != 0 && !sink->write(job->restored.data() + at, unit.length))
                result = Status::WriteFailed;
            at += unit.length;
        }
        if (failed(job->status) && !failed(result)) result = job->status;
        // A block's buffer taken whole goes once written: a waiting job
        // holds no restored bytes, and the next block's buffer becomes them.
        if (job->taken) UnclearedBuffer().swap(job->restored);
        job->taken = false;
        written += job->entries.size();
        spares.give(std::move(job));
    }
    // Jobs still queued are waited for before their buffers go.
    for (std::unique_ptr<SegmentJob>& job : inFlight)
        if (pool) pool->waitDone(job.get());
    return result;
}

}  // namespace

Status decompressRandomAccess(RandomAccessInput* input, unsigned threads, const ProgressReporter& progress,
                              ByteSink* sink, ContainerHeader* firstHeader, bool* headerRead,
                              uint64_t memoryLimit) {
    SegmentLayout layout;
    const bool indexed = findSegmentLayout(input, &layout);
    Status status =
        decodeLaidOut(input, indexed, layout, threads, progress, sink, firstHeader, headerRead, memoryLimit);
    // Damage where a sound index does not lead the reader (a stream running
    // past where the index says the segments begin, a segment longer or
    // shorter than its entry) is told as front-to-back reading tells it, so
    // that every call refuses a damaged file with the same status. The sink
    // keeps what the first pass gave it: the bytes before the failing block.
    // Every refusal that blames the data counts, a header's block too large
    // among them (a header the index passes over may be the first refused).
    const auto blamesData = [](Status s) {
        return s == Status::Damaged || s == Status::ChecksumMismatch || s == Status::BlockSizeTooLarge;
    };
    if (indexed && blamesData(status)) {
        DiscardingSink discard;
        const Status sequential = decodeLaidOut(input, false, layout, threads, ProgressReporter(), &discard,
                                                nullptr, nullptr, memoryLimit);
        if (blamesData(sequential)) status = sequential;
    }
    return status;
}

}  // namespace vesk
