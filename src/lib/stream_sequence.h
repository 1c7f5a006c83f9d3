// stream_sequence.h - decompression of a file that may hold several streams
// one after another (concatenated files, and the segments of a segmented
// file with their indexes), read front to back from a source that cannot
// seek: each stream is decoded in turn (on as many threads as one stream
// can use) and the joining rule of segment_index.h is checked between them.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "lib/decompressor.h"
#include "lib/progress.h"
#include "lib/replay_source.h"
#include "format/container_header.h"
#include "format/segment_index.h"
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

    // The first stream too must restore at least one byte: it follows
    // streams decoded elsewhere. Before start().
    void setFollowsOthers() { followsOthers = true; }
    // Every stream is refused (MemoryLimitExceeded) whose blocks would need
    // more than `bytes` even on one thread; 0: no limit. Before start().
    void setMemoryLimit(uint64_t bytes) { memoryLimit = bytes; }
    uint64_t streamCount() const { return streams; }

private:
    Status endOfStream(Decompressor* decoded, uint64_t streamStart);
    Status readIndex();

    unsigned threads;
    ProgressReporter progress;
    ReplaySource source;
    ByteSink* sink;
    std::unique_ptr<Decompressor> current;
    ContainerHeader first;
    bool followsOthers = false;
    uint64_t memoryLimit = 0;
    uint64_t streams = 0;
    // Coded and restored length of each stream since the last index.
    std::vector<std::pair<uint64_t, uint32_t>> sinceIndex;
};

}  // namespace vesk
