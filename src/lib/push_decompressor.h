// push_decompressor.h - decompression that takes its input in pieces pushed
// by the caller, on the caller's thread: each call decodes as far as the
// input so far goes and returns; the next call goes on from there.
//
// The pieces are kept in a PushedInput, which the frame decoder reads; a
// block whose coded bytes have not all come yet is tried, undone and tried
// again once enough more has come (pushed_input.h). Blocks go through the
// same decompression pipeline as pulled input: with one thread no thread is
// started; with more, workers invert blocks between and during calls, and
// the restored bytes reach the caller (its buffer, or the writer) only
// inside its calls. Streams joined one after another (segments) are decoded
// in turn: when one ends, the bytes that follow are fed to the stream
// boundary as they come, and the next stream's decoder starts where it says.
// Ownership: everything here belongs to the caller's
// thread; the pipeline's jobs follow the worker pool's rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "format/container_header.h"
#include "format/frame_decoder.h"
#include "format/stream_boundary.h"
#include "format/status.h"
#include "io/allocator.h"
#include "io/byte_channel.h"
#include "lib/progress.h"
#include "lib/pushed_input.h"

namespace vesk {

class DecompressionPipeline;

// Restored bytes the pipeline has written and the caller has not yet taken,
// lent, not copied: they stay in the pipeline's job buffers, which are not
// used again before they have all been taken (the pipeline's step() with
// pushed input returns after writing, and nothing is decoded, nor the
// pipeline ended, while bytes are lent).
class LentOutput : public ByteSink {
public:
    bool write(const uint8_t* data, size_t size) override;
    // Moves up to `room` lent bytes to `into`; returns how many.
    size_t take(uint8_t* into, size_t room);
    bool empty() const { return pieces.empty(); }

private:
    struct Piece {
        const uint8_t* data;
        size_t size;
    };
    std::vector<Piece> pieces;  // a few: the blocks of one write-out
    size_t first = 0;           // pieces before it are taken
};

class PushDecompressor {
public:
    // writer: where restored bytes go (not owned), or null to hand them out
    // through push()'s buffers.
    PushDecompressor(unsigned threads, const ProgressReporter& progress, ByteSink* writer);
    ~PushDecompressor();  // drops what is in flight, writing nothing
    PushDecompressor(const PushDecompressor&) = delete;
    PushDecompressor& operator=(const PushDecompressor&) = delete;

    // Takes what it can of the input (*used), decodes as far as it goes and
    // moves restored bytes to dst (*written, at most capacity; with a writer
    // they go through it instead). Returns Ok while the stream goes on,
    // StreamEnd once it ended soundly and all output was taken, or the
    // failure once the output restored before it has been taken.
    Status push(const uint8_t* src, size_t size, size_t* used, uint8_t* dst, size_t capacity, size_t* written,
                bool endOfInput);

    // Decoding memory allowed (Decompressor::setMemoryLimit), for every
    // stream. Before the first push.
    void setMemoryLimit(uint64_t bytes) { memoryLimit = bytes; }

    // The (first) stream's header, once it has been read.
    bool header(ContainerHeader* out) const;

private:
    // One step of decoding; *waiting turns true when it needs more input.
    Status advance(bool* waiting);
    Status startStream(bool* waiting);
    Status endStream(bool* waiting);
    Status betweenStreams(bool* waiting);
    bool waitCostsLittle() const;

    unsigned threads;
    ProgressReporter progress;
    PushedInput input;
    LentOutput output;  // restored and not yet taken (without a writer)
    ByteSink* sink;
    std::unique_ptr<FrameDecoder> frame;
    std::unique_ptr<DecompressionPipeline> pipeline;  // destroyed before the frame
    bool headerRead = false;
    ContainerHeader first;  // the first stream's header
    uint64_t memoryLimit = 0;
    // Joined streams: what follows each stream's coded bytes is the
    // boundary's to decide (streamDone: it is being fed).
    StreamBoundary boundary{false};
    bool streamDone = false;
    bool ended = false;  // the stream is over: `result` says how
    Status result = Status::Ok;
};

}  // namespace vesk
