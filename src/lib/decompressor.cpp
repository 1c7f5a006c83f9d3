// decompressor.cpp - a stream pulled through the decompression pipeline, and
// the end checks.
#include "lib/decompressor.h"

#include "lib/decompression_pipeline.h"
#include "lib/thread_count.h"
#include "io/crc32c.h"
#include "transform/transform_limits.h"

namespace vesk {

Decompressor::Decompressor(unsigned threads, const ProgressReporter& progress, ByteSource* source,
                           ByteSink* sink)
    : threads(threads == 0 ? 1 : threads), progress(progress), sink(sink),
      readAhead(this->threads > 1 ? new ReadAheadSource(source) : nullptr),
      frame(readAhead ? readAhead.get() : source, MAX_BLOCK_SIZE) {
    // The frame decoder's first read takes the start of the coded stream;
    // it must still be held when the pipeline starts to look ahead from there.
    if (readAhead) readAhead->pin(0);
}

Decompressor::~Decompressor() = default;

Status Decompressor::start() { return frame.start(); }


Status Decompressor::run() {
    const unsigned usable =
        threadsToUse(threads, frame.header().uncompressedLength, frame.blockSize(),
                     frame.header().archiveKind != ARCHIVE_PLAIN,
                     DecompressionPipeline::memoryPerThread(frame.blockSize()));
    // The calling thread decodes all the time and the others invert, unless
    // workers decode ahead (raw modes): it then mostly waits.
    const bool ahead = usable > 1 && DecompressionPipeline::decodesAhead(frame, readAhead.get());
    DecompressionPipeline pipeline(DecompressionPipeline::workersFor(usable, ahead), progress, &frame, sink,
                                   readAhead.get());
    Status status = pipeline.run();
    counts = pipeline.speculation();
    if (ahead) {
        counts.blocks = blockCount(frame.header().uncompressedLength, frame.blockSize());
        counts.codedBits = frame.bitPosition();
    }
    if (failed(status)) return status;
    bool hasChecksum = false;
    uint32_t stored = 0;
    status = frame.finish(&hasChecksum, &stored);
    if (failed(status)) return status;
    if (hasChecksum && stored != pipeline.crc()) return Status::ChecksumMismatch;
    return Status::Ok;
}

}  // namespace vesk
