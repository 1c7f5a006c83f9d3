// push_decompressor.cpp - pushed pieces decoded as far as they go, on the
// caller's thread.
#include "lib/push_decompressor.h"

#include <cstring>

#include "lib/decompression_pipeline.h"
#include "lib/decompressor.h"
#include "lib/thread_count.h"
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
    if (!headerRead) {
        first = header;
        headerRead = true;
    }
    status = boundary.streamStarted(header);
    if (failed(status)) return status;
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
    status = input.finish(*frame, &boundary, pipeline->crc(), waiting);
    if (*waiting || failed(status)) return status;
    streamDone = true;
    return betweenStreams(waiting);
}

// What follows a stream's coded bytes, fed to the boundary as it comes:
// the end, or the next stream, whose decoder then starts.
Status PushDecompressor::betweenStreams(bool* waiting) {
    for (;;) {
        const uint8_t* bytes = nullptr;
        size_t got = 0;
        if (!input.peek(boundary.at(), boundary.wanted(), &bytes, &got)) {
            *waiting = true;
            return Status::Ok;
        }
        const BoundaryStep step = boundary.take(bytes, got);
        if (step.kind == BoundaryStep::Look) continue;
        if (step.kind == BoundaryStep::End) return Status::StreamEnd;
        if (step.kind == BoundaryStep::Refused) return step.status;
        break;
    }
    pipeline.reset();
    frame.reset();
    input.nextStream(boundary.at());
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
