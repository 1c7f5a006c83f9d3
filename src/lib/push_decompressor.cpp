// push_decompressor.cpp - pushed pieces decoded as far as they go, on the
// caller's thread.
#include "lib/push_decompressor.h"

#include <cstring>

#include "lib/decompression_pipeline.h"
#include "lib/decompressor.h"
#include "lib/thread_count.h"
#include "format/checksum_trailer.h"
#include "format/segment_index.h"
#include "transform/transform_limits.h"

namespace vesk {

bool LentOutput::write(const uint8_t* data, size_t size) {
    if (size != 0) pieces.push_back(Piece{data, size});
    return true;
}

size_t LentOutput::take(uint8_t* into, size_t room) {
    size_t given = 0;
    while (first < pieces.size() && given < room) {
        Piece& piece = pieces[first];
        const size_t give = piece.size < room - given ? piece.size : room - given;
        std::memcpy(into + given, piece.data, give);
        given += give;
        piece.data += give;
        piece.size -= give;
        if (piece.size == 0) ++first;
    }
    if (first == pieces.size()) {
        pieces.clear();
        first = 0;
    }
    return given;
}

PushDecompressor::PushDecompressor(unsigned threads, const ProgressReporter& progress, ByteSink* writer)
    : threads(threads == 0 ? 1 : threads), progress(progress), sink(writer != nullptr ? writer : &output) {}

namespace {

uint32_t littleEndian32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

PushDecompressor::~PushDecompressor() { pipeline.reset(); }

bool PushDecompressor::header(ContainerHeader* out) const {
    if (!headerRead) return false;
    *out = first;
    return true;
}

Status PushDecompressor::startStream(bool* waiting) {
    if (!input.beginStart()) {
        *waiting = true;
        return Status::Ok;
    }
    frame.reset(new FrameDecoder(&input, MAX_BLOCK_SIZE, PushedInput::LOAD_SIZE));
    // The header alone first, so that the memory limit is weighed before the
    // decoder's tables are made.
    Status status = frame->readHeader();
    if (input.startRanShort(*frame)) {
        frame.reset();
        *waiting = true;
        return Status::Ok;
    }
    if (failed(status)) return status;
    const ContainerHeader& header = frame->header();
    if (streams == 0) {
        first = header;
        headerRead = true;
    } else if (header.uncompressedLength == 0) {
        return Status::Damaged;  // zero padding reads as empty streams: only the first may be empty
    }
    unsigned usable = threadsToUse(threads, header.uncompressedLength, frame->blockSize(),
                                   header.archiveKind != ARCHIVE_PLAIN,
                                   DecompressionPipeline::memoryPerThread(frame->blockSize()));
    if (memoryLimit != 0) {
        while (usable > 1 && Decompressor::memoryNeeded(frame->blockSize(), usable) > memoryLimit) --usable;
        if (Decompressor::memoryNeeded(frame->blockSize(), usable) > memoryLimit) return Status::MemoryLimit;
    }
    status = frame->start();
    if (input.startRanShort(*frame)) {
        frame.reset();
        *waiting = true;
        return Status::Ok;
    }
    if (failed(status)) return status;
    streamDone = false;
    trailerSeen = false;
    pipeline.reset(new DecompressionPipeline(DecompressionPipeline::workersFor(usable, false), progress,
                                             frame.get(), sink, nullptr, &input));
    return Status::Ok;
}

// After the last unit: the rest written and the coded stream's end checked;
// what follows it is looked at by betweenStreams().
Status PushDecompressor::endStream(bool* waiting) {
    Status status = pipeline->drain();
    if (failed(status)) return status;
    // The last blocks are taken before the pipeline that holds them may end.
    if (!output.empty()) return Status::Ok;
    // The end tried as a block is: undone while it needs bytes not yet
    // pushed.
    std::vector<uint8_t> following;
    status = input.finishPart(*frame, &following, last, &hasLast, waiting);
    if (*waiting) return Status::Ok;
    if (failed(status)) return status;
    restoredCrc = pipeline->crc();
    // What follows is looked at from the coded stream's end: `following`
    // holds only what the last load brought of it.
    after = frame->codedEnd();
    streamDone = true;
    return betweenStreams(waiting);
}

// The index of the streams just before it (segment_index.h).
Status PushDecompressor::readIndex(bool* waiting) {
    const uint8_t* head = nullptr;
    size_t got = 0;
    if (!input.peek(after, SEGMENT_INDEX_HEAD_SIZE, &head, &got)) {
        *waiting = true;
        return Status::Ok;
    }
    if (got != SEGMENT_INDEX_HEAD_SIZE) return Status::Damaged;
    // The index covers streams already decoded: its count is bounded by them.
    const int64_t count = segmentIndexCount(head, UINT64_MAX);
    if (count < 0 || static_cast<uint64_t>(count) > sinceIndex.size()) return Status::Damaged;
    const size_t size = static_cast<size_t>(segmentIndexSize(static_cast<uint64_t>(count)));
    const uint8_t* bytes = nullptr;
    if (!input.peek(after, size, &bytes, &got)) {
        *waiting = true;
        return Status::Ok;
    }
    if (got != size) return Status::Damaged;
    std::vector<SegmentEntry> entries;
    if (!decodeSegmentIndex(bytes, static_cast<uint64_t>(count), &entries)) return Status::Damaged;
    const size_t firstCovered = sinceIndex.size() - entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].codedLength != sinceIndex[firstCovered + i].first ||
            entries[i].restoredLength != sinceIndex[firstCovered + i].second)
            return Status::Damaged;
    }
    after += size;
    sinceIndex.clear();
    return Status::Ok;
}

