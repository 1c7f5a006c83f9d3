// stream_boundary.cpp - trailer, index, next stream or end, decided once.
#include "format/stream_boundary.h"

#include <cassert>
#include <cstring>

#include "format/segment_index.h"
#include "io/little_endian.h"

namespace vesk {

namespace {
// A stream alone must end with its trailer: one byte more than a trailer is
// looked at, to see that the input ends there.
constexpr size_t ALONE_LOOK = CHECKSUM_TRAILER_SIZE + 1;
constexpr size_t MAGIC_SIZE = 4;
}  // namespace

bool endsWithChecksumTrailer(const uint8_t* bytes, uint64_t length) {
    return length >= CONTAINER_HEADER_SIZE + CHECKSUM_TRAILER_SIZE &&
           std::memcmp(bytes + length - CHECKSUM_TRAILER_SIZE, CHECKSUM_MAGIC, MAGIC_SIZE) == 0;
}

Status StreamBoundary::streamStarted(const ContainerHeader& header) {
    assert(stage == Stage::Decided);
    offset = 0;
    restoredLength = header.uncompressedLength;
    if (streamsEnded != 0 && header.uncompressedLength == 0) return Status::Damaged;
    return Status::Ok;
}

void StreamBoundary::streamEnded(uint64_t codedEnd, const uint8_t* last, uint32_t crc) {
    offset = codedEnd;
    restoredCrc = crc;
    hasLastCoded = last != nullptr;
    if (hasLastCoded) std::memcpy(lastCoded, last, sizeof lastCoded);
    stage = Stage::Trailer;
}

size_t StreamBoundary::wanted() const {
    switch (stage) {
        case Stage::Trailer: return alone ? ALONE_LOOK : CHECKSUM_TRAILER_SIZE;
        case Stage::Next: return MAGIC_SIZE;
        case Stage::IndexHead: return SEGMENT_INDEX_HEAD_SIZE;
        case Stage::Index: return static_cast<size_t>(indexSize);
        case Stage::AfterIndex: return 1;
        case Stage::Decided: break;
    }
    return 0;
}

BoundaryStep StreamBoundary::decided(BoundaryStep::Kind kind, Status status) {
    stage = Stage::Decided;
    BoundaryStep step;
    step.kind = kind;
    step.status = status;
    return step;
}

BoundaryStep StreamBoundary::take(const uint8_t* bytes, size_t got) {
    assert(got <= wanted());
    switch (stage) {
        case Stage::Trailer: return trailer(bytes, got);
        case Stage::Next:
            if (got == MAGIC_SIZE && std::memcmp(bytes, SEGMENT_INDEX_MAGIC, MAGIC_SIZE) == 0) {
                stage = Stage::IndexHead;
                return BoundaryStep();
            }
            return decided(got == 0 ? BoundaryStep::End : BoundaryStep::NextStream);
        case Stage::IndexHead: return indexHead(bytes, got);
        case Stage::Index: return index(bytes, got);
        case Stage::AfterIndex: return decided(got == 0 ? BoundaryStep::End : BoundaryStep::NextStream);
        case Stage::Decided: break;
    }
    assert(false && "fed after a decision");
    return decided(BoundaryStep::Refused, Status::Damaged);
}

BoundaryStep StreamBoundary::trailer(const uint8_t* bytes, size_t got) {
    const bool magic = got >= MAGIC_SIZE && std::memcmp(bytes, CHECKSUM_MAGIC, MAGIC_SIZE) == 0;
    // Damage may make a coded stream run on into its trailer: when no
    // trailer follows it but its own last eight bytes look like one, they
    // are taken as the trailer, and the data must match it. (A sound stream
    // without a trailer is refused so only when its last coded bytes happen
    // to begin with the magic, once in 2^32 streams.) A stream alone takes
    // that view only when the input ends with its coded bytes.
    const uint8_t* found = nullptr;
    bool follows = false;
    if (magic && (got == CHECKSUM_TRAILER_SIZE || (!alone && got > CHECKSUM_TRAILER_SIZE))) {
        found = bytes;
        follows = true;
    } else if (magic || (alone && got != 0)) {
        return decided(BoundaryStep::Refused, Status::Damaged);
    } else if (hasLastCoded && std::memcmp(lastCoded, CHECKSUM_MAGIC, MAGIC_SIZE) == 0) {
        found = lastCoded;
    }
    if (found != nullptr && getLittleEndian32(found + MAGIC_SIZE) != restoredCrc)
        return decided(BoundaryStep::Refused, Status::ChecksumMismatch);
    if (follows) offset += CHECKSUM_TRAILER_SIZE;
    ++streamsEnded;
    if (alone) return decided(BoundaryStep::End);
    sinceIndex.emplace_back(offset, restoredLength);
    stage = Stage::Next;
    return BoundaryStep();
}

BoundaryStep StreamBoundary::indexHead(const uint8_t* bytes, size_t got) {
    if (got != SEGMENT_INDEX_HEAD_SIZE) return decided(BoundaryStep::Refused, Status::Damaged);
    // The index covers streams already decoded: its count is bounded by
    // them, so a damaged count asks for nothing.
    const int64_t count = segmentIndexCount(bytes, UINT64_MAX);
    if (count < 0 || static_cast<uint64_t>(count) > sinceIndex.size())
        return decided(BoundaryStep::Refused, Status::Damaged);
    indexSize = segmentIndexSize(static_cast<uint64_t>(count));
    stage = Stage::Index;
    return BoundaryStep();
}

BoundaryStep StreamBoundary::index(const uint8_t* bytes, size_t got) {
    const uint64_t count = (indexSize - SEGMENT_INDEX_FIXED_SIZE) / SEGMENT_ENTRY_SIZE;
    std::vector<SegmentEntry> entries;
    if (got != indexSize || !decodeSegmentIndex(bytes, count, &entries))
        return decided(BoundaryStep::Refused, Status::Damaged);
    // It covers the `count` streams just before it, exactly.
    const size_t first = sinceIndex.size() - entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].codedLength != sinceIndex[first + i].first ||
            entries[i].restoredLength != sinceIndex[first + i].second)
            return decided(BoundaryStep::Refused, Status::Damaged);
    }
    sinceIndex.clear();
    offset += indexSize;
    stage = Stage::AfterIndex;
    return BoundaryStep();
}

}  // namespace vesk
