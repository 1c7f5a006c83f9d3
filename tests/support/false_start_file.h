// false_start_file.h - raw-mode files written field by field from the format
// description (docs/format.md, sections 3 to 7), whose pair-order bits are
// chosen freely: filled with lookalike block starts ("false starts"), or with
// pseudo-random bits for a normal file of the same blocks.
//
// Every block has B bytes (B even, at least 4), two symbols of B / 2 each,
// and a merge tree that puts one of each into every pair, so that each of the
// B / 2 pairs carries one free order bit. A false start packed into those
// bits reads as a block start (a primary index, the flags word, the even
// length B), announces a whole block of one byte value, and fails on its last
// bit (a tail flag of 1 in a block that is already full). The files decode
// soundly: the pair-order bits are only pair orders to the frame decoder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "coder/block_encoder.h"
#include "format/raw_block_start.h"
#include "io/byte_channel.h"
#include "io/stream.h"

namespace vesk {
namespace test {

// Bits packed as the raw channel packs them: each byte from its most
// significant bit down, each n-bit field least significant bit first.
class RawBitWriter {
public:
    void bit(uint32_t b) {
        if (b) current |= mask;
        mask >>= 1;
        ++bits;
        if (mask == 0) {
            out.push_back(static_cast<char>(current));
            current = 0;
            mask = 0x80;
        }
    }
    void field(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) bit((value >> i) & 1);
    }
    // A value in 0..bound by doubling masks (docs/format.md, 5.3).
    // The first `count` bits of `packed` (packed as the raw channel packs).
    void packedBits(const std::string& packed, uint64_t count) {
        for (uint64_t i = 0; i < count; ++i) bit((static_cast<uint8_t>(packed[i >> 3]) >> (7 - (i & 7))) & 1);
    }
    void bounded(uint32_t value, uint32_t bound) {
        uint32_t sent = 0;
        for (uint32_t mask = 1; (sent | mask) <= bound; mask <<= 1) {
            const uint32_t b = (value & mask) != 0;
            bit(b);
            if (b) sent |= mask;
        }
    }
    // Pads the last byte with 0 bits and hands the bytes over.
    std::string finish() {
        if (mask != 0x80) out.push_back(static_cast<char>(current));
        current = 0;
        mask = 0x80;
        return std::move(out);
    }
    uint64_t bitCount() const { return bits; }

private:
    std::string out;
    uint8_t current = 0;
    uint8_t mask = 0x80;
    uint64_t bits = 0;
};

struct FalseStartFile {
    std::string bytes;         // the whole file, header first
    uint64_t falseStarts = 0;  // lookalike starts packed into the pair orders
};

// The run-length section of a block without runs of three (8.2): the last
// group's marker and a tail of no bytes.
inline void writeNoRuns(RawBitWriter* w) {
    w->bit(1);
    w->field(0, 32);
}

// The bits of one false start: primary index 1, the flags word, no runs (with
// the run-length stage), even length `blockSize`, one symbol of `blockSize`
// occurrences, and a tail flag of 1.
inline void writeFalseStart(RawBitWriter* w, uint32_t flags, uint32_t blockSize) {
    w->field(1, 32);
    w->field(flags, 32);
    if (flags & 2) writeNoRuns(w);
    w->field(blockSize, 32);
    w->field('z', 8);
    w->bounded(blockSize, blockSize);
    w->bit(1);
}

inline uint32_t falseStartBits(uint32_t flags, uint32_t blockSize) {
    RawBitWriter w;
    writeFalseStart(&w, flags, blockSize);
    return static_cast<uint32_t>(w.bitCount());
}

namespace false_start_detail {

inline uint32_t leftPart(uint32_t size) {
    uint32_t left = 1;
    while (2 * left < size) left *= 2;
    return left;
}

// The split codes of a region of `size` bytes holding size / 2 of each of
// the two symbols, in pre-order, every pair ending with one of each
// (docs/format.md, 7.1 and 7.2): the first symbol's left share is half the
// left part; the second symbol's share is then forced.
inline void writeSplits(RawBitWriter* w, uint32_t size) {
    if (size <= 2) return;
    const uint32_t left = leftPart(size), right = size - left;
    const uint32_t count = size / 2, share = left / 2;
    const uint32_t lo = count > right ? count - right : 0;
    const uint32_t hi = count < left ? count : left;
    if (hi > lo) w->bounded(share - lo, hi - lo);
    writeSplits(w, left);
    writeSplits(w, right);
}

// A block of `length` bytes (even, at least 4): a and b, length / 2 each,
// one of each in every pair, the pairs' orders from `orderBits`.
inline void writeBlock(RawBitWriter* w, uint32_t flags, uint32_t length, uint32_t primaryIndex,
                       const std::string& orderBits) {
    w->field(primaryIndex, 32);
    w->field(flags, 32);  // flags word
    if (flags & 2) writeNoRuns(w);
    w->field(length, 32);  // even length
    w->field('a', 8);      // symbol table: a and b, length / 2 each
    w->bounded(length / 2, length);
    w->field('b', 8);
    w->bounded(length / 2, length / 2);
    writeSplits(w, length);
    w->packedBits(orderBits, length / 2);
    w->bit(0);  // tail flag: the block is even
}

// The free pair-order bits of a block of `length` bytes: false starts of
// blocks of `announced` bytes end to end, or pseudo-random bits.
inline std::string orderBitsOf(uint32_t flags, uint32_t length, uint32_t announced, bool crafted,
                               uint32_t seed, uint64_t* falseStarts) {
    RawBitWriter orders;
    const uint32_t pairs = length / 2, fakeBits = falseStartBits(flags, announced);
    std::mt19937 random(seed);
    if (crafted) {
        while (orders.bitCount() + fakeBits <= pairs) {
            writeFalseStart(&orders, flags, announced);
            ++*falseStarts;
        }
    }
    while (orders.bitCount() < pairs) orders.bit(random() & 1);
    return orders.finish();
}

}  // namespace false_start_detail

// A plain raw-mode file of `blocks` blocks of `blockSize` bytes (even, at
// least 4), flags word 0 or 2 (the run-length stage, which finds no runs of
// three: every pair holds both symbols). With `crafted`, each block's pair
// orders hold as many false starts, end to end, as fit; otherwise
// pseudo-random bits from `seed`.
inline FalseStartFile falseStartFile(uint32_t flags, uint32_t blockSize, uint32_t blocks, bool crafted,
                                     uint32_t seed = 1) {
    FalseStartFile file;
    const uint32_t length = blockSize * blocks;
    std::string header;
    for (uint32_t v : {blockSize, length, flags})
        for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>(v >> (8 * i)));
    header.push_back('\0');  // plain kind

