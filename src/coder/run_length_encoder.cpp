// run_length_encoder.cpp - the run-length stage: every run of three or more
// equal bytes is shortened to about half its length beyond three, and the bit
// that the halving loses goes into the run-length section.
//
// One backward pass, in place: runs are met from the end of the block, each
// written right below the one before it, so the output never overtakes the
// input still to be read. Run bits gather in a fixed 64 KiB buffer that is
// sent as a group whenever it fills.
#include <cstring>

#include "coder/block_encoder.h"

namespace vesk {

void BlockEncoder::encodeRuns(uint8_t*& data, uint32_t& length) {
    uint8_t* block = data;
    uint32_t read = length;   // bytes before it are still to be read
    uint32_t write = length;  // the shortened block starts here
    uint32_t byteIndex = 0;   // run bits: byte and mask of the next bit
    uint32_t mask = 0x80;

    while (read > 0) {
        const uint8_t value = block[read - 1];
        uint32_t runStart = read - 1;
        while (runStart > 0 && block[runStart - 1] == value) --runStart;
        uint32_t runLength = read - runStart;
        read = runStart;

        uint32_t kept = runLength;
        if (runLength >= 3) {
            uint32_t extra = runLength - 3;
            if (extra & 1) runBits[byteIndex] |= static_cast<uint8_t>(mask);
            mask >>= 1;
            if (mask == 0) {
                mask = 0x80;
                if (++byteIndex == RUN_BIT_GROUP_BYTES) {
                    bits.putBit(0);
                    for (uint32_t i = 0; i < RUN_BIT_GROUP_BYTES; ++i) bits.putBits(runBits[i], 8);
                    std::memset(runBits, 0, sizeof runBits);
                    byteIndex = 0;
                }
            }
            kept = 3 + extra / 2;
        }
        write -= kept;
        // Until the first run is shortened everything is already in place.
        // Runs of one or two bytes, the most common, take two plain stores.
        if (kept <= 2) {
            block[write] = value;
            block[write + kept - 1] = value;
        } else if (write != runStart) {
            std::memset(block + write, value, kept);
        }
    }

    // The tail: the bytes holding the bits placed since the last group, plus
    // one (possibly empty) byte when their number is a multiple of eight.
    bool anyBits = byteIndex != 0 || mask != 0x80;
    uint32_t tailBytes = anyBits ? byteIndex + 1 : 0;
    bits.putBit(1);
    bits.putBits(tailBytes, 32);
    for (uint32_t i = 0; i < tailBytes; ++i) bits.putBits(runBits[i], 8);
    std::memset(runBits, 0, tailBytes);

    data = block + write;
    length -= write;
}

}  // namespace vesk
