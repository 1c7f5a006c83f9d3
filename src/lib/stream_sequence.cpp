// stream_sequence.cpp - one stream after another, trailers and indexes
// between them.
#include "lib/stream_sequence.h"

#include <cstring>
#include <utility>

#include "format/checksum_trailer.h"

namespace vesk {

namespace {

uint32_t littleEndian32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

StreamSequence::StreamSequence(unsigned threads, const ProgressReporter& progress, ByteSource* source,
                               ByteSink* sink)
    : threads(threads), progress(progress), source(source), sink(sink) {}

StreamSequence::~StreamSequence() = default;

Status StreamSequence::start() {
    current.reset(new Decompressor(threads, progress, &source, sink));
    current->setMemoryLimit(memoryLimit);
    current->setFollowed();
    Status status = current->start();
    if (failed(status)) return status;
    first = current->header();
    if (followsOthers && first.uncompressedLength == 0) return Status::Damaged;
    return Status::Ok;
}

Status StreamSequence::endOfStream(Decompressor* decoded, uint64_t streamStart) {
    std::vector<uint8_t> following;
    uint8_t lastBytes[CHECKSUM_TRAILER_SIZE];
    bool hasLastBytes = false;
    decoded->takeFollowing(&following, lastBytes, &hasLastBytes);
    source.unread(std::move(following));
    // A checksum trailer follows the coded stream, or damage made the coded
    // stream run on into it: its last eight bytes are then the trailer (as
    // for a stream alone).
    const uint8_t* next = nullptr;
    const size_t got = source.peek(CHECKSUM_TRAILER_SIZE, &next);
    if (source.failed()) return Status::ReadFailed;
    const uint8_t* trailer = nullptr;
    if (got >= 4 && std::memcmp(next, CHECKSUM_MAGIC, 4) == 0) {
        if (got < CHECKSUM_TRAILER_SIZE) return Status::Damaged;
        trailer = next;
    } else if (hasLastBytes && std::memcmp(lastBytes, CHECKSUM_MAGIC, 4) == 0) {
        trailer = lastBytes;
    }
    if (trailer != nullptr && littleEndian32(trailer + 4) != decoded->dataChecksum())
        return Status::ChecksumMismatch;
    if (trailer == next && trailer != nullptr) source.skip(CHECKSUM_TRAILER_SIZE);
    const uint64_t coded = source.position() - streamStart;
    sinceIndex.emplace_back(coded, decoded->header().uncompressedLength);
    ++streams;
    return Status::Ok;
}

Status StreamSequence::readIndex() {
    const uint8_t* head = nullptr;
    if (source.peek(SEGMENT_INDEX_HEAD_SIZE, &head) != SEGMENT_INDEX_HEAD_SIZE) return Status::Damaged;
    // The index covers streams already decoded: its count is bounded by them,
    // so a damaged count asks for nothing.
    const int64_t count = segmentIndexCount(head, UINT64_MAX);
    if (count < 0 || static_cast<uint64_t>(count) > sinceIndex.size()) return Status::Damaged;
    const size_t size = static_cast<size_t>(segmentIndexSize(static_cast<uint64_t>(count)));
    const uint8_t* bytes = nullptr;
    if (source.peek(size, &bytes) != size) return source.failed() ? Status::ReadFailed : Status::Damaged;
    std::vector<SegmentEntry> entries;
    if (!decodeSegmentIndex(bytes, static_cast<uint64_t>(count), &entries)) return Status::Damaged;
    // It covers the `count` streams just before it, exactly.
    const size_t first = sinceIndex.size() - entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].codedLength != sinceIndex[first + i].first ||
            entries[i].restoredLength != sinceIndex[first + i].second)
            return Status::Damaged;
    }
    source.skip(size);
    sinceIndex.clear();
    return Status::Ok;
}

Status StreamSequence::run() {
    if (!current) return Status::WrongStage;
    uint64_t streamStart = 0;
    for (;;) {
        Status status = current->run();
        if (failed(status)) return status;
        status = endOfStream(current.get(), streamStart);
        if (failed(status)) return status;
        current.reset();
        // What follows: the end, an index, or another stream.
        const uint8_t* next = nullptr;
        size_t got = source.peek(4, &next);
        if (source.failed()) return Status::ReadFailed;
        if (got == 4 && std::memcmp(next, SEGMENT_INDEX_MAGIC, 4) == 0) {
            status = readIndex();
            if (failed(status)) return status;
            got = source.peek(1, &next);
            if (source.failed()) return Status::ReadFailed;
        }
        if (got == 0) return Status::Ok;
        streamStart = source.position();
        current.reset(new Decompressor(threads, progress, &source, sink));
        current->setMemoryLimit(memoryLimit);
        current->setFollowed();
        status = current->start();
        if (failed(status)) return status;
        // Zero padding reads as empty streams: only the first may be empty.
        if (current->header().uncompressedLength == 0) return Status::Damaged;
    }
}

}  // namespace vesk
