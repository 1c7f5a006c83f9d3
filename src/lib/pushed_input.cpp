// pushed_input.cpp - pushed bytes, tries and their undoing.
#include "lib/pushed_input.h"

#include <cstring>

namespace vesk {

size_t PushedInput::read(uint8_t* into, size_t size) {
    const uint64_t end = base + bytes.size();
    size_t got = cursor < end ? static_cast<size_t>(end - cursor) : 0;
    if (got > size) got = size;
    if (got != 0) std::memcpy(into, bytes.data() + (cursor - base), got);
    cursor += got;
    lastReadShort = got < size;
    return got;
}

size_t PushedInput::push(const uint8_t* data, size_t size) {
    if (ended) return 0;
    const uint64_t limit = needed > PIECE_LIMIT ? needed : PIECE_LIMIT;
    const uint64_t have = held();
    size_t take = have >= limit ? 0 : static_cast<size_t>(limit - have);
    if (take > size) take = size;
    bytes.insert(bytes.end(), data, data + take);
    return take;
}

void PushedInput::ranShort() {
    // Tried again once the bytes held have doubled (or the input is complete).
    needed = 2 * held() + 1;
}

bool PushedInput::beginStart() {
    if (!ended && held() < needed) return false;
    cursor = 0;
    return true;
}

bool PushedInput::startRanShort(const FrameDecoder& frame) {
    if (ended || frame.bytesPastEnd() == 0) {
        needed = 1;
        return false;
    }
    ranShort();
    return true;
}

bool PushedInput::beginUnit(FrameDecoder& frame) {
    undoable = false;
    unitStart = frame.bytesHandedOut();
    if (!ended && held() < needed) return false;
    // A load the stream took before more bytes came is topped up, so that
    // the try sees every byte held.
    const bool topUp = lastReadShort && cursor < base + bytes.size() && unitStart <= base + bytes.size();
    if (!ended || topUp) frame.save(&checkpoint);
    // Bytes before the unit's start are read no more (the checkpoint keeps
    // the few the stream may look back at); they go once they are half.
    const uint64_t end = base + bytes.size();
    const uint64_t drop = (unitStart < end ? unitStart : end) - base;
    if (drop > bytes.size() / 2) {
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(drop));
        base += drop;
    }
    if (topUp) {
        cursor = unitStart;
        frame.restore(checkpoint);
    }
    undoable = !ended;
    return true;
}

void PushedInput::beginEnd(FrameDecoder& frame) {
    if (!lastReadShort || cursor >= base + bytes.size() || frame.bytesHandedOut() > base + bytes.size()) return;
    unitStart = frame.bytesHandedOut();
    frame.save(&checkpoint);
    cursor = unitStart;
    frame.restore(checkpoint);
}

bool PushedInput::undoIfShort(FrameDecoder& frame) {
    if (!undoable) return false;
    undoable = false;
    if (frame.bytesPastEnd() == 0) {
        needed = 1;
        return false;
    }
    ranShort();
    cursor = unitStart;
    frame.restore(checkpoint);
    return true;
}

}  // namespace vesk
