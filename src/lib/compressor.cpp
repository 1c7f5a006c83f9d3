// compressor.cpp - checks, and the walk of the input into the compression
// pipeline.
#include "lib/compressor.h"

#include <cstring>

#include "lib/compression_pipeline.h"
#include "lib/input_copies.h"
#include "lib/thread_count.h"

#include "coder/flags.h"
#include "format/container_header.h"
#include "io/crc32c.h"
#include "transform/transform_limits.h"

namespace vesk {

Compressor::Compressor(unsigned threads, const ProgressReporter& progress, ByteSink* sink)
    : threads(threads == 0 ? 1 : threads), progress(progress), sink(sink) {}

// Defined here because the header only declares CompressionPipeline, and deleting it through its
// unique_ptr needs the complete type.
Compressor::~Compressor() = default;

Status Compressor::check(uint64_t length, unsigned options, uint32_t maxBlockSize) {
    if (options & ~(KNOWN_FLAGS | VESK_TAR | VESK_CHECKSUM)) return Status::BadArgument;
    if (length > LARGEST_INPUT) return Status::InputTooLarge;
    // The limit test has to come before this cast: cut to 32 bits, a length of 2^32 + 5 would be
    // judged as 5.
    const uint32_t blockSize = effectiveBlockSize(maxBlockSize, static_cast<uint32_t>(length));
    // An empty input has no blocks, so a block size of zero is accepted for it.
    if (length != 0 && blockSize == 0) return Status::BlockSizeZero;
    if (blockSize > MAX_BLOCK_SIZE) return Status::BlockSizeTooLarge;
    if ((options & VESK_TAR) && length % TAR_BLOCK != 0) return Status::NotTarArchive;
    return Status::Ok;
}

// A failed stream is over: its pipeline and frame go, and with them every
// byte not yet written, so that the sink is never called for it again.
Status Compressor::fail(Status status) {
    // A later failure never replaces the first, and the caller gets the first one back whatever
    // status was passed in.
    if (!failed(state)) state = status;
    // The pipeline holds a bare pointer to the frame, so it goes before the frame is abandoned.
    pipeline.reset();
    if (frame) frame->abandon();
    return state;
}

Status Compressor::begin(uint64_t length, unsigned options, uint32_t maxBlockSize) {
    pipeline.reset();
    frame.reset();  // an unfinished stream before this one is dropped unwritten
    // A refusal returns with no pipeline and leaves state alone, so a following write() gives
    // WrongStage, or the failure of an earlier stream.
    Status verdict = check(length, options, maxBlockSize);
    if (failed(verdict)) return verdict;
    state = Status::Ok;
    ContainerHeader header;
    header.maxBlockSize = maxBlockSize;
    header.uncompressedLength = static_cast<uint32_t>(length);
    // VESK_TAR and VESK_CHECKSUM are masked out here: the first travels as archiveKind, the second
    // reaches the frame only in finish().
    header.flags = options & KNOWN_FLAGS;
    header.archiveKind = (options & VESK_TAR) ? ARCHIVE_TAR : ARCHIVE_PLAIN;
    const uint32_t blockSize = effectiveBlockSize(maxBlockSize, header.uncompressedLength);

    checksum = (options & VESK_CHECKSUM) != 0;
    crc = 0;
    inputLeft = length;
    filled = 0;
    walk = FrameWalk(blockSize, header.uncompressedLength, header.archiveKind == ARCHIVE_TAR);
    if (!walk.done()) unit = walk.next();
    room = nullptr;
    frame.reset(new FrameEncoder(header, sink));
    frame->start();
    const unsigned usable = threadsToUse(threads, length, blockSize, header.archiveKind == ARCHIVE_TAR,
                                         CompressionPipeline::memoryPerThread(blockSize));
    pipeline.reset(new CompressionPipeline(CompressionPipeline::workersFor(usable, header.flags),
                                           header.flags, blockSize, progress, frame.get(), borrowed));
    return Status::Ok;
}

size_t Compressor::wanted() const {
    if (walk.done()) return 0;
    return unit.length - filled;
}

Status Compressor::completeUnit(const uint8_t* held, bool zeroedAfter) {
    const std::string* member = walk.tar() ? &walk.memberName() : nullptr;
    // Cleared for every kind of unit, so that the next one gets its own place: the record array or
    // a fresh block from the pipeline.
    room = nullptr;
    Status status;
    if (unit.record) {
        // The walk reads the record before the run-length stage may rewrite it.
        if (!walk.advance(record)) return fail(Status::NotTarArchive);
        status = pipeline->submitRecord(record);
    } else {
        status = held != nullptr ? pipeline->submitHeld(unit, member, held, zeroedAfter)
                                 : pipeline->submitBlock(unit, member);
        // The member name passed above is borrowed from the walk, so the walk moves on only after
        // the block is submitted.
        walk.advance();
    }
    if (failed(status)) return fail(status);
    // A submission can succeed while the frame has failed, so the frame is asked after each unit.
    if (frame->failed()) return fail(Status::WriteFailed);
    filled = 0;
    if (!walk.done()) unit = walk.next();
    return Status::Ok;
}

Status Compressor::write(const uint8_t* data, size_t size) { return take(data, size, false); }

Status Compressor::writeHeld(const uint8_t* data, size_t size, bool zeroedAfter) {
    return take(data, size, true, zeroedAfter);
}

Status Compressor::take(const uint8_t* data, size_t size, bool held, bool zeroedAfter) {
    if (failed(state)) return state;
    if (!pipeline) return Status::WrongStage;
    // Surplus input fails the stream before any byte of this piece is used; inputLeft therefore
    // cannot wrap below zero.
    if (size > inputLeft) return fail(Status::LengthMismatch);
    inputLeft -= size;
    // Taken over the bytes as they arrive, before a record gathered from them may be rewritten.
    if (checksum) crc = crc32cUpdate(crc, data, size);
    while (size != 0) {
        // Only a block that starts and ends within this piece is read in place. With 1000-byte
        // blocks, a held piece of 2500 bytes gives two such blocks and 500 copied bytes; the next
        // piece is then copied until that third block is full.
        if (held && room == nullptr && !unit.record && filled == 0 && size >= unit.length) {
            // A whole data block, read in place by its worker.
            const uint8_t* block = data;
            filled = unit.length;
            data += unit.length;
            size -= unit.length;
            // The promise of zeros covers only the end of the whole piece, so it is passed on just
            // for a block that uses up the last byte; size has already been reduced.
            Status status = completeUnit(block, zeroedAfter && size == 0);
            if (failed(status)) return status;
            continue;
        }
        if (room == nullptr) {
            if (unit.record) {
                room = record;
            } else {
                Status status = pipeline->prepareBlock(unit.length, &room);
                if (failed(status)) return fail(status);
            }
        }
        uint8_t* into = room;
        size_t take = unit.length - filled;
        // Bounded by what the unit lacks, so the copy stays inside room and the narrowing cast
        // below loses nothing.
        if (take > size) take = size;
        std::memcpy(into + filled, data, take);
        countInputCopy(take);
        filled += static_cast<uint32_t>(take);
        data += take;
        size -= take;
        if (filled == unit.length) {
            Status status = completeUnit(nullptr, false);
            if (failed(status)) return status;
        }
    }
    return Status::Ok;
}

Status Compressor::finish() {
    if (failed(state)) return state;
    if (!pipeline) return Status::WrongStage;
    if (inputLeft != 0) return fail(Status::LengthMismatch);
    Status status = pipeline->finish();
    if (failed(status)) return fail(status);
    // With the pipeline gone, a further write() or finish() returns WrongStage until begin() is
    // called again.
    pipeline.reset();
    // A tar walk that has not ended by now was broken by the input.
    if (!walk.done()) return fail(Status::NotTarArchive);
    // The checksum is handed over last, when crc covers the whole input; a null pointer tells the
    // frame there is none.
    status = frame->finish(checksum ? &crc : nullptr);
    if (failed(status)) return fail(status);
    return Status::Ok;
}

}  // namespace vesk
