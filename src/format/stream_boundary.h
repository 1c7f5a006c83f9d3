// stream_boundary.h - the one place that decides what follows a stream's
// coded bytes: its checksum trailer, a segment index of the streams before
// it, the next joined stream, the end of the input, or damage. It owns the
// tags met there, the checks of the trailer's CRC and of an index against
// the streams it follows, and the rule that joins streams:
//
// A file is one or more streams one after another, each optionally followed
// by its checksum trailer, and any stream may be followed by an index of the
// N streams just before it (none of them before an earlier index). Every
// stream but the first restores at least one byte (so zero padding, which
// reads as empty streams, stays refused). At a stream boundary the four
// bytes "VKCS" are a checksum trailer and "VKSX" an index, never a header.
//
// It reads nothing itself. Whoever holds the bytes feeds it: the frame
// decoder (a stream read alone, and the bytes it has already loaded), the
// reader of joined streams from a source, and the decoder of pushed input.
// After each stream's coded bytes the feeder asks it, again and again, for
// wanted() bytes at stream offset at() and hands over what the input holds
// there (fewer only where the input ends), until a step is not Look. Bytes
// before at() have been checked and are passed over; the bytes it looked at
// but did not pass over (a next stream's header) are the feeder's still.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "format/checksum_trailer.h"
#include "format/container_header.h"
#include "format/status.h"

namespace vesk {

struct BoundaryStep {
    enum Kind : uint8_t {
        Look,        // feed it wanted() bytes at at()
        End,         // the input ended soundly here
        NextStream,  // another stream's header starts at at()
        Refused,     // `status` says why (Damaged, ChecksumMismatch)
    };
    Kind kind = Look;
    Status status = Status::Ok;
};

// Whether the `length` bytes at `bytes`, a stream and what follows its coded
// bytes, end with a checksum trailer, told by its tag alone (for a listing
// that decodes nothing; a decoder's check is StreamBoundary's).
bool endsWithChecksumTrailer(const uint8_t* bytes, uint64_t length);

class StreamBoundary {
public:
    // alone: the stream is all the input holds (a segment read where its
    // index puts it): only its checksum trailer may follow it. Otherwise
    // streams may be joined, with indexes among them.
    explicit StreamBoundary(bool alone) : alone(alone) {}
    bool isAlone() const { return alone; }

    // A stream begins with `header`: Damaged when it may not stand there
    // (every stream but the first restores at least one byte, so zero
    // padding, which reads as empty streams, is refused). Offsets count from
    // its first byte from now on. It may be said again of the same stream
    // (a start tried again on more input).
    Status streamStarted(const ContainerHeader& header);
    // Its coded bytes end `codedEnd` bytes after its first; `lastCoded` is
    // their last CHECKSUM_TRAILER_SIZE bytes (null when the coded bytes after
    // the header are fewer), `restoredCrc` the CRC-32C of what it restored.
    // It may be said again until the first take() (an end tried again).
    void streamEnded(uint64_t codedEnd, const uint8_t* lastCoded, uint32_t restoredCrc);

    // The stream offset of the bytes to be fed next, and how many.
    uint64_t at() const { return offset; }
    size_t wanted() const;
    // Feeds it the bytes wanted at at(): `got` of them, fewer only when the
    // input ends with them.
    BoundaryStep take(const uint8_t* bytes, size_t got);

private:
    enum class Stage : uint8_t { Trailer, Next, IndexHead, Index, AfterIndex, Decided };

    BoundaryStep trailer(const uint8_t* bytes, size_t got);
    BoundaryStep indexHead(const uint8_t* bytes, size_t got);
    BoundaryStep index(const uint8_t* bytes, size_t got);
    BoundaryStep decided(BoundaryStep::Kind kind, Status status = Status::Ok);

    const bool alone;
    Stage stage = Stage::Decided;
    uint64_t streamsEnded = 0;  // streams whose trailer (or its absence) was passed
    uint64_t offset = 0;
    uint32_t restoredLength = 0;  // of the current stream
    uint32_t restoredCrc = 0;
    uint8_t lastCoded[CHECKSUM_TRAILER_SIZE] = {};
    bool hasLastCoded = false;
    uint64_t indexSize = 0;  // of the index being read
    // Coded and restored length of each stream since the last index.
    std::vector<std::pair<uint64_t, uint32_t>> sinceIndex;
};

}  // namespace vesk
