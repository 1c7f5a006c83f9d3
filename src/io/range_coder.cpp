// range_coder.cpp - the end of a range-coded stream.
#include "io/range_coder.h"

namespace vesk {

uint32_t RangeEncoder::finish() {
    RangeEncoderState& s = st;
    s.normalize();
    s.byteCount += 5;  // held byte, final byte and three trailer bytes

    // The trailer bytes double as the last bits of the code value; this choice
    // of t keeps the whole code value inside the final interval.
    uint32_t t = s.low >> 23;
    if ((s.low & RANGE_KEPT_BITS) >= ((s.byteCount >> 1) & RANGE_KEPT_BITS)) ++t;

    if (t > 0xFF) {
        s.out->putByte(static_cast<uint8_t>(s.cacheByte + 1));
        for (; s.pendingCount != 0; --s.pendingCount) s.out->putByte(0x00);
    } else {
        s.out->putByte(s.cacheByte);
        for (; s.pendingCount != 0; --s.pendingCount) s.out->putByte(0xFF);
    }
    s.out->putByte(static_cast<uint8_t>(t & 0xFF));
    s.out->putByte(static_cast<uint8_t>(s.byteCount >> 16));
    s.out->putByte(static_cast<uint8_t>(s.byteCount >> 8));
    s.out->putByte(static_cast<uint8_t>(s.byteCount));
    s.out->flush();

    s.low = 0;
    s.pendingCount = 0;
    s.byteCount = 0;
    s.range = RANGE_INITIAL;
    return 0;
}

}  // namespace vesk
