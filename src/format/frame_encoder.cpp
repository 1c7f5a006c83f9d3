// frame_encoder.cpp - header, blocks, end and trailer of a coded stream.
#include "format/frame_encoder.h"

#include <cassert>

#include "coder/flags.h"
#include "format/tar_record.h"

namespace vesk {

// Lays down one coded stream in order: start() writes the header and creates the block encoder,
// the encode and append calls add blocks, and finish() closes the bits, adds any checksum trailer
// and flushes. Header, blocks and trailer share one OutputStream. No block call or finish() may
// come before start(), since encoder is null until then. RawBlockCoder runs the same block coding
// into a private byte buffer, and appendCoded() joins its result to the main stream.
FrameEncoder::FrameEncoder(const ContainerHeader& header, ByteSink* sink)
    : header(header), stream(sink), rangeEncoder(&stream) {}

// A stream given up before finish() leaves its buffered bytes unwritten.
FrameEncoder::~FrameEncoder() { abandon(); }

void FrameEncoder::start() {
    uint8_t bytes[CONTAINER_HEADER_SIZE];
    header.toBytes(bytes);
    stream.putBytes(bytes, CONTAINER_HEADER_SIZE);
    if (header.flags & FLAG_RANGE_CODER) rangeEncoder.start();
    encoder.reset(new BlockEncoder(header.flags, &rangeEncoder, &stream));
}

void FrameEncoder::encodeData(uint8_t* transformed, uint32_t length, uint32_t primaryIndex) {
    encodeData(transformed, length, primaryIndex, nullptr, nullptr);
}

void FrameEncoder::encodeData(uint8_t* transformed, uint32_t length, uint32_t primaryIndex,
                              const PieceRunner* pieces, const PreparedRuns* runs) {
    // The index goes through the block encoder's own channel, so it sits right before the block at
    // the running bit position.
    encoder->channel().putBits(primaryIndex, 32);
    encoder->encodeBlock(transformed, length, pieces, runs);
}

void FrameEncoder::encodeRecord(uint8_t* record) { encoder->encodeBlock(record, TAR_BLOCK); }

void FrameEncoder::encodeTapedData(uint32_t primaryIndex, const BlockTape& tape, const PreparedRuns* runs) {
    encoder->channel().putBits(primaryIndex, 32);
    encoder->encodeTaped(tape, runs);
}

void FrameEncoder::encodeTapedRecord(const BlockTape& tape, const PreparedRuns* runs) {
    encoder->encodeTaped(tape, runs);
}

void FrameEncoder::appendCoded(const CodedBits& block) {
    BitWriter& bits = encoder->channel();
    bits.putPackedBytes(block.bytes.data(), block.bytes.size());
    // A block of 77 bits arrives as 8 whole bytes and 13 held bits, which must follow the bytes.
    if (block.heldCount != 0) {
        bits.putBits(static_cast<uint32_t>(block.heldBits), block.heldCount);
    }
}

Status FrameEncoder::finish(const uint32_t* checksum) {
    // The last coded bits must be in the stream before the trailer's bytes are put there.
    encoder->finish();
    if (checksum != nullptr) {
        uint8_t trailer[CHECKSUM_TRAILER_SIZE];
        for (int i = 0; i < 4; ++i) trailer[i] = CHECKSUM_MAGIC[i];
        for (int i = 0; i < 4; ++i) trailer[4 + i] = static_cast<uint8_t>(*checksum >> (8 * i));
        stream.putBytes(trailer, CHECKSUM_TRAILER_SIZE);
    }
    stream.flush();
    // Checked after the flush, because a write can still fail there.
    return stream.failed() ? Status::WriteFailed : Status::Ok;
}

RawBlockCoder::RawBlockCoder(uint32_t flags)
    : sink(&bytes), stream(&sink), encoder(new BlockEncoder(flags, nullptr, &stream)) {
    assert(!(flags & FLAG_RANGE_CODER));
}

RawBlockCoder::~RawBlockCoder() = default;

void RawBlockCoder::appendData(uint8_t* transformed, uint32_t length, uint32_t primaryIndex) {
    appendData(transformed, length, primaryIndex, nullptr);
}

void RawBlockCoder::appendData(uint8_t* transformed, uint32_t length, uint32_t primaryIndex,
                               const PieceRunner* pieces) {
    encoder->channel().putBits(primaryIndex, 32);
    encoder->encodeBlock(transformed, length, pieces);
}

void RawBlockCoder::appendRecord(uint8_t* record) { encoder->encodeBlock(record, TAR_BLOCK); }

void RawBlockCoder::take(CodedBits* out) {
    // Moves buffered bytes into the vector before it is swapped out.
    stream.flush();
    out->heldCount = encoder->channel().heldBitCount();
    out->heldBits = encoder->channel().takeHeldBits();
    out->bytes.swap(bytes);
    // After the swap this holds the caller's old contents, which must not lead the next result.
    bytes.clear();
}

}  // namespace vesk
