// decompressor.cpp - a stream pulled through the decompression pipeline, and
// the end checks.
#include "lib/decompressor.h"

#include <cstring>

#include "lib/decompression_pipeline.h"
#include "lib/thread_count.h"
#include "format/tar_record.h"
#include "io/crc32c.h"
#include "io/stream.h"
#include "transform/large_table.h"
#include "transform/transform_limits.h"

namespace vesk {

Decompressor::Decompressor(unsigned threads, const ProgressReporter& progress, ByteSource* source,
                           ByteSink* sink)
    : threads(threads == 0 ? 1 : threads),
      progress(progress),
      sink(sink),
      readAhead(this->threads > 1 ? new ReadAheadSource(source) : nullptr),
      frame(readAhead ? readAhead.get() : source, MAX_BLOCK_SIZE) {
    // The frame decoder's first read takes the start of the coded stream;
    // it must still be held when the pipeline starts to look ahead from there.
    if (readAhead) readAhead->pin(0);
}

Decompressor::~Decompressor() = default;

uint64_t Decompressor::memoryNeeded(uint32_t blockSize, unsigned threads) {
    if (threads > 1) return threads * DecompressionPipeline::memoryPerThread(blockSize);
    // The decoding buffer, the inverse transform's successor table (4n + 4,
    // in whole huge pages from 4 MiB on) and its scratch (from 256 KiB on:
    // the walked bytes in chunks of 512, their links and the segments), the
    // stream buffer, and the block decoder's tables and the rest, which take
    // under a MiB.
    const uint64_t n = blockSize;
    const uint64_t room = n > TAR_BLOCK ? n : TAR_BLOCK;
    const uint64_t scratch = n >= (256u << 10) ? n + n / 8 + n / 32 + (64u << 10) : 0;
    return room + LargeTable<uint32_t>::tableBytes(n + 1) + scratch + STREAM_BUFFER_SIZE + (1u << 20);
}

Status Decompressor::start() {
    Status status = frame.readHeader();
    if (failed(status)) return status;
    const ContainerHeader& header = frame.header();
    usable = threadsToUse(threads, header.uncompressedLength, frame.blockSize(),
                          header.archiveKind != ARCHIVE_PLAIN,
                          DecompressionPipeline::memoryPerThread(frame.blockSize()));
    if (memoryLimit != 0) {
        while (usable > 1 && memoryNeeded(frame.blockSize(), usable) > memoryLimit) --usable;
        if (memoryNeeded(frame.blockSize(), usable) > memoryLimit) return Status::MemoryLimit;
    }
    return frame.start();
}

Status Decompressor::run() {
    // The calling thread decodes all the time and the others invert, unless
    // workers decode ahead (raw modes): it then mostly waits.
    const bool ahead = usable > 1 && DecompressionPipeline::decodesAhead(frame, readAhead.get());
    DecompressionPipeline pipeline(DecompressionPipeline::workersFor(usable, ahead), progress, &frame, sink,
                                   readAhead.get(), nullptr, borrowed);
    Status status = pipeline.run();
    counts = pipeline.speculation();
    if (ahead) {
        counts.blocks = blockCount(frame.header().uncompressedLength, frame.blockSize());
        counts.codedBits = frame.bitPosition();
    }
    if (failed(status)) return status;
    if (joined != nullptr) return frame.finish(joined, pipeline.crc());
    StreamBoundary alone(true);
    return frame.finish(&alone, pipeline.crc());
}

void Decompressor::takeFollowing(std::vector<uint8_t>* out) {
    out->clear();
    frame.following(out);
    if (readAhead) readAhead->takeUnserved(out);
}

}  // namespace vesk
