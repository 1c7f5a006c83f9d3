// decompressor.cpp - the one-thread decoding loop and the end checks.
#include "app/library/decompressor.h"

#include <unistd.h>

#include "app/library/decompression_pipeline.h"
#include "app/library/thread_count.h"
#include "io/crc32c.h"
#include "transform/suffix_sorter.h"

namespace vesk {

Decompressor::Decompressor(unsigned threads, const ProgressReporter& progress, ByteSource* source,
                           ByteSink* sink)
    : threads(threads == 0 ? 1 : threads), progress(progress), sink(sink),
      readAhead(this->threads > 1 ? new ReadAheadSource(source) : nullptr),
      frame(readAhead ? readAhead.get() : source, MAX_BLOCK_SIZE) {
    // The frame decoder's first read takes the start of the coded stream;
    // it must still be held when the pipeline starts to look ahead from there.
    if (readAhead) readAhead->pin(0);
}

Decompressor::~Decompressor() = default;

Status Decompressor::start() { return frame.start(); }

// Never more threads than blocks, nor more than fit in half the memory.
unsigned Decompressor::threadsFor() const {
    const uint32_t blockSize = frame.blockSize();
    const uint32_t length = frame.header().uncompressedLength;
    if (threads <= 1 || blockSize == 0) return 1;
    const bool tar = frame.header().archiveKind != ARCHIVE_PLAIN;
    uint64_t blocks = tar ? length / (2 * TAR_BLOCK) : blockCount(length, blockSize);
    uint64_t usable = threads < blocks ? threads : blocks;
    // Starting threads and their tables costs about a millisecond: not worth
    // it below a quarter MiB of data per thread.
    const uint64_t worthwhile = length / THREAD_MINIMUM_BYTES;
    if (usable > worthwhile) usable = worthwhile;
    long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        uint64_t half = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 2;
        uint64_t fit = half / DecompressionPipeline::memoryPerThread(blockSize);
        if (usable > fit) usable = fit;
    }
    return usable < 1 ? 1 : static_cast<unsigned>(usable);
}

Status Decompressor::run() {
    uint32_t crc = 0;
    Status status;
    const unsigned usable = threadsFor();
    if (usable > 1) {
        // The calling thread decodes all the time; the others invert.
        DecompressionPipeline pipeline(usable - 1, progress, &frame, sink, readAhead.get());
        status = pipeline.run(&crc);
        const DecompressionPipeline::SpeculationCounts& seen = pipeline.speculation();
        counts.candidates = seen.candidates;
        counts.falseCandidates = seen.falseCandidates;
        counts.decoded = seen.decoded;
        counts.taken = seen.taken;
        counts.falseBits = seen.falseBits;
        counts.blocks = blockCount(frame.header().uncompressedLength, frame.blockSize());
        counts.codedBits = frame.bitPosition();
    } else {
        if (readAhead) readAhead->pin(UINT64_MAX);  // nothing looks ahead: hold nothing
        status = runSerial(&crc);
    }
    if (failed(status)) return status;
    bool hasChecksum = false;
    uint32_t stored = 0;
    status = frame.finish(&hasChecksum, &stored);
    if (failed(status)) return status;
    if (hasChecksum && stored != crc) return Status::ChecksumMismatch;
    return Status::Ok;
}

Status Decompressor::runSerial(uint32_t* crcOut) {
    const bool tar = frame.header().archiveKind != ARCHIVE_PLAIN;
    const uint32_t blockSize = frame.blockSize();
    std::unique_ptr<SuffixSorter> sorter;
    std::vector<uint8_t> buffer(blockSize > TAR_BLOCK ? blockSize : TAR_BLOCK);
    uint32_t crc = 0;
    while (!frame.done()) {
        const FrameUnit unit = frame.next();
        uint32_t primaryIndex = 0;
        if (unit.record) {
            Status status = frame.decodeNext(buffer.data(), &primaryIndex);
            if (failed(status)) return status;
        } else {
            const std::string* member = tar ? &frame.memberName() : nullptr;
            progress.report(VESK_STAGE_DECODE, unit, member);
            Status status = frame.decodeNext(buffer.data(), &primaryIndex);
            if (failed(status)) return status;
            progress.report(VESK_STAGE_INVERSE, unit, member);
            if (!sorter) sorter.reset(new SuffixSorter());
            if (!sorter->inverseTransform(buffer.data(), unit.length, primaryIndex)) return Status::Damaged;
        }
        crc = crc32cUpdate(crc, buffer.data(), unit.length);
        if (!sink->write(buffer.data(), unit.length)) return Status::WriteFailed;
    }
    *crcOut = crc;
    return Status::Ok;
}

}  // namespace vesk
