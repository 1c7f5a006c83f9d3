// compress_bound.cpp - the worst case of each field of a coded block, summed
// over the blocks of a stream.
#include "format/compress_bound.h"

#include <algorithm>
#include <cmath>

#include "coder/flags.h"
#include "format/checksum_trailer.h"
#include "format/container_header.h"
#include "format/segment_index.h"
#include "format/tar_record.h"

namespace vesk {

namespace {

// Range-coder mode: what the adaptive decisions of each model can cost,
// worked out by tools/model_worst_case.cpp by value iteration over every
// state of a context's counts, whatever the outcomes. For the two binary
// models: the most a decision costs on average for ever (RATE, bits), what
// a fresh context can cost beyond that in all (K), and beyond that per
// decision (KAPPA: a bisection context used twice can cost 1.79 bits a
// decision). The split model's first decision of a share of t open
// occurrences is made in a context of min(t, 15): below 15 a context sees
// one parity only, two outcomes (odd t: the pair-order model's counts and
// rule exactly) or three (even t: SPLIT_EVEN_RATE, SPLIT_EVEN_K); from 15
// on both, and each decision is charged SPLIT_ODD or SPLIT_EVEN bits by its
// parity, which no sequence from fresh counts exceeds by more than
// SPLIT_MIXED_K.
constexpr double PAIR_RATE = 1.00577, PAIR_K = 2.45, PAIR_KAPPA = 0.287;
constexpr double BISECTION_RATE = 1.02238, BISECTION_K = 4.92, BISECTION_KAPPA = 0.771;
constexpr double SPLIT_EVEN_RATE = 1.593, SPLIT_EVEN_K = 4.83, SPLIT_EVEN_KAPPA = 0.377;
constexpr double SPLIT_ODD = 1.45, SPLIT_EVEN = 2.2, SPLIT_MIXED_K = 0.01;
// What one split context can lose beyond its rate: the largest of the three
// kinds.
constexpr double SPLIT_K = SPLIT_EVEN_K > PAIR_K ? SPLIT_EVEN_K : PAIR_K;
constexpr double SPLIT_KAPPA = SPLIT_EVEN_KAPPA > PAIR_KAPPA ? SPLIT_EVEN_KAPPA : PAIR_KAPPA;
constexpr double PAIR_CONTEXTS = 256, BISECTION_CONTEXTS = 65536, SPLIT_CONTEXTS = 8192;
// The range coder codes a decision of total T with a range above 2^23, so
// truncating range / T loses under -log2(1 - T / 2^23) bits: 0.0002 for the
// models (T <= 750), 0.2 for a symbol-table count (T <= 2^20 + 1).
constexpr double CODER_LOSS = 0.0002, UNIFORM_LOSS = 0.2;
// The run-length stage: at most one run bit per three bytes, a marker bit
// per run-bit group of 524288 bits, and a tail of a marker, a 32-bit count
// and up to a byte beyond its bits.
constexpr double RUN_GROUP_BITS = 524288;

double bitsOf(uint64_t value) {
    double bits = 0;
    for (; value != 0; value >>= 1) ++bits;
    return bits;
}

// Split codes of one inner node of length l: each symbol but the last one
// written (which the room left forces) takes at most bits(t') for its t'
// open occurrences; bits(t) <= t gives l - 1 in all, and bits(t) <= log2 t +
// 1, concave, gives at most 255 (log2(l / 255) + 1) once l / 255 is past
// the point (1.36) where more symbols stop adding to it.
double nodeBits(double l) {
    if (l <= 2) return 0;
    if (l < 347) return l - 1;
    return std::min(l - 1, 255 * (std::log2(l / 255) + 1));
}

// Range mode: the same node. A share of t open occurrences takes one split
// decision and at most bits((t - 1) / 2) bisection steps (each halves the
// largest value still possible), so it costs at most shareCost(t). Per
// occurrence that is largest for t = 1, which bounds the node by l - 1
// times it. And since the steps are at most log2 t, a share costs at most
// the largest first decision plus BISECTION_RATE log2 t, concave in t: 255
// shares of l / 255 occurrences are the most a node can cost that way.
double firstDecision(uint64_t t) {
    if (t >= 15) return t % 2 ? SPLIT_ODD : SPLIT_EVEN;
    return t % 2 ? PAIR_RATE : SPLIT_EVEN_RATE;
}

double shareCost(uint64_t t) {
    double steps = 0;
    for (uint64_t max = (t - 1) / 2; max != 0; max >>= 1) ++steps;
    return firstDecision(t) + BISECTION_RATE * steps;
}

double rangeNodeBits(double l) {
    if (l <= 2) return 0;
    double perOccurrence = 0, largestFirst = 0;
    for (uint64_t t = 1; t <= 64; ++t) {
        perOccurrence = std::max(perOccurrence, shareCost(t) / static_cast<double>(t));
        largestFirst = std::max(largestFirst, firstDecision(t));
    }
    const double byShares =
        l < 510 ? l * perOccurrence : 255 * (largestFirst + BISECTION_RATE * std::log2(l / 255));
    return std::min(perOccurrence * (l - 1), byShares);
}

// What a block of up to n bytes can cost, split into parts that grow with n
// (a tree's levels each add up to one node more than n / L of them, so
// `fixed` takes one node a level and `perByte` the rest) and parts that do
// not.
struct BlockCost {
    double fixed = 0;    // bits
    double perByte = 0;  // bits per byte of the block
    // Range mode: the split and bisection decisions among them, for what
    // their contexts can lose.
    double splitsFixed = 0, splitsPerByte = 0;
    double bisectionsFixed = 0, bisectionsPerByte = 0;
};

// The cost of any block of 1..n bytes (data block or tar record).
BlockCost blockCost(double n, uint32_t flags, bool record) {
    const bool range = (flags & FLAG_RANGE_CODER) != 0;
    BlockCost cost;
    // Primary index (data blocks), flags word, even length, tail flag and
    // tail byte: 32-bit and single-bit fields, one bit each in both modes.
    cost.fixed = (record ? 0 : 32) + 32 + 32 + 1 + 8;
    if (flags & FLAG_RLE) {
        cost.fixed += 1 + 32 + 8;
        cost.perByte += (1.0 / 3) * (1 + 1 / RUN_GROUP_BITS);
    }
    // Symbol table: a symbol and a count up to the even length per distinct
    // value, at most 256 of them.
    const double entries = std::min(256.0, n);
    cost.fixed += entries * (8 + (range ? std::min(32.0, bitsOf(static_cast<uint64_t>(n)) + UNIFORM_LOSS)
                                        : bitsOf(static_cast<uint64_t>(n))));
    // Split codes, level by level: nodes of 4, 8, ... bytes up to the root's
    // power of two.
    for (double L = 4; L < 2 * n; L *= 2) {
        const double raw = nodeBits(L);
        const double coded = range ? rangeNodeBits(L) : raw;
        cost.fixed += coded;
        cost.perByte += coded / L;
        // A split decision per symbol written; bisection steps at most
        // bits((t' - 1) / 2) per share, so 2 for 5 occurrences at most.
        const double splits = std::min(255.0, L - 1), bisections = std::min(0.4 * L, raw);
        cost.splitsFixed += splits;
        cost.splitsPerByte += splits / L;
        cost.bisectionsFixed += bisections;
        cost.bisectionsPerByte += bisections / L;
    }
    // Pair orders: one bit or one decision per pair. In range mode the
    // pair-order contexts start afresh in every block: each may lose
    // PAIR_K, or PAIR_KAPPA a decision, whichever is less for blocks of n.
    if (range) {
        cost.perByte += (PAIR_RATE + CODER_LOSS) / 2;
        if (PAIR_CONTEXTS * PAIR_K < PAIR_KAPPA * n / 2)
            cost.fixed += PAIR_CONTEXTS * PAIR_K;
        else
            cost.perByte += PAIR_KAPPA / 2;
        // Every decision loses a little to the coder's truncation.
        cost.fixed *= 1 + CODER_LOSS;
        cost.perByte *= 1 + CODER_LOSS;
    } else {
        cost.perByte += 0.5;
    }
    return cost;
}

// What a block of n bytes can cost: bits, split decisions, bisection steps.
struct Totals {
    double bits = 0, splits = 0, bisections = 0;
    Totals& operator+=(const Totals& more) {
        bits += more.bits;
        splits += more.splits;
        bisections += more.bisections;
        return *this;
    }
};

Totals blockTotals(double n, uint32_t flags, bool record) {
    const BlockCost cost = blockCost(n, flags, record);
    Totals totals;
    totals.bits = cost.fixed + cost.perByte * n;
    totals.splits = cost.splitsFixed + cost.splitsPerByte * n;
    totals.bisections = cost.bisectionsFixed + cost.bisectionsPerByte * n;
    return totals;
}

Totals scaled(const Totals& totals, double by) {
    Totals out;
    out.bits = totals.bits * by;
    out.splits = totals.splits * by;
    out.bisections = totals.bisections * by;
    return out;
}

void keepLarger(Totals* worst, const Totals& candidate) {
    worst->bits = std::max(worst->bits, candidate.bits);
    worst->splits = std::max(worst->splits, candidate.splits);
    worst->bisections = std::max(worst->bisections, candidate.bisections);
}

}  // namespace

uint64_t compressBound(uint64_t length, uint32_t flags, uint32_t maxBlockSize, bool tar, bool checksum) {
    const uint32_t blockSize = effectiveBlockSize(maxBlockSize, static_cast<uint32_t>(length));
    const bool range = (flags & FLAG_RANGE_CODER) != 0;
    Totals total;
    if (length != 0 && !tar) {
        // Plain: whole blocks and the rest.
        const uint64_t whole = length / blockSize, rest = length % blockSize;
        total = scaled(blockTotals(blockSize, flags, false), static_cast<double>(whole));
        if (rest != 0) total += blockTotals(static_cast<double>(rest), flags, false);
    } else if (length != 0) {
        // Tar: any walk of 512-byte records. A member is a header record of
        // cost H and D data bytes (a multiple of 512) in blocks of B bytes
        // but the last. Per byte of the archive, a member costs at most the
        // larger of C(B) / B (its whole blocks) and (H + C(r)) / (512 + r)
        // (its header and last block of r bytes); a block's cost C is linear
        // in r between powers of two, so that ratio is largest at an end of
        // such a stretch. Members without data cost H / 512.
        const Totals header = blockTotals(TAR_BLOCK, flags, true);
        Totals rate = scaled(header, 1.0 / TAR_BLOCK);
        keepLarger(&rate, scaled(blockTotals(blockSize, flags, false), 1.0 / blockSize));
        for (uint64_t power = TAR_BLOCK; power / 2 < blockSize; power *= 2) {
            const uint64_t ends[2] = {
                std::max<uint64_t>(TAR_BLOCK, power / 2 + TAR_BLOCK - (power / 2) % TAR_BLOCK),
                std::min<uint64_t>(power, blockSize) / TAR_BLOCK * TAR_BLOCK};
            for (uint64_t r : ends) {
                if (r == 0 || r > blockSize) continue;
                Totals member = header;
                member += blockTotals(static_cast<double>(r), flags, false);
                keepLarger(&rate, scaled(member, 1.0 / (TAR_BLOCK + r)));
            }
        }
        total = scaled(rate, static_cast<double>(length));
    }
    double bits = total.bits;
    double bytes;
    if (range) {
        // The split and bisection contexts live through the whole stream:
        // each may lose its K once, a bisection context no more than KAPPA
        // a decision.
        bits += std::min(SPLIT_CONTEXTS * (SPLIT_K + SPLIT_MIXED_K), SPLIT_KAPPA * total.splits) +
                std::min(BISECTION_CONTEXTS * BISECTION_K, BISECTION_KAPPA * total.bisections);
        // The range coder writes one byte per 8 bits of range used (its range
        // stays at or below 2^31), then a filler, a final byte and a 3-byte
        // trailer.
        bytes = bits / 8 + 5;
    } else {
        // Raw packing pads the last byte.
        bytes = bits / 8;
    }
    // Rounded up, one byte for the rounding of the terms themselves.
    uint64_t bound = CONTAINER_HEADER_SIZE + static_cast<uint64_t>(std::ceil(bytes)) + (length != 0 ? 1 : 0);
    if (checksum) bound += CHECKSUM_TRAILER_SIZE;
    return bound;
}

uint64_t segmentedCompressBound(uint64_t length, uint32_t flags, uint32_t maxBlockSize, bool tar,
                                bool checksum, uint32_t segmentSize) {
    if (length <= segmentSize) return compressBound(length, flags, maxBlockSize, tar, checksum);
    if (!tar) {
        const uint64_t full = length / segmentSize, rest = length % segmentSize;
        const uint64_t count = full + (rest != 0 ? 1 : 0);
        return full * compressBound(segmentSize, flags, maxBlockSize, false, checksum) +
               (rest != 0 ? compressBound(rest, flags, maxBlockSize, false, checksum) : 0) +
               segmentIndexSize(count);
    }
    // The archive's own blocks, counted in pieces of whole records short of
    // 4 GiB, then per segment what a stream costs beyond its blocks (its
    // header, trailer and models' start, all within a whole segment's bound).
    const uint64_t count = 2 * (length / segmentSize) + 1;
    constexpr uint64_t PIECE = 1ull << 30;
    uint64_t bound = 0;
    for (uint64_t left = length; left != 0;) {
        const uint64_t piece = left < PIECE ? left : PIECE;
        bound += compressBound(piece, flags, maxBlockSize, true, checksum);
        left -= piece;
    }
    return bound + count * compressBound(segmentSize, flags, maxBlockSize, true, checksum) +
           segmentIndexSize(count);
}

}  // namespace vesk
