// reference_encoder.h - a plain, slow restatement of the coded block, used to
// check the block encoder bit for bit.
//
// It shares nothing with src/coder but the flag values and the bit channel:
// its own model tables and update rule, runs found forwards into a list,
// every histogram counted afresh from the bytes of its region, and the merge
// tree walked top-down as regions halved into a power-of-two left part and
// the rest (the shape the production encoder reaches with its bottom-up
// tables of four depths).
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "coder/flags.h"
#include "io/bit_channel.h"
#include "io/range_coder.h"
#include "io/stream.h"

namespace vesk {
namespace test {

// Writes coded blocks one after another to a single bit channel. encodeBlock copies its input, may
// shorten the runs, then keeps the even-length part in `even`, which the later steps read by
// position. codeRegion codes how many of each value fall in the left part, through codeShare in
// range mode, until regions hold two bytes or one value; pairOrders then settles the pairs. The
// split and bisect counts carry over between blocks, so blocks must be encoded in stream order.
class ReferenceEncoder {
public:
    // The tables cover the largest contexts: sizeGroup 7, fill 15, tp 15 and recent 1 give split
    // context 8159, and the bisection context peaks at 64735. Counts start at 1 because an outcome
    // with count 0 could not be range coded.
    ReferenceEncoder(uint32_t flags, RangeEncoder* range, OutputStream* out)
        : flags(flags),
          bits((flags & FLAG_RANGE_CODER) != 0, range, out),
          range(range),
          split(8192 * 3, 1),
          bisect(65536 * 2, 1) {}

    BitWriter& channel() { return bits; }
    void finish() { bits.finishBits(); }

    void encodeBlock(uint8_t* data, uint32_t length) {
        std::vector<uint8_t> block(data, data + length);
        // Stamps and counters start equal at 0, so with FLAG_MAX the first node coded in a size
        // class sees every value as recent.
        stamp.assign(32 * 256, 0);
        counter.assign(32, 0);
        bits.putBits(flags, 32);
        if (flags & FLAG_RLE) block = shortenRuns(block);

        uint32_t evenLength = static_cast<uint32_t>(block.size() & ~size_t(1));
        even.assign(block.begin(), block.begin() + evenLength);

        bits.putBits(evenLength, 32);
        uint32_t remaining = evenLength;
        // Each count is coded against what is still unassigned, so remaining reaches 0 exactly at
        // the last entry and no entry count is needed. For "baacccab" that is 3 of 8, 2 of 5, 3 of
        // 3.
        for (auto& entry : histogram(0, evenLength)) {
            bits.putBits(entry.first, 8);
            if (rangeMode())
                bits.putUniform(entry.second, remaining);
            else
                bits.putBounded(entry.second, remaining);
            remaining -= entry.second;
        }
        codeRegion(0, evenLength);
        pairOrders();
        if (block.size() & 1) {
            bits.putBit(1);
            bits.putBits(block.back(), 8);
        } else {
            bits.putBit(0);
        }
    }

private:
    bool rangeMode() const { return (flags & FLAG_RANGE_CODER) != 0; }

    // (symbol, count) for each value of even[start .. start + size - 1].
    std::vector<std::pair<uint32_t, uint32_t>> histogram(uint32_t start, uint32_t size) const {
        uint32_t counts[256] = {};
        for (uint32_t i = start; i < start + size; ++i) ++counts[even[i]];
        std::vector<std::pair<uint32_t, uint32_t>> result;
        for (uint32_t s = 0; s < 256; ++s)
            if (counts[s]) result.push_back({s, counts[s]});
        return result;
    }

    // Cuts each run of n >= 3 bytes to 3 + (n - 3) / 2 and writes the lost parity as a run bit: 6
    // becomes 4 with bit 1, 5 becomes 4 with bit 0. Neighbouring runs differ in value, so they
    // remain separate runs.
    std::vector<uint8_t> shortenRuns(const std::vector<uint8_t>& block) {
        std::vector<std::pair<uint8_t, uint32_t>> runs;
        for (uint8_t b : block) {
            if (!runs.empty() && runs.back().first == b)
                ++runs.back().second;
            else
                runs.push_back({b, 1});
        }
        std::vector<uint32_t> runBits;
        // Run bits are collected from the last run back to the first, so a reader has to match
        // them from the end of the block.
        for (size_t r = runs.size(); r-- > 0;) {
            uint32_t length = runs[r].second;
            if (length < 3) continue;
            runBits.push_back((length - 3) % 2);
            runs[r].second = 3 + (length - 3) / 2;
            if (runBits.size() == 524288) {
                bits.putBit(0);
                putRunBitBytes(runBits, 65536);
                runBits.clear();
            }
        }
        bits.putBit(1);
        // The extra byte is added even when the bits fill whole bytes: 8 run bits take 2 bytes.
        // Full groups are already flushed, so the tail is at most 65536 bytes.
        uint32_t tailBytes = runBits.empty() ? 0 : static_cast<uint32_t>(runBits.size() / 8 + 1);
        bits.putBits(tailBytes, 32);
        putRunBitBytes(runBits, tailBytes);

        std::vector<uint8_t> shortened;
        for (auto& run : runs) shortened.insert(shortened.end(), run.second, run.first);
        return shortened;
    }

