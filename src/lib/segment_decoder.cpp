// segment_decoder.cpp - the index read from the end, segments decoded side
// by side and written in order.
#include "lib/segment_decoder.h"

#include <cstring>
#include <deque>
#include <memory>

#include "lib/decompression_pipeline.h"
#include "lib/decompressor.h"
#include "lib/stream_sequence.h"
#include "lib/thread_count.h"
#include "lib/worker_pool.h"
#include "transform/transform_limits.h"

namespace vesk {

RandomAccessInput::~RandomAccessInput() = default;

bool MemoryInput::readAt(uint64_t offset, uint8_t* into, size_t count) {
    if (offset > length || count > length - offset) return false;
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

struct SegmentJob : PoolJob {
    uint32_t number = 0;
    SegmentEntry entry;
    bool mayBeEmpty = false;
    std::vector<uint8_t> coded;
    std::vector<uint8_t> restored;
    uint64_t memoryLimit = 0;
};

// One segment: exactly one stream (and its trailer) that restores what the
// index says.
void decodeSegment(SegmentJob& job) {
    MemorySource source(job.coded.data(), job.coded.size());
    // Not reserved from the index's length: only decoded bytes take memory.
    job.restored.clear();
    VectorSink sink(&job.restored);
    Decompressor decompressor(1, ProgressReporter(), &source, &sink);
    decompressor.setMemoryLimit(job.memoryLimit);
    Status status = decompressor.start();
    if (!failed(status) && (decompressor.header().uncompressedLength != job.entry.restoredLength ||
                            (job.entry.restoredLength == 0 && !job.mayBeEmpty)))
        status = Status::Damaged;
    if (!failed(status)) status = decompressor.run();
    if (!failed(status) && job.restored.size() != job.entry.restoredLength) status = Status::Damaged;
    job.status = status;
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
        if (entry.codedLength < CONTAINER_HEADER_SIZE) return false;
        coded += entry.codedLength;
        restored += entry.restoredLength;
    }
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
    unsigned workers =
        threadsToUse(threads, layout.restoredLength, largest == 0 ? 1 : largest, false, perSegment);
    if (workers > count) workers = static_cast<unsigned>(count);
    if (memoryLimit != 0) {
        while (workers > 1 && workers * perSegment > memoryLimit) --workers;
    }

    std::unique_ptr<WorkerPool<SegmentJob>> pool;
    if (workers > 1)
        pool.reset(
            new WorkerPool<SegmentJob>(workers, [](SegmentJob& job, unsigned) { decodeSegment(job); }));
    SpareJobs<SegmentJob> spares;
    std::deque<std::unique_ptr<SegmentJob>> inFlight;
    const size_t limit = workers + 1;
    uint64_t offset = layout.start;
    size_t submitted = 0;
    Status result = Status::Ok;
    for (size_t written = 0; written < count && !failed(result);) {
        while (submitted < count && inFlight.size() < (pool ? limit : 1)) {
            std::unique_ptr<SegmentJob> job(spares.take());
            job->number = static_cast<uint32_t>(submitted);
            job->entry = layout.entries[submitted];
            job->mayBeEmpty = submitted == 0 && layout.start == 0;
            job->memoryLimit = memoryLimit;
            job->coded.resize(job->entry.codedLength);
            if (!input->readAt(offset, job->coded.data(), job->coded.size())) {
                result = Status::ReadFailed;
                break;
            }
            offset += job->entry.codedLength;
            if (!haveHeader) {
                haveHeader = true;
                if (firstHeader) *firstHeader = ContainerHeader::fromBytes(job->coded.data());
                if (headerRead) *headerRead = true;
            }
            if (pool) pool->submit(job.get());
            inFlight.push_back(std::move(job));
            ++submitted;
        }
        if (failed(result) || inFlight.empty()) break;
        std::unique_ptr<SegmentJob> job = std::move(inFlight.front());
        inFlight.pop_front();
        if (pool)
            pool->waitDone(job.get());
        else
            decodeSegment(*job);
        if (failed(job->status)) {
            result = job->status;
        } else {
            FrameUnit unit;
            unit.length = job->entry.restoredLength;
            unit.number = job->number + 1;
            unit.count = static_cast<uint32_t>(count);
            progress.report(VESK_STAGE_DECODE, unit, nullptr);
            if (!job->restored.empty() && !sink->write(job->restored.data(), job->restored.size()))
                result = Status::WriteFailed;
            ++written;
        }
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
