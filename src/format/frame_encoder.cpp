// frame_encoder.cpp - header, blocks, end and trailer of a coded stream.
#include "format/frame_encoder.h"

#include <cassert>

#include "coder/block_encoder.h"
#include "coder/flags.h"
#include "format/prepared_parts.h"
#include "format/tar_record.h"
#include "io/little_endian.h"

namespace vesk {

// The stream is declared before the range encoder, so it exists by the time its address is handed
// over. put() and finish() go through the block encoder, which start() makes, so start() must come
// first.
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

// A block arrives as finished bits, as a tape or as plain bytes, and leaves by the first of these
// that applies.
void FrameEncoder::put(const PreparedBlock& block, const BlockHelpers& helpers) {
    const PreparedParts* parts = block.parts.get();
    BitWriter& bits = encoder->channel();
    if (parts != nullptr && parts->coded) {
        // Coded apart from bit 0: appended at the running bit position.
        assert(!(header.flags & FLAG_RANGE_CODER));
        // These bits already begin with the primary index, which prepareData() coded ahead of the
        // block, so this path returns before the index is written below. Whole bytes go first,
        // then the leftover bits that did not fill one.
        bits.putPackedBytes(parts->bits.bytes.data(), parts->bits.bytes.size());
        if (parts->bits.heldCount != 0) {
            bits.putBits(static_cast<uint32_t>(parts->bits.heldBits), parts->bits.heldCount);
        }
        return;
    }
    const PreparedRuns* runs = parts != nullptr && parts->runsPrepared ? &parts->runs : nullptr;
    // The decoder reads 32 bits here for a data block and none for a tar record, so the two sides
    // must agree on this test.
    if (!block.record) bits.putBits(block.primaryIndex, 32);
    if (parts != nullptr && parts->taped) {
        encoder->encodeTaped(parts->tape, runs);
        return;
    }
    // The preparer clears the pointer only for blocks it coded whole, and those have returned
    // above.
    assert(block.bytes != nullptr);
    if (block.record) {
        encoder->encodeBlock(block.bytes, TAR_BLOCK);
    } else if (helpers.run && block.length >= CODED_IN_PIECES) {
        // Free helpers walk parts of a large block apart for the coder here.
        const PieceRunner pieces = piecesOf(helpers);
        encoder->encodeBlock(block.bytes, block.length, &pieces, runs);
    } else {
        encoder->encodeBlock(block.bytes, block.length, nullptr, runs);
    }
}

Status FrameEncoder::finish(const uint32_t* checksum) {
    encoder->finish();
    // The trailer must follow the ended bit stream. It holds four magic bytes, then the checksum
    // with its low byte first: 0x11223344 is stored as 44 33 22 11.
    if (checksum != nullptr) {
        uint8_t trailer[CHECKSUM_TRAILER_SIZE];
        for (int i = 0; i < 4; ++i) trailer[i] = CHECKSUM_MAGIC[i];
        putLittleEndian32(trailer + 4, *checksum);
        stream.putBytes(trailer, CHECKSUM_TRAILER_SIZE);
    }
    // Flushing comes before the check so that a failure in the last write is reported too.
    stream.flush();
    return stream.failed() ? Status::WriteFailed : Status::Ok;
}

}  // namespace vesk
