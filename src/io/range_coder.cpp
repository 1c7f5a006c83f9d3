// range_coder.cpp - the end of a range-coded stream.
#include "io/range_coder.h"

namespace vesk {

uint32_t RangeEncoder::finish() {
    normalize();
    byteCount += 5;  // held byte, final byte and three trailer bytes

    // The trailer bytes double as the last bits of the code value; this choice
    // of t keeps the whole code value inside the final interval.
    uint32_t t = low >> 23;
    if ((low & RANGE_KEPT_BITS) >= ((byteCount >> 1) & RANGE_KEPT_BITS)) ++t;

    if (t > 0xFF) {
        out->putByte(static_cast<uint8_t>(cacheByte + 1));
        for (; pendingCount != 0; --pendingCount) out->putByte(0x00);
    } else {
        out->putByte(cacheByte);
        for (; pendingCount != 0; --pendingCount) out->putByte(0xFF);
    }
    out->putByte(static_cast<uint8_t>(t & 0xFF));
    out->putByte(static_cast<uint8_t>(byteCount >> 16));
    out->putByte(static_cast<uint8_t>(byteCount >> 8));
    out->putByte(static_cast<uint8_t>(byteCount));
    out->flush();

    low = 0;
    pendingCount = 0;
    byteCount = 0;
    range = RANGE_INITIAL;
    return 0;
}

}  // namespace vesk
