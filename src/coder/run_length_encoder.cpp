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

namespace {

// Shortens the runs of data[0, length) in place and hands the run bits to
// send(bytes, count, last) a group at a time, the tail last; groupBuffer has
// room for a group and is all 0 on entry and on return. Returns where the
// shortened block starts (it ends where the block did).
template <class Send>
uint32_t shortenRuns(uint8_t* block, uint32_t length, uint8_t* groupBuffer, Send&& send) {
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
            if (extra & 1) groupBuffer[byteIndex] |= static_cast<uint8_t>(mask);
            mask >>= 1;
            if (mask == 0) {
                mask = 0x80;
                if (++byteIndex == RUN_BIT_GROUP_BYTES) {
                    send(groupBuffer, RUN_BIT_GROUP_BYTES, false);
                    std::memset(groupBuffer, 0, RUN_BIT_GROUP_BYTES);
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
    send(groupBuffer, tailBytes, true);
    std::memset(groupBuffer, 0, tailBytes);
    return write;
}

}  // namespace

// Sends a group (a 0 bit and its bytes) or the tail (a 1 bit, its byte
// count and its bytes).
void BlockEncoder::putRunBytes(const uint8_t* bytes, uint32_t count, bool last) {
    bits.putBit(last ? 1 : 0);
    if (last) bits.putBits(count, 32);
    for (uint32_t i = 0; i < count; ++i) bits.putBits(bytes[i], 8);
}

void BlockEncoder::encodeRuns(uint8_t*& data, uint32_t& length) {
    const uint32_t write = shortenRuns(data, length, runBits, [this](const uint8_t* bytes, uint32_t count, bool last) {
        putRunBytes(bytes, count, last);
    });
    data += write;
    length -= write;
}

void BlockEncoder::prepareRuns(uint8_t* data, uint32_t length, PreparedRuns* runs) {
    runs->bytes.clear();
    runs->groups = 0;
    ByteBuffer group(RUN_BIT_GROUP_BYTES);
    runs->offset = shortenRuns(data, length, group.data(), [runs](const uint8_t* bytes, uint32_t count, bool last) {
        runs->bytes.insert(runs->bytes.end(), bytes, bytes + count);
        runs->groups += !last;
    });
    runs->length = length - runs->offset;
}

void BlockEncoder::putPreparedRuns(const PreparedRuns& runs) {
    const uint8_t* bytes = runs.bytes.data();
    for (uint32_t g = 0; g < runs.groups; ++g, bytes += RUN_BIT_GROUP_BYTES)
        putRunBytes(bytes, RUN_BIT_GROUP_BYTES, false);
    putRunBytes(bytes, static_cast<uint32_t>(runs.bytes.size() - size_t(runs.groups) * RUN_BIT_GROUP_BYTES), true);
}

}  // namespace vesk
