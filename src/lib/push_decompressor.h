// push_decompressor.h - decompression that takes its input in pieces pushed
// by the caller, for a decoder that pulls its input.
//
// The decoder runs on a thread of its own, pulling from a source that the
// caller's pieces fill; what it writes waits in a queue until the caller
// takes it. Ownership: the caller's thread owns the context; the queues are
// shared with the decoding thread and guarded by one mutex, and each side
// waits on one condition variable for the other. Memory stays bounded: at
// most PIECE_LIMIT input bytes are queued, and the decoder waits while a
// block of its output is still queued.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/progress.h"
#include "format/container_header.h"
#include "format/status.h"
#include "io/allocator.h"

namespace vesk {

class PushDecompressor {
public:
    static constexpr size_t PIECE_LIMIT = 1u << 20;

    PushDecompressor(unsigned threads, const ProgressReporter& progress);
    ~PushDecompressor();  // stops the decoding thread if it still runs
    PushDecompressor(const PushDecompressor&) = delete;
    PushDecompressor& operator=(const PushDecompressor&) = delete;

    // Queues what it can of the input (*used), then waits until the decoder
    // has output, wants input, or is done, and moves output to dst
    // (*written). Returns Ok while the stream goes on, StreamEnd once it
    // ended soundly and all output was taken, or the failure.
    Status push(const uint8_t* src, size_t size, size_t* used, uint8_t* dst, size_t capacity,
                size_t* written, bool endOfInput);

    // Passed on to the decoder (Decompressor::setMemoryLimit). Before the
    // first push.
    void setMemoryLimit(uint64_t bytes) { memoryLimit = bytes; }

    // The stream's header, once the decoder has read it.
    bool header(ContainerHeader* out) const;

private:
    class Source;
    class Sink;
    void decode();

    unsigned threads;
    ProgressReporter progress;
    const Allocator* allocator;
    uint64_t memoryLimit = 0;  // in effect when made: the decoding thread's too
    std::thread worker;
    bool started = false;

    // Shared with the decoding thread, under `lock`.
    mutable std::mutex lock;
    std::condition_variable changed;
    ByteBuffer input;     // pushed and not yet read
    size_t inputRead = 0;
    bool inputEnded = false;
    bool wantsInput = false;      // the decoder waits for input
    ByteBuffer output;    // written and not yet taken
    size_t outputTaken = 0;
    bool done = false;
    bool stopping = false;
    Status result = Status::Ok;
    bool headerKnown = false;
    ContainerHeader streamHeader;
};

}  // namespace vesk
