// frame_encoder.h - the writing side of one whole coded stream: container
// header, each block's primary index and coded block through one bit channel,
// the end of the stream and the optional checksum trailer.
//
// The caller walks the input (FrameWalk), transforms the data blocks and has
// them prepared (prepared_block.h), on any threads; the frame encoder takes
// the prepared blocks in stream order and owns everything that decides the
// bytes of the stream.
#pragma once

#include <cstdint>
#include <memory>

#include "format/checksum_trailer.h"
#include "format/container_header.h"
#include "format/prepared_block.h"
#include "format/status.h"
#include "io/range_coder.h"
#include "io/stream.h"

namespace vesk {

class BlockEncoder;

class FrameEncoder {
public:
    // Nothing is written until start(). The sink is not owned.
    FrameEncoder(const ContainerHeader& header, ByteSink* sink);
    // The sink sees nothing more: bytes still buffered by a stream that was
    // not finished are dropped.
    ~FrameEncoder();
    FrameEncoder(const FrameEncoder&) = delete;
    FrameEncoder& operator=(const FrameEncoder&) = delete;

    // Writes the header and begins the bit stream.
    void start();

    // The next block or record of the stream, prepared by a BlockPreparer for
    // this stream's flags; helpers may take parts of coding a large block
    // that was not coded whole when prepared. The block's bytes, when it
    // still points into them, may be rewritten.
    void put(const PreparedBlock& block, const BlockHelpers& helpers);

    // Ends the bit stream, writes the checksum trailer when one is given,
    // and flushes. WriteFailed when the sink refused any write.
    Status finish(const uint32_t* checksum);

    // Gives the stream up: bytes still buffered are dropped and the sink is
    // not called again.
    void abandon() { stream.discard(); }

    bool failed() const { return stream.failed(); }
    // Bytes of the stream so far, header included (all of them after finish).
    uint64_t bytesWritten() const { return stream.bytesPut(); }

private:
    ContainerHeader header;
    OutputStream stream;
    RangeEncoder rangeEncoder;
    std::unique_ptr<BlockEncoder> encoder;
};

}  // namespace vesk
