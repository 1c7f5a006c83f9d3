// decompressor.h - one decompression stream of the library: the coded stream
// pulled from a source, each block decoded, inverted and written to a sink in
// order, and the stream's end and checksum checked.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/lookahead_decoder.h"
#include "lib/progress.h"
#include "lib/read_ahead_source.h"
#include "format/frame_decoder.h"
#include "format/status.h"
#include "io/byte_channel.h"

namespace vesk {

class DecompressionPipeline;

class Decompressor {
public:
    // Neither the source nor the sink is owned. threads: 1 decodes and
    // inverts on the calling thread, starting no thread; more invert (and
    // in raw modes decode ahead) on worker threads. The source and the sink
    // are called on the calling thread only, inside start() and run().
    Decompressor(unsigned threads, const ProgressReporter& progress, ByteSource* source,
                 ByteSink* sink);
    ~Decompressor();
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Reads and checks the header (nothing is written yet).
    Status start();
    const ContainerHeader& header() const { return frame.header(); }
    // Decodes the whole stream after start(): OK when it was complete, sound,
    // its checksum (if any) right and every byte written.
    Status run();

    // What speculative decoding did in the latest run (all zero when it did
    // not run): for measurements.
    const SpeculationCounts& speculation() const { return counts; }

private:
    SpeculationCounts counts;

    unsigned threads;
    ProgressReporter progress;
    ByteSink* sink;
    std::unique_ptr<ReadAheadSource> readAhead;  // several threads: lets workers look ahead
    FrameDecoder frame;
};

}  // namespace vesk
