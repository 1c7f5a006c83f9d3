// frame_encoder.h - the writing side of one whole coded stream: container
// header, each block's primary index and coded block through one bit channel,
// the end of the stream and the optional checksum trailer.
//
// The caller walks the input (FrameWalk) and transforms the data blocks; the
// frame encoder owns everything that decides the bytes of the stream. Blocks
// of a raw-mode stream may also be coded apart, each into a stream of its
// own (RawBlockCoder), and appended here in order at the running bit
// position: the bytes are those of coding them here.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "coder/block_encoder.h"
#include "format/checksum_trailer.h"
#include "format/container_header.h"
#include "format/status.h"
#include "io/byte_channel.h"
#include "io/range_coder.h"
#include "io/stream.h"

namespace vesk {

// A raw-mode block (primary index and coded block) coded on its own, from bit
// 0: whole bytes packed most significant bit first, then fewer than 32 bits
// that did not fill a word, the first in bit 0.
struct CodedBits {
    ByteBuffer bytes;
    uint64_t heldBits = 0;
    uint32_t heldCount = 0;
};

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

    // A data block after its forward transform, with its primary index. With
    // FLAG_RLE the block is rewritten inside `transformed`.
    void encodeData(uint8_t* transformed, uint32_t length, uint32_t primaryIndex);
    // The same, with parts of the block's work spread through pieces and its
    // run-length stage done ahead when runs is given (either may be null;
    // BlockEncoder::encodeBlock); the bytes are the same.
    void encodeData(uint8_t* transformed, uint32_t length, uint32_t primaryIndex, const PieceRunner* pieces,
                    const PreparedRuns* runs);
    // A data block (after its forward transform) or a tar header record,
    // recorded onto a tape on another thread (BlockEncoder::recordBlock),
    // with its run-length stage when the flags have one. Range coder only.
    void encodeTapedData(uint32_t primaryIndex, const BlockTape& tape, const PreparedRuns* runs);
    void encodeTapedRecord(const BlockTape& tape, const PreparedRuns* runs);
    // A tar header record, coded without transform or primary index; with
    // FLAG_RLE it is rewritten inside `record`.
    void encodeRecord(uint8_t* record);
    // A block coded by a RawBlockCoder. Raw mode only.
    void appendCoded(const CodedBits& block);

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

// Codes raw-mode data blocks and records each into a CodedBits of its own. A
// worker thread owns one; its tables are reused from block to block.
class RawBlockCoder {
public:
    explicit RawBlockCoder(uint32_t flags);
    ~RawBlockCoder();
    RawBlockCoder(const RawBlockCoder&) = delete;
    RawBlockCoder& operator=(const RawBlockCoder&) = delete;

    // Blocks coded one after another into one CodedBits (as
    // FrameEncoder::encodeData / encodeRecord would code them): append them,
    // then take the bits of all of them into `out` (cleared first).
    void appendData(uint8_t* transformed, uint32_t length, uint32_t primaryIndex);
    // The same, with parts of the block coded through pieces (may be null;
    // BlockEncoder::encodeBlock): the same bits.
    void appendData(uint8_t* transformed, uint32_t length, uint32_t primaryIndex, const PieceRunner* pieces);
    void appendRecord(uint8_t* record);
    void take(CodedBits* out);

private:
    ByteBuffer bytes;
    VectorSink<ByteBuffer> sink;
    OutputStream stream;
    std::unique_ptr<BlockEncoder> encoder;
};

}  // namespace vesk
