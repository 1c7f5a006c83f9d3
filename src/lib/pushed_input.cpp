// pushed_input.cpp - pushed bytes, tries and their undoing.
#include "lib/pushed_input.h"

#include <cstring>

#include "io/read_work.h"

namespace vesk {

size_t PushedInput::read(uint8_t* into, size_t size) {
    size_t got = cursor < heldEnd() ? static_cast<size_t>(heldEnd() - cursor) : 0;
    if (got < size && trying) throw Starved();
    if (got > size) got = size;
    if (got != 0) std::memcpy(into, bytes.data() + front + (cursor - base), got);
    loadEnd = cursor + size;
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
    countReadWork(take);
    return take;
}

bool PushedInput::beginStart() {
    if (!ended && held() < needed) return false;
    cursor = 0;
    return true;
}

bool PushedInput::startRanShort(const FrameDecoder& frame) {
    if (ended || frame.bytesPastEnd() == 0) {
        // The first block is first tried on a quarter of its size: most
        // data takes about as much once coded.
        needed = frame.blockSize() / 4 + 1;
        return false;
    }
    needed = 2 * held() + 1;
    return true;
}

// The stream's load taken again from the unit's start, with every byte held.
void PushedInput::reload(FrameDecoder& frame) {
    frame.save(&checkpoint);
    cursor = unitStart;
    frame.restore(checkpoint);
}

bool PushedInput::beginUnit(FrameDecoder& frame) {
    unitStart = frame.bytesHandedOut();
    if (!ended && held() < needed) return false;
    // Bytes before the unit's start are read no more (a checkpoint keeps the
    // few the stream may look back at); they go once they are half. The last
    // KEEP_BACK stay: a stream's end is found a few bytes before the bytes
    // handed out (the decoder reads ahead), and what follows is read from there.
    const uint64_t keepFrom = unitStart > KEEP_BACK ? unitStart - KEEP_BACK : 0;
    const uint64_t drop = keepFrom > base ? (keepFrom < heldEnd() ? keepFrom : heldEnd()) - base : 0;
    if (front + drop > bytes.size() / 2) {
        countReadWork(bytes.size() - front - drop);
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(front + drop));
        front = 0;
        base += drop;
    }
    if (ended) {
        // A load taken before the last bytes came is taken again.
        if (lastReadShort && cursor < heldEnd() && unitStart <= heldEnd()) reload(frame);
        return true;
    }
    // A try runs on whole loads only: a short one is taken again once the
    // bytes held can fill it.
    if (lastReadShort) {
        if (heldEnd() < loadEnd) {
            needed = loadEnd - unitStart;
            return false;
        }
        reload(frame);
        if (lastReadShort) return false;  // the bytes held fill it: never so
    } else {
        frame.save(&checkpoint);
    }
    return true;
}

Status PushedInput::decodeUnit(FrameDecoder& frame, uint8_t* into, uint32_t* primaryIndex, bool* waiting) {
    *waiting = false;
    if (!beginUnit(frame)) {
        *waiting = true;
        return Status::Ok;
    }
    if (ended) return frame.decodeNext(into, primaryIndex);
    Status status = Status::Ok;
    bool starved = false;
    trying = true;
    try {
        status = frame.decodeNext(into, primaryIndex);
    } catch (const Starved&) {
        starved = true;
    }
    trying = false;
    if (!starved && frame.bytesPastEnd() == 0) {
        // The next unit is first tried once as many bytes as this one took
        // are held: units follow each other in size, and a try too early
        // costs the bytes it had.
        const uint64_t took = frame.bytesHandedOut() - unitStart;
        needed = took != 0 ? took : 1;
        return status;
    }
    // Undone: tried again once the bytes held have doubled (or the input is
    // complete).
    needed = 2 * held() + 1;
    cursor = unitStart;
    frame.restore(checkpoint);
    *waiting = true;
    return Status::Ok;
}

Status PushedInput::finishPart(FrameDecoder& frame, std::vector<uint8_t>* following, uint8_t* lastBytes,
                               bool* hasLastBytes, bool* waiting) {
    *waiting = false;
    if (!beginUnit(frame)) {
        *waiting = true;
        return Status::Ok;
    }
    if (ended) return frame.finishPart(following, lastBytes, hasLastBytes);
    Status status = Status::Ok;
    bool starved = false;
    trying = true;
    try {
        status = frame.finishPart(following, lastBytes, hasLastBytes);
    } catch (const Starved&) {
        starved = true;
    }
    trying = false;
    if (!starved && frame.bytesPastEnd() == 0) return status;
    needed = 2 * held() + 1;
    cursor = unitStart;
    frame.restore(checkpoint);
    *waiting = true;
    return Status::Ok;
}

bool PushedInput::peek(uint64_t at, size_t size, const uint8_t** out, size_t* got) {
    unitStart = at;
    const uint64_t have = heldEnd() > at ? heldEnd() - at : 0;
    if (have < size && !ended) {
        needed = size;
        return false;
    }
    *got = have < size ? static_cast<size_t>(have) : size;
    *out = bytes.data() + front + (at - base);
    return true;
}

void PushedInput::nextStream(uint64_t at) {
    const uint64_t drop = (at < heldEnd() ? at : heldEnd()) - base;
    front += static_cast<size_t>(drop);
    if (front > bytes.size() / 2) {
        countReadWork(bytes.size() - front);
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(front));
        front = 0;
    }
    base = 0;
    cursor = 0;
    loadEnd = 0;
    lastReadShort = false;
    trying = false;
    unitStart = 0;
    needed = 1;
}

}  // namespace vesk
