// frame_decoder.cpp - header checks, block decoding, end and trailer of a
// coded stream.
#include "format/frame_decoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "coder/flags.h"
#include "format/checksum_trailer.h"
#include "format/compress_bound.h"
#include "format/raw_block_start.h"
#include "format/tar_record.h"
#include "io/read_work.h"

namespace vesk {

namespace {
constexpr uint32_t SMALL_STREAM_BUFFER = 4096;
// Bytes the decoder may read beyond a coded stream's end: raw mode's bit
// look-ahead (up to 5), or the range decoder's two at its finish.
constexpr uint64_t DECODER_READ_AHEAD = 8;
// What finish() keeps of the bytes around a coded stream's end: its last
// CHECKSUM_TRAILER_SIZE and what a stream alone may have after them.
constexpr size_t READ_BACK_FOR_END = 2 * CHECKSUM_TRAILER_SIZE + 1;
}  // namespace

FrameDecoder::FrameDecoder(ByteSource* source, uint32_t blockLimit, uint32_t bufferSize)
    : source(source), blockLimit(blockLimit), bufferSize(bufferSize) {}

FrameDecoder::~FrameDecoder() = default;

Status FrameDecoder::checkHeader(const ContainerHeader& header, uint32_t blockLimit) {
    const uint32_t length = header.uncompressedLength;
    const uint32_t blockSize = effectiveBlockSize(header.maxBlockSize, length);
    if (header.flags & ~KNOWN_FLAGS) return Status::Damaged;
    if (length != 0 && blockSize == 0) return Status::Damaged;
    if (header.archiveKind != ARCHIVE_PLAIN && length % TAR_BLOCK != 0) return Status::Damaged;
    if (blockSize > blockLimit) return Status::BlockSizeTooLarge;
    return Status::Ok;
}

Status FrameDecoder::readHeader() {
    if (headerRead) return headerStatus;
    headerRead = true;
    // The header first, straight from the source, so that the stream's
    // loads can be sized by what it announces: a sound stream ends within
    // its compress bound (and the few bytes the decoder reads ahead), and a
    // short stream that others follow then reads little beyond itself.
    uint8_t bytes[CONTAINER_HEADER_SIZE];
    const size_t got = source->read(bytes, sizeof bytes);
    countReadWork(got);
    uint64_t expectedEnd = CONTAINER_HEADER_SIZE;
    if (got == sizeof bytes) {
        containerHeader = ContainerHeader::fromBytes(bytes);
        headerStatus = checkHeader(containerHeader, blockLimit);
        if (!failed(headerStatus))
            expectedEnd = compressBound(containerHeader.uncompressedLength, containerHeader.flags,
                                        containerHeader.maxBlockSize,
                                        containerHeader.archiveKind != ARCHIVE_PLAIN, true) +
                          DECODER_READ_AHEAD;
    }
    // A source known to be short gets a buffer to fit: the stream zero-fills
    // what the source leaves of a load, which for a small input in memory
    // would cost more than decoding it.
    const uint64_t bound = source->sizeBound();
    uint64_t chosen = bufferSize != 0               ? bufferSize
                      : bound >= STREAM_BUFFER_SIZE ? STREAM_BUFFER_SIZE
                      : bound < SMALL_STREAM_BUFFER ? SMALL_STREAM_BUFFER
                                                    : bound;
    if (expectedEnd - CONTAINER_HEADER_SIZE < chosen)
        chosen = std::max<uint64_t>(expectedEnd - CONTAINER_HEADER_SIZE, InputStream::READ_BACK);
    stream.reset(new InputStream(source, static_cast<uint32_t>(chosen), expectedEnd, bytes,
                                 static_cast<uint32_t>(got)));
    // A header cut short: the bytes it lacks are handed out as the stream's
    // zeros past the end, and counted there.
    for (size_t i = got; i < sizeof bytes; ++i) bytes[i] = stream->getByte();
    if (stream->bytesPastEnd() != 0 || got != sizeof bytes)
        return headerStatus = stream->failed() ? Status::ReadFailed : Status::Damaged;
    headerBytes = CONTAINER_HEADER_SIZE;
    if (!failed(headerStatus))
        effectiveBlock = effectiveBlockSize(containerHeader.maxBlockSize, containerHeader.uncompressedLength);
    return headerStatus;
}

Status FrameDecoder::start() {
    Status verdict = readHeader();
    if (failed(verdict)) return verdict;
    const uint32_t length = containerHeader.uncompressedLength;
    const bool tar = containerHeader.archiveKind != ARCHIVE_PLAIN;
    walk = FrameWalk(effectiveBlock, length, tar);
    rangeDecoder.bind(stream.get());
    if (containerHeader.flags & FLAG_RANGE_CODER) rangeDecoder.start();
    decoder.reset(new BlockDecoder(containerHeader.flags, &rangeDecoder, stream.get()));
    return Status::Ok;
}

bool FrameDecoder::truncated() const {
    // The bit channel may have taken a few bytes beyond the bits it used;
    // anything more was never written: the stream is cut short.
    return decoder->channel().ranPastEnd();
}

Status FrameDecoder::decodeNext(uint8_t* into, uint32_t* primaryIndex) {
    if (walkBroken) return Status::Damaged;
    const FrameUnit unit = walk.next();
    if (unit.record) {
        if (!decoder->decodeBlock(into, TAR_BLOCK) || decoder->outputLength() != TAR_BLOCK)
            return stream->failed() ? Status::ReadFailed : Status::Damaged;
        if (truncated()) return stream->failed() ? Status::ReadFailed : Status::Damaged;
        // The record's size field tells the member's data; it must fit.
        if (!walk.advance(into)) walkBroken = true;
        return Status::Ok;
    }
    *primaryIndex = decoder->channel().getBits(32);
    if (!decoder->decodeBlock(into, roomFor(unit)) || decoder->outputLength() != unit.length || truncated())
        return stream->failed() ? Status::ReadFailed : Status::Damaged;
    if (*primaryIndex == 0 || *primaryIndex > unit.length) return Status::Damaged;
    walk.advance();
    return Status::Ok;
}

uint64_t FrameDecoder::bitPosition() const { return rawReadPosition(*stream, decoder->channel()); }

Status FrameDecoder::skipDecoded(uint64_t endBit, uint32_t length, uint32_t primaryIndex,
                                 const uint8_t* record) {
    if (walkBroken) return Status::Damaged;
    const FrameUnit unit = walk.next();
    const uint64_t here = bitPosition();
    if (unit.record != (record != nullptr) || length != unit.length || endBit < here) return Status::Damaged;
    decoder->channel().skipBits(endBit - here);
    if (truncated()) return stream->failed() ? Status::ReadFailed : Status::Damaged;
    if (unit.record) {
        if (!walk.advance(record)) walkBroken = true;  // as decodeNext
        return Status::Ok;
    }
    if (primaryIndex == 0 || primaryIndex > unit.length) return Status::Damaged;
    walk.advance();
    return Status::Ok;
}

void FrameDecoder::save(FrameCheckpoint* into) {
    into->offset = stream->handedOut();
    stream->lastBytes(into->last);
    BitReader& bits = decoder->channel();
    into->pendingBits = bits.unpackerState().pendingBits;
    into->pendingCount = bits.unpackerState().pendingCount;
    if (containerHeader.flags & FLAG_RANGE_CODER) {
        into->range = rangeDecoder.state();
        if (!into->models) into->models.reset(new BlockDecoder::Models());
        decoder->saveModels(into->models.get());
    }
    into->walk = walk;
    into->walkBroken = walkBroken;
}

void FrameDecoder::restore(const FrameCheckpoint& from) {
    stream->restart(from.offset, from.last);
    BitUnpacker& unpacker = decoder->channel().unpackerState();
    unpacker.pendingBits = from.pendingBits;
    unpacker.pendingCount = from.pendingCount;
    if (containerHeader.flags & FLAG_RANGE_CODER) {
        InputStream* in = rangeDecoder.state().in;
        rangeDecoder.state() = from.range;
        rangeDecoder.state().in = in;
        decoder->restoreModels(*from.models);
    }
    walk = from.walk;
    walkBroken = from.walkBroken;
}

Status FrameDecoder::endCodedStream(uint64_t* end) {
    if (walkBroken) return Status::Damaged;
    uint64_t readAhead;
    if (containerHeader.flags & FLAG_RANGE_CODER) {
        // The trailer must count the bytes the stream was read with; finish
        // reads two bytes beyond the coded data, as a start would.
        if (!rangeDecoder.finish()) return Status::Damaged;
        readAhead = 2;
    } else {
        readAhead = decoder->channel().readAhead();
    }
    if (stream->failed()) return Status::ReadFailed;
    if (stream->bytesPastEnd() > readAhead) return Status::Damaged;
    *end = stream->handedOut() - readAhead;
    codedEndOffset = *end;
    return Status::Ok;
}

Status FrameDecoder::finish(StreamBoundary* boundary, uint32_t restoredCrc) {
    uint64_t end = 0;
    const Status ended = endCodedStream(&end);
    if (failed(ended)) return ended;
    // The coded stream's last bytes (which a damaged stream may have run on
    // into its trailer with), then, for a stream alone, the rest of the
    // source, read to its end.
    const uint64_t back = end >= CONTAINER_HEADER_SIZE + CHECKSUM_TRAILER_SIZE ? CHECKSUM_TRAILER_SIZE : 0;
    uint8_t bytes[READ_BACK_FOR_END];
    uint64_t count = 0;
    if (boundary->isAlone()) {
        count = stream->restFrom(end - back, bytes, sizeof bytes);
    } else if (back != 0) {
        // The bytes handed out last end with the few read ahead of the end.
        uint8_t handedOut[InputStream::READ_BACK];
        stream->lastBytes(handedOut);
        const uint64_t ahead = stream->handedOut() - end;
        assert(ahead + back <= sizeof handedOut);
        std::memcpy(bytes, handedOut + sizeof handedOut - ahead - back, back);
        count = back;
    }
    if (stream->failed()) return Status::ReadFailed;
    boundary->streamEnded(end, back != 0 ? bytes : nullptr, restoredCrc);
    if (!boundary->isAlone()) return Status::Ok;
    const uint64_t rest = count - back;
    assert(boundary->at() == end);
    const size_t fed = rest < boundary->wanted() ? static_cast<size_t>(rest) : boundary->wanted();
    const BoundaryStep step = boundary->take(bytes + back, fed);
    // Alone, the trailer is the last thing a stream may have: one look decides.
    assert(step.kind != BoundaryStep::Look && step.kind != BoundaryStep::NextStream);
    return step.kind == BoundaryStep::End ? Status::Ok : step.status;
}

void FrameDecoder::following(std::vector<uint8_t>* out) const { stream->loadedFrom(codedEndOffset, out); }

}  // namespace vesk
