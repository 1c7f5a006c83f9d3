// decompression_pipeline.h - decompression on several threads, giving what a
// one-thread run gives, in the same order.
//
// The caller's thread is the serial stage: it decodes the coded blocks in
// order (where a block ends is known only once it is decoded, and in
// range-coder modes the models carry through the whole stream), hands each
// decoded block to a worker for its inverse transform, and writes the
// restored blocks in order. Workers each own an inverse transform object.
//
// Ownership: the window of blocks in flight and the free list belong to the
// caller's thread; a block belongs to the worker pool between submit and done
// (worker_pool.h). At most `window` blocks are in flight.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "app/library/progress.h"
#include "app/library/worker_pool.h"
#include "coder/frame_decoder.h"
#include "coder/status.h"
#include "io/byte_channel.h"

namespace vesk {

class DecompressionPipeline {
public:
    // The frame decoder has been started; neither it nor the sink is owned.
    DecompressionPipeline(unsigned workers, const ProgressReporter& progress, FrameDecoder* frame,
                          ByteSink* sink);
    ~DecompressionPipeline();
    DecompressionPipeline(const DecompressionPipeline&) = delete;
    DecompressionPipeline& operator=(const DecompressionPipeline&) = delete;

    // Decodes, inverts and writes every block; *crc receives the CRC-32C of
    // all bytes written.
    Status run(uint32_t* crc);

    static uint64_t memoryPerThread(uint32_t blockSize);

private:
    struct Job : PoolJob {
        bool record = false;
        uint32_t length = 0;
        uint32_t primaryIndex = 0;
        std::vector<uint8_t> data;
    };
    struct Worker;

    void invert(Job& job, unsigned worker);
    Status writeOldest(bool wait);

    ProgressReporter progress;
    FrameDecoder* frame;
    ByteSink* sink;
    size_t window;
    uint32_t crc = 0;
    std::vector<std::unique_ptr<Worker>> workers;
    std::deque<std::unique_ptr<Job>> inFlight;
    std::vector<std::unique_ptr<Job>> spare;
    std::unique_ptr<WorkerPool<Job>> pool;
};

}  // namespace vesk
