// block_encoder.cpp - the coded block as a whole: flags word, run-length
// section, merge tree, pair orders and tail byte.
#include "coder/block_encoder.h"

#include <cassert>
#include <cstring>

namespace vesk {

BlockEncoder::BlockEncoder(uint32_t flags, RangeEncoder* range, OutputStream* out)
    : bits((flags & FLAG_RANGE_CODER) != 0, range, out), flags(flags) {
    // The node table needs no clearing: every block rebuilds the nodes it uses.
    std::memset(tree.counters, 0, sizeof tree.counters);
    std::memset(regionCounters, 0, sizeof regionCounters);
    recency.reset(RecencySets::CLASSES);
    std::memset(runBits, 0, sizeof runBits);
}

BlockEncoder::~BlockEncoder() = default;

// The recency state of FLAG_MAX starts afresh in every block. It only feeds
// range-coder contexts, and only the rows of size classes below the block's
// length can be touched, so only those are cleared.
void BlockEncoder::clearRecency(uint32_t length) {
    if (!(flags & FLAG_MAX) || !bits.usesRangeCoder() || length < 2) return;
    recency.reset(floorLog2(length) + 1);
}

void BlockEncoder::encodeBlock(uint8_t* data, uint32_t length) { encodeBlock(data, length, nullptr); }

void BlockEncoder::encodeBlock(uint8_t* data, uint32_t length, const PieceRunner* pieces) {
    encodeBlock(data, length, pieces, nullptr);
}

void BlockEncoder::encodeBlock(uint8_t* data, uint32_t length, const PieceRunner* pieces,
                               const PreparedRuns* runs) {
    clearRecency(length);
    bits.putBits(flags, 32);
    if ((flags & FLAG_RLE) && runs != nullptr) {
        putPreparedRuns(*runs);
        data += runs->offset;
        length = runs->length;
    } else if (flags & FLAG_RLE) {
        encodeRuns(data, length);
    }

    uint32_t evenLength = length & ~1u;
    encodeTree(data, evenLength, pieces);
    encodePairOrders(data, evenLength, pieces);

    if (length & 1) {
        bits.putBit(1);
        bits.putBits(data[length - 1], 8);
    } else {
        bits.putBit(0);
    }
}

// The merge tree has told the reader which two values each pair holds; only
// the order of unequal pairs remains: descending (1) or ascending (0).
void BlockEncoder::encodePairOrders(const uint8_t* data, uint32_t evenLength, const PieceRunner* pieces) {
    if (!bits.usesRangeCoder()) {
        // One bit for an unequal pair, none for an equal one, gathered for
        // up to 32 pairs at a time (at most 32 bits) and written as one field.
        for (uint32_t i = 0; i < evenLength;) {
            const uint32_t end = evenLength - i > 64 ? i + 64 : evenLength;
            uint32_t orders = 0, count = 0;
            for (; i < end; i += 2) {
                const uint32_t a = data[i], b = data[i + 1];
                orders |= static_cast<uint32_t>(a > b) << count;
                count += a != b;
            }
            bits.putBits(orders, count);
        }
        return;
    }
    PairOrderModel model;
    RangeEncoder& coder = bits.coder();
    if (pieces != nullptr && pieces->concurrency > 1 && evenLength >= PAIR_ORDERS_APART &&
        (!pieces->helpersFree || pieces->helpersFree())) {
        // Each part's contexts and orders found apart, one word each
        // (context << 1 | order), then coded in order with the one model.
        const size_t parts = size_t(pieces->concurrency) * 2;
        if (pairOrderParts.size() < parts) pairOrderParts.resize(parts);
        pieces->run(parts, [&](size_t part) {
            const uint32_t from = static_cast<uint32_t>(evenLength / 2 * part / parts * 2);
            const uint32_t to = static_cast<uint32_t>(evenLength / 2 * (part + 1) / parts * 2);
            auto& words = pairOrderParts[part];
            words.resize((to - from) / 2);  // left uncleared
            uint16_t* end = recordPairOrders(data, from, to, evenLength, words.data());
            words.resize(static_cast<size_t>(end - words.data()));
        });
        for (size_t part = 0; part < parts; ++part)
            codePairOrders(pairOrderParts[part].data(), pairOrderParts[part].size(), model);
        return;
    }
    for (uint32_t i = 0; i < evenLength; i += 2) {
        uint32_t a = data[i], b = data[i + 1];
        if (a == b) continue;
        uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
        uint32_t ctx = PairOrderModel::context(data, i, evenLength, lo, hi);
        model.encode(coder, ctx, a > b ? PairOrderModel::DESCENDING : PairOrderModel::ASCENDING);
    }
}

uint16_t* BlockEncoder::recordPairOrders(const uint8_t* data, uint32_t from, uint32_t to, uint32_t evenLength,
                                         uint16_t* out) {
    for (uint32_t i = from; i < to; i += 2) {
        const uint32_t a = data[i], b = data[i + 1];
        const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
        *out = static_cast<uint16_t>(PairOrderModel::context(data, i, evenLength, lo, hi) << 1 |
                                     static_cast<uint32_t>(a > b));
        out += a != b;
    }
    return out;
}

void BlockEncoder::codePairOrders(const uint16_t* words, size_t count, PairOrderModel& model) {
    RangeEncoderState state = bits.coder().state();
    for (size_t i = 0; i < count; ++i) model.encode(state, words[i] >> 1, words[i] & 1u);
    bits.coder().state() = state;
}

void BlockEncoder::recordBlock(const uint8_t* data, uint32_t length, BlockTape* tape) {
    assert(bits.usesRangeCoder() && length >= 1);
    recency.reset(RecencySets::CLASSES);
    const uint32_t n = length & ~1u;
    tape->evenLength = n;
    tape->odd = (length & 1) != 0;
    tape->last = data[length - 1];
    recordTree(data, n, tape);
    tape->pairOrders.resize(n / 2);  // left uncleared
    uint16_t* end = recordPairOrders(data, 0, n, n, tape->pairOrders.data());
    tape->pairOrders.resize(static_cast<size_t>(end - tape->pairOrders.data()));
    // A tape may wait a while for its turn: it keeps only what it holds.
    tape->tree.words.shrink_to_fit();
    tape->tree.kinds.resize(tape->tree.words.size() / 64 + 1);
    tape->tree.kinds.shrink_to_fit();
    tape->pairOrders.shrink_to_fit();
}

void BlockEncoder::encodeTaped(const BlockTape& tape, const PreparedRuns* runs) {
    assert(bits.usesRangeCoder() && (runs != nullptr || !(flags & FLAG_RLE)));
    bits.putBits(flags, 32);
    if (flags & FLAG_RLE) putPreparedRuns(*runs);
    encodeTapedTree(tape);
    PairOrderModel model;
    codePairOrders(tape.pairOrders.data(), tape.pairOrders.size(), model);
    bits.putBit(tape.odd ? 1 : 0);
    if (tape.odd) bits.putBits(tape.last, 8);
}

void BlockEncoder::finish() { bits.finishBits(); }

}  // namespace vesk
