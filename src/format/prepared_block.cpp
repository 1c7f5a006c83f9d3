// prepared_block.cpp - a block's coding done apart from the stream.
#include "format/prepared_block.h"

#include <cassert>

#include "coder/flags.h"
#include "format/prepared_parts.h"
#include "format/tar_record.h"
#include "io/byte_channel.h"
#include "io/stream.h"

namespace vesk {

bool codedInStreamOrder(uint32_t flags) { return (flags & FLAG_RANGE_CODER) != 0; }

PreparedBlock::PreparedBlock() = default;
PreparedBlock::~PreparedBlock() = default;
PreparedBlock::PreparedBlock(PreparedBlock&& other) noexcept = default;
PreparedBlock& PreparedBlock::operator=(PreparedBlock&& other) noexcept = default;

uint32_t PreparedBlock::heldBitCount() const { return parts && parts->coded ? parts->bits.heldCount : 0; }

// Raw modes: a stream of its own that blocks are coded into, one at a time.
// Range coder: an encoder whose models stay unused, that records tapes.
struct BlockPreparer::Coder {
    ByteBuffer bytes;
    VectorSink<ByteBuffer> sink{&bytes};
    OutputStream stream{&sink};
    std::unique_ptr<BlockEncoder> encoder;

    // Takes the bits of the block coded last.
    void take(CodedBits* out) {
        stream.flush();
        out->heldCount = encoder->channel().heldBitCount();
        out->heldBits = encoder->channel().takeHeldBits();
        out->bytes.swap(bytes);
        bytes.clear();
    }
};

BlockPreparer::BlockPreparer(uint32_t flags, unsigned workers) {
    const bool range = codedInStreamOrder(flags);
    whole = !range && workers != 0;
    // With one worker, the serial stage's share of the work is the smaller
    // already: it keeps its runs and walks.
    runs = range && (flags & FLAG_RLE) && workers >= 2;
    taped = range && workers >= 2;
    if (whole) {
        coder.reset(new Coder);
        coder->encoder.reset(new BlockEncoder(flags, nullptr, &coder->stream));
    } else if (taped) {
        coder.reset(new Coder);
        coder->encoder.reset(new BlockEncoder(flags, nullptr, nullptr));
    }
}

BlockPreparer::~BlockPreparer() = default;

// The coder's parts of a block, spread over the helpers.
PieceRunner piecesOf(const BlockHelpers& helpers) {
    return PieceRunner{helpers.concurrency, helpers.run, helpers.free};
}

static PreparedParts& partsOf(std::unique_ptr<PreparedParts>& parts) {
    if (!parts) parts.reset(new PreparedParts);
    return *parts;
}

void BlockPreparer::prepareData(uint8_t* transformed, uint32_t length, uint32_t primaryIndex,
                                const BlockHelpers& helpers, PreparedBlock* out) {
    out->record = false;
    out->bytes = transformed;
    out->length = length;
    out->primaryIndex = primaryIndex;
    if (whole) {
        PreparedParts& parts = partsOf(out->parts);
        coder->encoder->channel().putBits(primaryIndex, 32);
        if (helpers.run && length >= CODED_IN_PIECES) {
            // The threads that helped with the transform code parts of the
            // block too.
            const PieceRunner pieces = piecesOf(helpers);
            coder->encoder->encodeBlock(transformed, length, &pieces);
        } else {
            coder->encoder->encodeBlock(transformed, length, nullptr);
        }
        parts.coded = true;
        coder->take(&parts.bits);
        out->bytes = nullptr;
        return;
    }
    if (taped)
        prepareAhead(transformed, length, out);
    else
        out->parts.reset();
}

void BlockPreparer::prepareRecord(uint8_t* record, PreparedBlock* out) {
    out->record = true;
    out->bytes = record;
    out->length = TAR_BLOCK;
    out->primaryIndex = 0;
    if (whole) {
        PreparedParts& parts = partsOf(out->parts);
        coder->encoder->encodeBlock(record, TAR_BLOCK);
        parts.coded = true;
        coder->take(&parts.bits);
        out->bytes = nullptr;
        return;
    }
    if (taped)
        prepareAhead(record, TAR_BLOCK, out);
    else
        out->parts.reset();
}

// Shortens the block's runs; a small block (a large one is spread over free
// helpers when it is put) is recorded onto a tape too.
void BlockPreparer::prepareAhead(uint8_t* block, uint32_t length, PreparedBlock* out) {
    PreparedParts& parts = partsOf(out->parts);
    parts.coded = false;
    parts.runsPrepared = runs;
    parts.runs.offset = 0;
    parts.runs.length = length;
    if (runs) BlockEncoder::prepareRuns(block, length, &parts.runs);
    parts.taped = length < CODED_IN_PIECES;
    if (parts.taped) coder->encoder->recordBlock(block + parts.runs.offset, parts.runs.length, &parts.tape);
}

}  // namespace vesk
