// stream_sequence.h - decompression of a file that may hold several streams
// one after another (concatenated files, and the segments of a segmented
// file with their indexes), read front to back from a source that cannot
// seek: each stream is decoded in turn (on as many threads as one stream
// can use), and what lies between them goes to the stream boundary
// (stream_boundary.h), which decides where the next begins.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/decompressor.h"
#include "lib/progress.h"
#include "lib/replay_source.h"
#include "format/container_header.h"
#include "format/stream_boundary.h"
#include "format/status.h"
#include "io/byte_channel.h"

namespace vesk {

class StreamSequence {
public:
    // Neither the source nor the sink is owned.
    StreamSequence(unsigned threads, const ProgressReporter& progress, ByteSource* source, ByteSink* sink);
    ~StreamSequence();
    StreamSequence(const StreamSequence&) = delete;
    StreamSequence& operator=(const StreamSequence&) = delete;

    // Reads and checks the first stream's header.
    Status start();
    const ContainerHeader& header() const { return first; }
    // Decodes every stream after start(): OK when the whole source was one
    // or more sound streams (with their trailers and indexes) joined by the
    // rule, and every byte was written.
    Status run();

    // Every stream is refused (MemoryLimitExceeded) whose blocks would need
    // more than `bytes` even on one thread; 0: no limit. Before start().
    void setMemoryLimit(uint64_t bytes) { memoryLimit = bytes; }

private:
    Status startStream();
    // What follows the current stream, fed to the boundary until it decides.
    BoundaryStep between();

    unsigned threads;
    ProgressReporter progress;
    ReplaySource source;
    ByteSink* sink;
    std::unique_ptr<Decompressor> current;
    ContainerHeader first;
    uint64_t memoryLimit = 0;
    StreamBoundary boundary{false};
    uint64_t streamStart = 0;  // the current stream's first byte, in the source
};

}  // namespace vesk
