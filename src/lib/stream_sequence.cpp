// stream_sequence.cpp - one stream after another, what lies between them fed
// to the stream boundary.
#include "lib/stream_sequence.h"

#include <cassert>
#include <utility>
#include <vector>

namespace vesk {

StreamSequence::StreamSequence(unsigned threads, const ProgressReporter& progress, ByteSource* source,
                               ByteSink* sink)
    : threads(threads), progress(progress), source(source), sink(sink) {}

StreamSequence::~StreamSequence() = default;

Status StreamSequence::startStream() {
    // Taken before the decompressor reads anything: boundary.at() counts from the stream's first
    // byte, so between() and run() add streamStart to it to get a source position.
    streamStart = source.position();
    current.reset(new Decompressor(threads, progress, &source, sink));
    current->setMemoryLimit(memoryLimit);
    current->joinTo(&boundary);
    Status status = current->start();
    if (failed(status)) return status;
    return boundary.streamStarted(current->header());
}

Status StreamSequence::start() {
    Status status = startStream();
    // Copied because run() frees current after each stream, while header() must go on returning
    // the first one's.
    if (!failed(status)) first = current->header();
    return status;
}

BoundaryStep StreamSequence::between() {
    for (;;) {
        // Bytes before the boundary's offset were looked at and checked.
        const uint64_t at = streamStart + boundary.at();
        assert(at >= source.position());
        // With streamStart 1000, boundary.at() 240 and the source at 1200, this skips 40 bytes to
        // reach 1240.
        source.skip(static_cast<size_t>(at - source.position()));
        const uint8_t* bytes = nullptr;
        const size_t got = source.peek(boundary.wanted(), &bytes);
        // Asked before the boundary sees the bytes, so that a read error is not judged as the end
        // of the input.
        if (source.failed()) {
            BoundaryStep failure;
            failure.kind = BoundaryStep::Refused;
            failure.status = Status::ReadFailed;
            return failure;
        }
        const BoundaryStep step = boundary.take(bytes, got);
        if (step.kind != BoundaryStep::Look) return step;
    }
}

Status StreamSequence::run() {
    // Null before start(), and again once a run has ended, so a second run() is refused.
    if (!current) return Status::WrongStage;
    for (;;) {
        Status status = current->run();
        if (failed(status)) return status;
        std::vector<uint8_t> following;
        current->takeFollowing(&following);
        // Bytes read past the stream's end go back before between() runs, which measures its skip
        // from source.position().
        source.unread(std::move(following));
        current.reset();
        const BoundaryStep step = between();
        if (step.kind == BoundaryStep::End) return Status::Ok;
        if (step.kind == BoundaryStep::Refused) return step.status;
        // The next stream starts where the boundary stopped.
        source.skip(static_cast<size_t>(streamStart + boundary.at() - source.position()));
        status = startStream();
        if (failed(status)) return status;
    }
}

}  // namespace vesk
