// push_decompressor.cpp - pushed pieces decoded as far as they go, on the
// caller's thread.
#include "lib/push_decompressor.h"

#include <cstring>

#include "lib/decompression_pipeline.h"
#include "lib/thread_count.h"
#include "transform/transform_limits.h"

namespace vesk {

PushDecompressor::PushDecompressor(unsigned threads, const ProgressReporter& progress, ByteSink* writer)
    : threads(threads == 0 ? 1 : threads), progress(progress), queue(&output),
      sink(writer != nullptr ? writer : &queue) {}

PushDecompressor::~PushDecompressor() { pipeline.reset(); }

bool PushDecompressor::header(ContainerHeader* out) const {
    if (!headerRead) return false;
    *out = frame->header();
    return true;
}

Status PushDecompressor::startStream(bool* waiting) {
    if (!input.beginStart()) {
        *waiting = true;
        return Status::Ok;
    }
    frame.reset(new FrameDecoder(&input, MAX_BLOCK_SIZE, PushedInput::LOAD_SIZE));
    Status status = frame->start();
    if (input.startRanShort(*frame)) {
        frame.reset();
        *waiting = true;
        return Status::Ok;
    }
    if (failed(status)) return status;
    headerRead = true;
    const ContainerHeader& header = frame->header();
    const unsigned usable = threadsToUse(threads, header.uncompressedLength, frame->blockSize(),
                                         header.archiveKind != ARCHIVE_PLAIN,
                                         DecompressionPipeline::memoryPerThread(frame->blockSize()));
    pipeline.reset(new DecompressionPipeline(DecompressionPipeline::workersFor(usable, false), progress,
                                             frame.get(), sink, nullptr, &input));
    return Status::Ok;
}

// After the last unit, with the whole input: the rest written, the end and
// the checksum checked.
Status PushDecompressor::endStream() {
    Status status = pipeline->drain();
    if (failed(status)) return status;
    bool hasChecksum = false;
    uint32_t stored = 0;
    input.beginEnd(*frame);
    status = frame->finish(&hasChecksum, &stored);
    if (failed(status)) return status;
    if (hasChecksum && stored != pipeline->crc()) return Status::ChecksumMismatch;
    return Status::StreamEnd;
}

Status PushDecompressor::advance(bool* waiting) {
    *waiting = false;
    if (!pipeline) return startStream(waiting);
    if (!frame->done()) return pipeline->step(waiting);
    // The checksum trailer, or stray bytes, may still come.
    if (!input.complete()) {
        *waiting = true;
        return Status::Ok;
    }
    return endStream();
}

Status PushDecompressor::push(const uint8_t* src, size_t size, size_t* used, uint8_t* dst, size_t capacity,
                              size_t* written, bool endOfInput) {
    *used = 0;
    *written = 0;
    for (;;) {
        // Restored bytes first, so that no more than a step's output waits.
        const size_t available = output.size() - outputTaken;
        const size_t give = available < capacity - *written ? available : capacity - *written;
        if (give != 0) {
            std::memcpy(dst + *written, output.data() + outputTaken, give);
            outputTaken += give;
            *written += give;
        }
        if (outputTaken == output.size()) {
            output.clear();
            outputTaken = 0;
        } else {
            return Status::Ok;  // dst is full
        }
        if (ended) return result;
        const size_t took = input.push(src + *used, size - *used);
        *used += took;
        if (endOfInput && *used == size) input.end();
        bool waiting = false;
        Status status = advance(&waiting);
        if (failed(status) || status == Status::StreamEnd) {
            // The output restored before a failure is still handed out.
            ended = true;
            result = status;
            pipeline.reset();
            continue;
        }
        // Waiting for input: go on only while this call still has some.
        if (waiting && (took == 0 || *used == size)) return Status::Ok;
    }
}

}  // namespace vesk