// What follows a stream's coded bytes: its checksum trailer, then the end,
// an index, or the next stream, whose decoder then starts. The same rule as
// StreamSequence's for pulled input.
Status PushDecompressor::betweenStreams(bool* waiting) {
    const uint8_t* next = nullptr;
    size_t got = 0;
    if (!trailerSeen) {
        if (!input.peek(after, CHECKSUM_TRAILER_SIZE, &next, &got)) {
            *waiting = true;
            return Status::Ok;
        }
        // A checksum trailer follows the coded stream, or damage made the
        // coded stream run on into it: its last eight bytes are then the
        // trailer.
        const uint8_t* trailer = nullptr;
        if (got >= 4 && std::memcmp(next, CHECKSUM_MAGIC, 4) == 0) {
            if (got < CHECKSUM_TRAILER_SIZE) return Status::Damaged;
            trailer = next;
        } else if (hasLast && std::memcmp(last, CHECKSUM_MAGIC, 4) == 0) {
            trailer = last;
        }
        if (trailer != nullptr && littleEndian32(trailer + 4) != restoredCrc) return Status::ChecksumMismatch;
        if (trailer == next && trailer != nullptr) after += CHECKSUM_TRAILER_SIZE;
        // Stream offsets count from this stream's first byte.
        sinceIndex.emplace_back(after, frame->header().uncompressedLength);
        ++streams;
        trailerSeen = true;
    }
    if (!input.peek(after, 4, &next, &got)) {
        *waiting = true;
        return Status::Ok;
    }
    if (got == 4 && std::memcmp(next, SEGMENT_INDEX_MAGIC, 4) == 0) {
        const uint64_t before = after;
        Status status = readIndex(waiting);
        if (failed(status) || *waiting) return status;
        if (after == before) return Status::Damaged;
        if (!input.peek(after, 1, &next, &got)) {
            *waiting = true;
            return Status::Ok;
        }
    }
    if (got == 0) return Status::StreamEnd;
    pipeline.reset();
    frame.reset();
    input.nextStream(after);
    return startStream(waiting);
}

// Whether what waits for input is cheap to try with what is held: a
// header, the bytes after a stream, its end, or the first or last block of
// a stream (or of a member), whose bytes the caller may have given whole;
// a block amid others is worth a try only with half of what it is thought
// to need (pushed_input.h).
bool PushDecompressor::waitCostsLittle() const {
    if (!pipeline || streamDone || frame->done()) return true;
    const FrameUnit unit = frame->next();
    return unit.record || unit.number <= 1 || unit.number >= unit.count;
}

Status PushDecompressor::advance(bool* waiting) {
    *waiting = false;
    if (!pipeline) return startStream(waiting);
    if (streamDone) return betweenStreams(waiting);
    if (!frame->done()) return pipeline->step(waiting);
    return endStream(waiting);
}

Status PushDecompressor::push(const uint8_t* src, size_t size, size_t* used, uint8_t* dst, size_t capacity,
                              size_t* written, bool endOfInput) {
    *used = 0;
    *written = 0;
    input.beginCall(size != 0);
    bool waitingForInput = false;
    for (;;) {
        // Restored bytes first, so that no more than a step's output waits.
        *written += output.take(dst + *written, capacity - *written);
        if (!output.empty()) return Status::Ok;  // dst is full
        if (ended) {
            pipeline.reset();  // it held the bytes lent
            return result;
        }
        if (waitingForInput) return Status::Ok;
        const size_t took = input.push(src + *used, size - *used);
        *used += took;
        if (endOfInput && *used == size) input.end();
        bool waiting = false;
        Status status = advance(&waiting);
        if (failed(status) || status == Status::StreamEnd) {
            // The output restored before a failure is still handed out.
            ended = true;
            result = status;
            continue;
        }
        // Waiting for input: go on only while this call still has some, or
        // the bytes held are worth a try now (pushed_input.h).
        if (waiting && (took == 0 || *used == size) && !input.tryWithWhatIsHeld(waitCostsLittle()))
            waitingForInput = true;
    }
}

}  // namespace vesk