    void putRunBitBytes(const std::vector<uint32_t>& runBits, uint32_t byteCount) {
        for (uint32_t i = 0; i < byteCount; ++i) {
            uint32_t byte = 0;
            for (uint32_t b = 0; b < 8; ++b) {
                // The first run bit lands in the top bit, so a lone 1 gives 0x80; positions past
                // the end stay zero.
                size_t index = size_t(i) * 8 + b;
                if (index < runBits.size() && runBits[index]) byte |= 0x80u >> b;
            }
            bits.putBits(byte, 8);
        }
    }

    static uint32_t log2Floor(uint32_t v) {
        uint32_t r = 0;
        while (v >>= 1) ++r;
        return r;
    }

    // A region of more than two bytes with at least two values is split into
    // its largest power-of-two part below its size and the rest.
    void codeRegion(uint32_t start, uint32_t size) {
        auto entries = histogram(start, size);
        if (size <= 2 || entries.size() < 2) return;
        // Size 8 splits into 4 + 4, size 6 into 4 + 2. Region sizes are even, so no split cuts
        // through a pair.
        uint32_t leftSize = 1;
        while (leftSize * 2 < size) leftSize *= 2;
        auto leftEntries = histogram(start, leftSize);
        uint32_t leftCount[256] = {};
        for (auto& e : leftEntries) leftCount[e.first] = e.second;

        uint32_t sizeClass = log2Floor(leftSize);
        uint32_t sizeGroup = sizeClass / 4;
        // The histogram is in ascending symbol order, and the stable sort keeps that order among
        // equal counts.
        std::vector<std::pair<uint32_t, uint32_t>> order = entries;  // (symbol, count)
        if (flags & FLAG_MAX)
            std::stable_sort(order.begin(), order.end(),
                             [](const std::pair<uint32_t, uint32_t>& a,
                                const std::pair<uint32_t, uint32_t>& b) { return a.second < b.second; });
        // A and B are the free places left in each part. Once either is full, the remaining values
        // must all go to the other, so nothing more is coded.
        uint32_t A = leftSize, B = size - leftSize;
        for (auto& entry : order) {
            if (A == 0 || B == 0) break;
            uint32_t symbol = entry.first, t = entry.second;
            uint32_t o = leftCount[symbol], q = t - o;
            uint32_t fill = (16u * A) / (A + B);
            uint32_t recent = 0;
            if (flags & FLAG_MAX) recent = stamp[sizeClass * 256 + symbol] == counter[sizeClass] ? 1 : 0;
            // Narrow the share to what the room allows. At least t - B copies must go left, so op
            // becomes the excess over that minimum and tp the width of the range. For a in
            // "abbaab", t = 3, A = 4, B = 2: the left share 2 is coded as 1 of 2. A tp of 0 means
            // the share is forced.
            uint32_t tp = t, op = o, qp = q, Bp = B;
            if (tp > A) {
                uint32_t x = tp - A;
                qp -= x;
                Bp = B - x;
                tp = A;
            }
            if (tp > Bp) {
                uint32_t y = tp - Bp;
                op -= y;
                tp = Bp;
            }
            (void)qp;
            if (tp > 0) {
                if (!rangeMode())
                    bits.putBounded(op, tp);
                else
                    codeShare(op, tp - op, tp, sizeGroup, fill, recent);
            }
            A -= o;
            B -= q;
        }
        if (flags & FLAG_MAX) {
            // Raising the counter outdates all earlier stamps of this size class at once, leaving
            // only the values of this right part recent. It has to follow the loop above, which
            // still compares against the previous node.
            ++counter[sizeClass];
            for (auto& e : histogram(start + leftSize, size - leftSize))
                stamp[sizeClass * 256 + e.first] = counter[sizeClass];
        }
        codeRegion(start, leftSize);
        codeRegion(start + leftSize, size - leftSize);
    }

