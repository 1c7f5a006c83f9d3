// segment_decoder.h - decompression of a file that can be read at any
// offset: the index at its end (segment_index.h) tells where every segment
// starts, so segments are decoded side by side, a worker each (small ones in
// runs of up to 256 KiB a job, so that a job is worth handing over), and
// written in order; workers without a segment of their own help with the
// inverse transforms of those being decoded. A file without a sound index is
// decoded front to back (stream_sequence.h), which also refuses a damaged
// index.
//
// Ownership: the calling thread reads every job's coded bytes, hands the job
// to the pool, and takes it back to write its restored bytes; a worker
// touches only the job it was given (and, as a helper, the tasks another
// worker's inverse transform posts). At most one job per decoding worker runs
// at once and one more is in flight, each one segment or a run of at most
// 256 KiB, so memory is bounded by the segment size, not the file. The
// segments under way share a few inverse transforms (inverse_lender.h), one
// for every three decoding workers, each lent for one block's inverse; the
// block buffer of a segment of one block becomes its restored bytes, let go
// once written.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/progress.h"
#include "format/container_header.h"
#include "format/segment_index.h"
#include "format/status.h"
#include "io/byte_channel.h"

namespace vesk {

// Compressed bytes read at offsets, by the calling thread only.
class RandomAccessInput {
public:
    virtual ~RandomAccessInput();
    virtual uint64_t size() const = 0;
    // Reads exactly `count` bytes at `offset`; false when it cannot.
    virtual bool readAt(uint64_t offset, uint8_t* into, size_t count) = 0;
};

class MemoryInput : public RandomAccessInput {
public:
    MemoryInput(const uint8_t* data, uint64_t size) : data(data), length(size) {}
    uint64_t size() const override { return length; }
    bool readAt(uint64_t offset, uint8_t* into, size_t count) override;

private:
    const uint8_t* data;
    uint64_t length;
};

// Where the segments of the file's last index lie.
struct SegmentLayout {
    uint64_t start = 0;      // offset of the first indexed segment (streams before it are not indexed)
    uint64_t indexSize = 0;  // at the end of the file
    std::vector<SegmentEntry> entries;
    uint64_t restoredLength = 0;
};

// True when the file ends with a sound index whose segments fit before it
// (every one at least a header long). Reads only the index.
bool findSegmentLayout(RandomAccessInput* input, SegmentLayout* layout);

// Decodes the whole file to the sink. `firstHeader`, when not null, receives
// the header of the file's first stream once it has been read. A non-zero
// memoryLimit lowers the segments decoded at once to fit in it and refuses
// (MemoryLimit) a stream whose blocks need more even on one thread.
Status decompressRandomAccess(RandomAccessInput* input, unsigned threads, const ProgressReporter& progress,
                              ByteSink* sink, ContainerHeader* firstHeader, bool* headerRead,
                              uint64_t memoryLimit = 0);

}  // namespace vesk