    // The free pair-order bits of one block, the same for every block.
    const std::string orderBits =
        false_start_detail::orderBitsOf(flags, blockSize, blockSize, crafted, seed, &file.falseStarts);

    RawBitWriter w;
    for (uint32_t b = 0; b < blocks; ++b)
        false_start_detail::writeBlock(&w, flags, blockSize, 1 + (b * 7919u) % blockSize, orderBits);
    if (crafted) file.falseStarts *= blocks;
    file.bytes = header + w.finish();
    return file;
}

// A tar-kind raw-mode file of `members` members of `memberLength` bytes
// each (a multiple of 512), every member one block built as above, whose
// header's block size is `blockSize` (the stream's length must reach it).
// With `crafted`, each block's pair orders hold false starts announcing
// blocks of `blockSize` bytes; otherwise pseudo-random bits from `seed`.
inline FalseStartFile falseStartTarFile(uint32_t flags, uint32_t blockSize, uint32_t memberLength,
                                        uint32_t members, bool crafted, uint32_t seed = 1) {
    FalseStartFile file;
    const uint32_t length = members * (512 + memberLength);
    std::string header;
    for (uint32_t v : {blockSize, length, flags})
        for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>(v >> (8 * i)));
    header.push_back('\1');  // tar kind
    const std::string orderBits =
        false_start_detail::orderBitsOf(flags, memberLength, blockSize, crafted, seed, &file.falseStarts);
    RawBitWriter w;
    for (uint32_t m = 0; m < members; ++m) {
        // The header record, coded alone by the block encoder; its bits end
        // where the record decodes to its end.
        uint8_t record[512] = {};
        std::snprintf(reinterpret_cast<char*>(record), 100, "member-%u", m);
        std::snprintf(reinterpret_cast<char*>(record) + 124, 12, "%011o", memberLength);
        std::vector<uint8_t> bytes;
        {
            VectorSink<std::vector<uint8_t>> sink(&bytes);
            OutputStream out(&sink);
            BlockEncoder encoder(flags, nullptr, &out);
            encoder.encodeBlock(record, 512);
            encoder.finish();
        }
        const std::string coded(bytes.begin(), bytes.end());
        RawBlockStarts starts(flags, blockSize, blockSize, true);
        uint8_t decoded[512];
        RawBlockStarts::Block block;
        RawBlockStarts::Cost cost;
        if (!starts.decodeRecordAt(reinterpret_cast<const uint8_t*>(coded.data()), coded.size(), 0, decoded,
                                   512, &block, &cost))
            return FalseStartFile();  // the caller finds no bytes
        w.packedBits(coded, block.endBit);
        false_start_detail::writeBlock(&w, flags, memberLength, 1 + (m * 7919u) % memberLength, orderBits);
    }
    file.falseStarts *= members;
    file.bytes = header + w.finish();
    return file;
}

}  // namespace test
}  // namespace vesk
