// decompressor.h - one decompression stream of the library: the coded stream
// pulled from a source, each block decoded, inverted and written to a sink in
// order, and the stream's end and checksum checked.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/decompression_pipeline.h"
#include "lib/lookahead_decoder.h"
#include "lib/progress.h"
#include "lib/read_ahead_source.h"
#include "format/frame_decoder.h"
#include "format/stream_boundary.h"
#include "format/status.h"
#include "io/byte_channel.h"

namespace vesk {

class Decompressor {
public:
    // Neither the source nor the sink is owned. threads: 1 decodes and
    // inverts on the calling thread, starting no thread; more invert (and
    // in raw modes decode ahead) on worker threads. The source and the sink
    // are called on the calling thread only, inside start() and run().
    Decompressor(unsigned threads, const ProgressReporter& progress, ByteSource* source, ByteSink* sink);
    ~Decompressor();
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Decoding memory allowed, in bytes (0, the default: no limit). Before
    // start().
    void setMemoryLimit(uint64_t bytes) { memoryLimit = bytes; }
    // Threads and tables that a stream decoded on one thread borrows (see
    // BorrowedDecoding); ignored on more threads. Before run().
    void borrow(const BorrowedDecoding& parts) { borrowed = parts; }

    // Reads and checks the header (nothing is written yet) and chooses the
    // thread count: the requested one, or fewer when that would take more
    // than the memory limit; MemoryLimit when even one thread would, before
    // anything sized by the block is made.
    Status start();
    const ContainerHeader& header() const { return frame.header(); }
    // Decodes the whole stream after start(): OK when it was complete, sound,
    // its checksum (if any) right and every byte written.
    Status run();

    // What speculative decoding did in the latest run (all zero when it did
    // not run): for measurements.
    const SpeculationCounts& speculation() const { return counts; }

    // The memory a stream in blocks of blockSize bytes takes to decode on
    // `threads` threads: the one measure of a block's decoding memory.
    static uint64_t memoryNeeded(uint32_t blockSize, unsigned threads);

    // A stream that other streams may follow (stream_sequence.h): run() then
    // checks that the coded stream is complete and tells `boundary` where it
    // ended, leaving what follows to the caller (not owned). Without it the
    // stream is alone: nothing but its checksum trailer may follow. Before
    // run().
    void joinTo(StreamBoundary* boundary) { joined = boundary; }
    // After run() of a joined stream: the bytes read from the source beyond
    // the coded stream (the source goes on after them).
    void takeFollowing(std::vector<uint8_t>* out);

private:
    SpeculationCounts counts;

    unsigned threads;
    unsigned usable = 1;  // the threads chosen at start()
    uint64_t memoryLimit = 0;
    BorrowedDecoding borrowed;
    ProgressReporter progress;
    ByteSink* sink;
    std::unique_ptr<ReadAheadSource> readAhead;  // several threads: lets workers look ahead
    FrameDecoder frame;
    StreamBoundary* joined = nullptr;
};

}  // namespace vesk