    void codeShare(uint32_t op, uint32_t qp, uint32_t tp, uint32_t sizeGroup, uint32_t fill,
                   uint32_t recent) {
        uint32_t ctx = ((sizeGroup * 16 + fill) * 32 + std::min(tp, 15u)) * 2 + recent;
        uint8_t* c = &split[ctx * 3];
        uint32_t outcome = op > qp ? 0 : op < qp ? 1 : 2;
        bool evenTakesPart = tp % 2 == 0;
        // An even split is impossible for odd tp, so its count is left out of the total.
        uint32_t total = c[0] + c[1] + (evenTakesPart ? c[2] : 0);
        uint32_t cum = 0;
        for (uint32_t k = 0; k < outcome; ++k) cum += c[k];
        range->encode(c[outcome], cum, total);
        update(c, 3, outcome, 1, 250);
        if (outcome == 2) return;
        // The heavier side is known to lead, so one copy is taken off it and distances start at 0.
        // With tp = 4, a 3:1 share gives value 0 and 4:0 gives value 1, with max 1. A tp of 1 or 2
        // leaves nothing to bisect.
        uint32_t o2 = op, q2 = qp;
        if (outcome == 0)
            o2 = op - 1;
        else
            q2 = qp - 1;
        uint32_t rest = o2 + q2;
        uint32_t max = rest / 2;
        uint32_t value = (o2 > q2 ? o2 - q2 : q2 - o2) / 2;
        if (max == 0) return;
        static const uint32_t widthClass[16] = {0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3};
        uint32_t step = 0, path = 0;
        for (;;) {
            uint32_t mid = max / 2;
            // Built from max before it is narrowed, since a reader knows only that much at this
            // point.
            uint32_t bctx =
                (sizeGroup * 8 + step) * 1024 + widthClass[std::min(max, 15u)] * 64 + path * 2 + recent;
            uint32_t upper;
            // value stays within 0..max, rebased after an upper step. With max 2 and value 2, mid
            // is 1 and one upper step ends the search.
            if (value > mid) {
                upper = 1;
                value -= mid + 1;
                max -= mid + 1;
            } else {
                upper = 0;
                max = mid;
            }
            uint8_t* b = &bisect[bctx * 2];
            uint32_t sum = b[0] + b[1];
            range->encode(b[upper], upper ? b[0] : 0, sum);
            update(b, 2, upper, sum < 32 ? 4 : 3, 128);
            if (max == 0) return;
            path = (path * 2 + upper) % 16;
            step = std::min(step + 1, 7u);
        }
    }

    // Call after encoding, so that a decoder can code with the same counts. Halving keeps counts
    // within a byte, and no count falls below 1.
    static void update(uint8_t* counts, uint32_t n, uint32_t k, uint32_t increment, uint32_t limit) {
        uint32_t value = counts[k] + increment;
        if (value > limit) {
            value >>= 1;
            for (uint32_t j = 0; j < n; ++j)
                if (j != k && counts[j] > 1) counts[j] >>= 1;
        }
        counts[k] = static_cast<uint8_t>(value);
    }

    void pairOrders() {
        uint32_t L = static_cast<uint32_t>(even.size());
        std::vector<uint8_t> model(512, 1);
        for (uint32_t i = 0; i + 2 <= L; i += 2) {
            uint32_t a = even[i], b = even[i + 1];
            // Equal bytes have no order to code.
            if (a == b) continue;
            uint32_t descending = a > b ? 1 : 0;
            if (!rangeMode()) {
                bits.putBit(descending);
                continue;
            }
            uint32_t lo = std::min(a, b), hi = std::max(a, b);
            uint32_t ctx = 0;
            if (i >= 2) {
                if (even[i - 2] == lo) ctx += 0x80;
                if (even[i - 1] == lo) ctx += 0x40;
                if (even[i - 2] == hi) ctx += 0x20;
                if (even[i - 1] == hi) ctx += 0x10;
            }
            // The next pair's order is not coded yet, so only which values it holds may count:
            // "ab" and "ba" both add 0x0A. The previous pair is fully known and is used by
            // position.
            if (i + 4 <= L) {
                uint32_t n0 = even[i + 2], n1 = even[i + 3];
                if (n0 == lo || n1 == lo) ctx += n0 == n1 ? 0x0C : 0x08;
                if (n0 == hi || n1 == hi) ctx += n0 == n1 ? 0x03 : 0x02;
            }
            uint8_t* c = &model[ctx * 2];
            range->encode(c[descending], descending ? c[0] : 0, c[0] + c[1]);
            update(c, 2, descending, 1, 250);
        }
    }

    uint32_t flags;
    BitWriter bits;
    // Not owned; called here only in range mode.
    RangeEncoder* range;
    std::vector<uint8_t> split;
    std::vector<uint8_t> bisect;
    // Per size class and symbol, the counter value of the last node whose right part held that
    // symbol.
    std::vector<uint32_t> stamp;
    std::vector<uint32_t> counter;
    std::vector<uint8_t> even;
};

}  // namespace test
}  // namespace vesk
