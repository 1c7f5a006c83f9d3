// run_length_decoder.cpp - reading the run-length section and expanding the
// shortened block back in place.
//
// The section is read into one buffer, bounded by what a block of the
// decoder's capacity can need: such a block has at most capacity / 3 runs of
// three or more bytes, so at most that many run bits. The expansion walks the
// shortened block from its end, builds the full block at the end of the
// caller's buffer and moves it to the start: every run keeps or grows its
// length, so as long as the result fits, no byte is overwritten unread.
#include <cstring>

#include "coder/block_decoder.h"
#include "coder/run_length.h"

namespace vesk {

bool BlockDecoder::decodeRuns() {
    const uint32_t maxRunBits = capacity / 3;
    const uint32_t maxGroups = maxRunBits / RUN_BITS_PER_GROUP;
    // A tail holds the bits placed since the last group, plus one byte.
    uint32_t maxTail = maxRunBits / 8 + 1;
    if (maxTail > RUN_BIT_GROUP_BYTES) maxTail = RUN_BIT_GROUP_BYTES;

    runBits.clear();
    uint32_t groups = 0;
    for (;;) {
        // A section that runs on beyond the end of the stream would be read
        // as zeros up to its bound: a block that reads from past the end is
        // refused as it will be when it ends.
        if (ranPastEnd()) return false;
        bool last = bits.getBit() != 0;
        uint32_t size = RUN_BIT_GROUP_BYTES;
        if (last) {
            size = bits.getBits(32);
            if (size > maxTail) return false;
        } else if (groups++ == maxGroups) {
            return false;
        }
        size_t at = runBits.size();
        runBits.resize(at + size);
        for (uint32_t i = 0; i < size; ++i) runBits[at + i] = static_cast<uint8_t>(bits.getBits(8));
        if (last) return true;
    }
}

namespace {

// The first position of the run of `value` that ends at `last` (data[last]
// is value): eight bytes at a time, the run's end within a word found by
// its first differing byte, so that the run's length steers no branch per
// byte.
inline uint32_t runStartBefore(const uint8_t* data, uint32_t last, uint8_t value) {
    const uint64_t pattern = 0x0101010101010101ull * value;
    uint32_t start = last;
    while (start >= 8) {
        uint64_t word;
        std::memcpy(&word, data + start - 8, 8);
        const uint64_t differ = word ^ pattern;
        if (differ != 0) {
            // The equal bytes next to data[start - 1], the word's top byte
            // in little-endian order.
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            return start - (static_cast<uint32_t>(__builtin_ctzll(differ)) >> 3);
#else
            return start - (static_cast<uint32_t>(__builtin_clzll(differ)) >> 3);
#endif
        }
        start -= 8;
    }
    while (start > 0 && data[start - 1] == value) --start;
    return start;
}

// Writes `length` (at least 3) bytes of value at out: up to 16 as two
// stores of a word that may overlap.
inline void fillRun(uint8_t* out, uint8_t value, size_t length) {
    const uint64_t pattern = 0x0101010101010101ull * value;
    if (length <= 4) {
        const uint16_t pair = static_cast<uint16_t>(pattern);
        std::memcpy(out, &pair, 2);
        std::memcpy(out + length - 2, &pair, 2);
    } else if (length <= 8) {
        const uint32_t quad = static_cast<uint32_t>(pattern);
        std::memcpy(out, &quad, 4);
        std::memcpy(out + length - 4, &quad, 4);
    } else if (length <= 16) {
        std::memcpy(out, &pattern, 8);
        std::memcpy(out + length - 8, &pattern, 8);
    } else {
        std::memset(out, value, length);
    }
}

}  // namespace

bool BlockDecoder::expandRuns() {
    uint8_t* data = output;
    const size_t runBitCount = runBits.size() * 8;
    // A byte past the run bits, so that the bit read for a run that takes
    // none stays inside (it is read whether it is taken or not).
    runBits.push_back(0);
    const uint8_t* runBitBytes = runBits.data();
    size_t nextRunBit = 0;
    uint32_t read = outputSize;  // bytes before it are still to be read
    uint32_t write = capacity;   // the expanded block starts here

    while (read > 0) {
        if (read >= 10) {
            // Eight bytes at once when none of them ends three equal bytes:
            // every run they belong to is then one or two bytes long (a
            // longer one would end on one of them), so they stay as they
            // are. A run of two cut at the lowest of them is copied alike
            // in two parts.
            uint64_t top, one, two;
            std::memcpy(&top, data + read - 8, 8);
            std::memcpy(&one, data + read - 9, 8);
            std::memcpy(&two, data + read - 10, 8);
            const uint64_t differ = (top ^ one) | (one ^ two);  // a zero byte ends three equal ones
            constexpr uint64_t LOW = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
            if (((differ - LOW) & ~differ & HIGH) == 0) {
                write -= 8;
                read -= 8;
                std::memcpy(data + write, &top, 8);  // at or above the bytes read: nothing unread is lost
                continue;
            }
        }
        const uint8_t value = data[read - 1];
        const uint32_t runStart = runStartBefore(data, read - 1, value);
        const uint32_t formLength = read - runStart;
        read = runStart;
        // A form of three or more takes the next run bit: its run is
        // 2 x form - 3 + bit bytes long. Chosen without a branch, as the
        // forms follow the data.
        const uint32_t takesBit = formLength >= 3;
        if (takesBit > runBitCount - nextRunBit) return false;  // more runs than run bits
        const uint32_t bit = (runBitBytes[nextRunBit >> 3] >> (7 - (nextRunBit & 7))) & 1;
        nextRunBit += takesBit;
        const uint64_t runLength =
            formLength + ((uint64_t(formLength) - 3 + bit) & (0 - static_cast<uint64_t>(takesBit)));
        // The expansion must stay above the bytes still to be read, and so
        // inside the buffer.
        if (write - read < runLength) return false;
        write -= static_cast<uint32_t>(runLength);
        if (runLength <= 16 && write - read >= 16) {
            // Two words of the value that end where the run ends: the bytes
            // below the run they also cover have been read already.
            const uint64_t pattern = 0x0101010101010101ull * value;
            std::memcpy(data + write + runLength - 8, &pattern, 8);
            std::memcpy(data + write + runLength - 16, &pattern, 8);
        } else if (runLength <= 2) {
            // Close to the bytes still to be read: only the run's own bytes.
            data[write] = value;
            data[write + runLength - 1] = value;
        } else if (write != runStart || runLength != formLength) {
            fillRun(data + write, value, static_cast<size_t>(runLength));
        }
    }
    runBits.pop_back();

    uint32_t expanded = capacity - write;
    if (write != 0 && expanded != 0) std::memmove(data, data + write, expanded);
    outputSize = expanded;
    return true;
}

}  // namespace vesk
