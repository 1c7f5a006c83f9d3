// segment_compressor.h - compression into independent segments: the input
// cut into pieces of a fixed size (a tar archive at member boundaries, each
// piece whole members), each compressed as a complete stream of its own on
// its own worker, written in order and followed by the index of
// segment_index.h. The bytes depend on the segment size, never on the
// thread count. An input that turns out to fit in one segment is written as
// that one stream alone, without an index: the file it would be without
// segments.
//
// The length may be unknown at the start (LENGTH_UNKNOWN): every segment's
// length is known once it is full, so input from a pipe is compressed as it
// arrives.
//
// Ownership: the calling thread gathers each segment's input, hands the job
// to the pool, and takes it back to write its stream; a worker touches only
// its job. At most workers + 1 segments are in flight besides the one being
// gathered: memory is bounded by the segment size (and, in a tar archive, by
// the largest member), never by the input.
//
// Each segment in flight has a workspace (a transform and its buffer) of its
// own, taken from the caller's spares when its gathering starts and given
// back when it is written, so that at most workers + 1 exist and each is
// made once per stream. A plain segment of one block is gathered straight
// into its workspace's buffer and transformed there: its bytes are copied
// once before the sort (and not at all by writeHeld, which reads whole
// segments where the caller keeps them). The workspaces go when the stream
// finishes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "lib/compression_workspace.h"
#include "lib/compressor.h"
#include "lib/progress.h"
#include "format/segment_index.h"
#include "format/status.h"
#include "format/tar_walk.h"
#include "io/byte_channel.h"

namespace vesk {

struct SegmentCompressJob;
template <class Job>
class WorkerPool;

class SegmentCompressor {
public:
    static constexpr uint64_t LENGTH_UNKNOWN = UINT64_MAX;
    static constexpr uint32_t LARGEST_SEGMENT = 1u << 30;

    SegmentCompressor(unsigned threads, const ProgressReporter& progress, ByteSink* sink,
                      uint32_t segmentSize);
    ~SegmentCompressor();
    SegmentCompressor(const SegmentCompressor&) = delete;
    SegmentCompressor& operator=(const SegmentCompressor&) = delete;

    // What begin() would refuse. Any length is fine (each segment records its
    // own), as is LENGTH_UNKNOWN; the block size is checked against the
    // segment size.
    static Status check(uint64_t length, unsigned options, uint32_t maxBlockSize, uint32_t segmentSize);

    Status begin(uint64_t length, unsigned options, uint32_t maxBlockSize);
    Status write(const uint8_t* data, size_t size);
    // The same, where the caller keeps these bytes in place, unchanged, until
    // finish() returns (or the stream fails): whole plain segments in them
    // are read from there.
    Status writeHeld(const uint8_t* data, size_t size);
    // Input bytes that complete the current segment (0: any amount).
    size_t wanted() const;
    Status finish();
    uint64_t compressedSize() const;

private:
    Status fail(Status status);
    Status closeSegment();
    Status writeOldest();
    Status writeOut(const std::vector<uint8_t>& bytes);
    Status takeTar(const uint8_t* data, size_t size);
    Status takePlain(const uint8_t* data, size_t size, bool held);
    std::unique_ptr<CompressionWorkspace> takeSpace();  // a spare, or a new one
    size_t gatheredSize() const;                        // of the segment being gathered
    const uint8_t* gatheredBytes() const;

    unsigned threads;
    ProgressReporter progress;
    ByteSink* sink;
    uint32_t segmentSize;

    Status state = Status::Ok;
    uint64_t announced = 0;
    uint64_t received = 0;
    unsigned options = 0;
    uint32_t maxBlockSize = 0;
    bool tar = false;
    unsigned workers = 1;
    unsigned threadsPerSegment = 1;
    uint32_t blockSize = 0;     // of a segment
    bool inSpace = false;       // plain segments of one block: gathered into their workspaces
    uint32_t segmentCount = 0;  // 0 when unknown

    // Known length that fits one segment: one stream, coded as it comes.
    std::unique_ptr<Compressor> single;

    std::vector<uint8_t> gathering;                     // the segment being filled, unless in a workspace
    std::unique_ptr<CompressionWorkspace> gatherSpace;  // inSpace: the segment being filled
    size_t gathered = 0;                                // its bytes so far
    const uint8_t* heldSegment = nullptr;               // a whole segment of held input, not yet handed on
    uint32_t submitted = 0;
    std::vector<SegmentEntry> entries;
    uint64_t bytesWritten = 0;
    std::vector<std::unique_ptr<CompressionWorkspace>> spaces;  // spare workspaces
    std::unique_ptr<WorkerPool<SegmentCompressJob>> pool;
    std::deque<std::unique_ptr<SegmentCompressJob>> inFlight;
    std::vector<std::unique_ptr<SegmentCompressJob>> spare;

    // The walk of a tar input, of unknown length: the check of a known
    // length is begin()'s and finish()'s.
    TarWalk archive;
};

}  // namespace vesk
