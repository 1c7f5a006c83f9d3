// compressor.h - one compression stream of the library: input taken in
// pieces of any size, cut into the blocks of the walk, transformed, coded and
// written to a sink as each block completes.
//
// Memory is bounded by the block size: one work buffer per transforming
// thread and the blocks in flight, never the whole input. Every thread count
// takes the same path: the compression pipeline, with no worker thread at
// all for a one-thread stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib/compression_workspace.h"
#include "lib/progress.h"
#include "format/frame_encoder.h"
#include "format/frame_walk.h"
#include "format/status.h"
#include "io/byte_channel.h"

namespace vesk {

class CompressionPipeline;

class Compressor {
public:
    // threads: 1 codes on the calling thread; more add worker threads. The
    // sink is not owned; it is written to only inside begin(), write() and
    // finish(), and a stream dropped unfinished (a failure, or the
    // Compressor destroyed) writes nothing more.
    Compressor(unsigned threads, const ProgressReporter& progress, ByteSink* sink);
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // What begin() would refuse, without side effects. `options`: format
    // flags with VESK_TAR and VESK_CHECKSUM.
    static Status check(uint64_t length, unsigned options, uint32_t maxBlockSize);

    // What a one-thread stream borrows from whoever runs it (see
    // BorrowedCompression); ignored on more threads. Before begin().
    void borrow(const BorrowedCompression& parts) { borrowed = parts; }

    // Starts the stream, dropping any stream before it unwritten: the header
    // goes to the sink's buffer (the sink sees it with the first full buffer
    // or at finish).
    Status begin(uint64_t length, unsigned options, uint32_t maxBlockSize);
    // Takes input bytes; codes every block they complete.
    Status write(const uint8_t* data, size_t size);
    // The same, where the caller keeps these bytes in place, unchanged, until
    // finish() returns (or the stream fails): whole data blocks in them are
    // read from there by the workers instead of being copied in first. On
    // one thread, a stream of one block may be held at the start of the
    // borrowed workspace's buffer: it is then sorted there, not copied.
    // zeroedAfter: the 8 bytes after data + size are zero and stay so, so
    // that the threaded transform of the block ending there reads it in
    // place instead of copying it.
    Status writeHeld(const uint8_t* data, size_t size, bool zeroedAfter = false);
    // Input bytes that complete the current block (0 once all input came).
    size_t wanted() const;
    // Ends the stream after the last input byte.
    Status finish();

    uint64_t compressedSize() const { return frame ? frame->bytesWritten() : 0; }

private:
    // The unit filled (held: a data block read in place there instead).
    Status completeUnit(const uint8_t* held, bool zeroedAfter);
    Status take(const uint8_t* data, size_t size, bool held, bool zeroedAfter = false);
    Status fail(Status status);

    unsigned threads;
    ProgressReporter progress;
    ByteSink* sink;
    BorrowedCompression borrowed;

    Status state = Status::Ok;  // the first failure, kept
    bool checksum = false;
    uint32_t crc = 0;
    uint64_t inputLeft = 0;
    FrameWalk walk;
    FrameUnit unit;
    std::unique_ptr<FrameEncoder> frame;
    std::unique_ptr<CompressionPipeline> pipeline;  // destroyed before the frame
    uint8_t* room = nullptr;                        // where the current block is gathered
    uint8_t record[512];
    uint32_t filled = 0;
};

}  // namespace vesk
