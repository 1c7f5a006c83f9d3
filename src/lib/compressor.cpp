// compressor.cpp - checks, the walk of the input and the one-thread coding of
// each block.
#include "lib/compressor.h"

#include <cstring>

#include "lib/compression_pipeline.h"
#include "lib/thread_count.h"

#include "coder/flags.h"
#include "format/container_header.h"
#include "io/crc32c.h"
#include "transform/forward_transform.h"

namespace vesk {

Compressor::Compressor(unsigned threads, const ProgressReporter& progress, ByteSink* sink)
    : threads(threads == 0 ? 1 : threads), progress(progress), sink(sink) {}

Compressor::~Compressor() = default;

Status Compressor::check(uint64_t length, unsigned options, uint32_t maxBlockSize) {
    if (options & ~(KNOWN_FLAGS | VESK_TAR | VESK_CHECKSUM)) return Status::BadArgument;
    if (length > LARGEST_INPUT) return Status::InputTooLarge;
    const uint32_t blockSize = effectiveBlockSize(maxBlockSize, static_cast<uint32_t>(length));
    if (length != 0 && blockSize == 0) return Status::BlockSizeZero;
    if (blockSize > MAX_BLOCK_SIZE) return Status::BlockSizeTooLarge;
    if ((options & VESK_TAR) && length % TAR_BLOCK != 0) return Status::NotTarArchive;
    return Status::Ok;
}

Status Compressor::fail(Status status) {
    if (!failed(state)) state = status;
    return state;
}

Status Compressor::begin(uint64_t length, unsigned options, uint32_t maxBlockSize) {
    Status verdict = check(length, options, maxBlockSize);
    if (failed(verdict)) return verdict;
    state = Status::Ok;
    ContainerHeader header;
    header.maxBlockSize = maxBlockSize;
    header.uncompressedLength = static_cast<uint32_t>(length);
    header.flags = options & KNOWN_FLAGS;
    header.archiveKind = (options & VESK_TAR) ? ARCHIVE_TAR : ARCHIVE_PLAIN;
    const uint32_t blockSize = effectiveBlockSize(maxBlockSize, header.uncompressedLength);

    checksum = (options & VESK_CHECKSUM) != 0;
    crc = 0;
    inputLeft = length;
    filled = 0;
    walk = FrameWalk(blockSize, header.uncompressedLength, header.archiveKind == ARCHIVE_TAR);
    if (!walk.done()) unit = walk.next();
    pipeline.reset();
    room = nullptr;
    frame.reset(new FrameEncoder(header, sink));
    frame->start();
    const unsigned usable = threadsToUse(threads, length, blockSize, header.archiveKind == ARCHIVE_TAR,
                                         CompressionPipeline::memoryPerThread(blockSize));
    if (usable > 1) {
        // In range-coder modes the calling thread codes all the time, so one
        // thread fewer transforms beside it.
        const bool rangeMode = (header.flags & FLAG_RANGE_CODER) != 0;
        pipeline.reset(new CompressionPipeline(rangeMode ? usable - 1 : usable, header.flags, blockSize,
                                               progress, frame.get()));
    } else {
        if (!sorter) sorter.reset(new ForwardTransform());
        // The one-thread buffer is grown, never shrunk, across streams.
        const size_t need = blockSize == 0 ? 0 : forwardWorkSize(blockSize);
        work.reserve(need);
    }
    return Status::Ok;
}


size_t Compressor::wanted() const {
    if (walk.done()) return 0;
    return unit.length - filled;
}

Status Compressor::completeUnit() {
    const std::string* member = walk.tar() ? &walk.memberName() : nullptr;
    room = nullptr;
    if (unit.record) {
        // The walk reads the record before the run-length stage may rewrite it.
        if (!walk.advance(record)) return fail(Status::NotTarArchive);
        if (pipeline) {
            Status status = pipeline->submitRecord(record);
            if (failed(status)) return fail(status);
        } else {
            frame->encodeRecord(record);
        }
    } else if (pipeline) {
        Status status = pipeline->submitBlock(unit, member);
        if (failed(status)) return fail(status);
        walk.advance();
    } else {
        progress.report(VESK_STAGE_TRANSFORM, unit, member);
        uint32_t primaryIndex = 0;
        sorter->forwardTransform(work.data(), unit.length, &primaryIndex);
        progress.report(VESK_STAGE_ENCODE, unit, member);
        frame->encodeData(work.data(), unit.length, primaryIndex);
        walk.advance();
    }
    if (frame->failed()) return fail(Status::WriteFailed);
    filled = 0;
    if (!walk.done()) unit = walk.next();
    return Status::Ok;
}

Status Compressor::write(const uint8_t* data, size_t size) {
    if (!frame) return Status::WrongStage;
    if (failed(state)) return state;
    if (size > inputLeft) return fail(Status::LengthMismatch);
    inputLeft -= size;
    if (checksum) crc = crc32cUpdate(crc, data, size);
    while (size != 0) {
        if (room == nullptr) {
            if (unit.record) {
                room = record;
            } else if (pipeline) {
                Status status = pipeline->prepareBlock(unit.length, &room);
                if (failed(status)) return fail(status);
            } else {
                room = work.data();
            }
        }
        uint8_t* into = room;
        size_t take = unit.length - filled;
        if (take > size) take = size;
        std::memcpy(into + filled, data, take);
        filled += static_cast<uint32_t>(take);
        data += take;
        size -= take;
        if (filled == unit.length) {
            Status status = completeUnit();
            if (failed(status)) return status;
        }
    }
    return Status::Ok;
}

Status Compressor::finish() {
    if (!frame) return Status::WrongStage;
    if (failed(state)) return state;
    if (inputLeft != 0) return fail(Status::LengthMismatch);
    if (pipeline) {
        Status status = pipeline->finish();
        if (failed(status)) return fail(status);
        pipeline.reset();
    }
    // A tar walk that has not ended by now was broken by the input.
    if (!walk.done()) return fail(Status::NotTarArchive);
    Status status = frame->finish(checksum ? &crc : nullptr);
    if (failed(status)) return fail(status);
    return Status::Ok;
}

}  // namespace vesk
