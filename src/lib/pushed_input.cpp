// pushed_input.cpp - pushed bytes, tries and their undoing.
#include "lib/pushed_input.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "coder/flags.h"
#include "format/compress_bound.h"
#include "format/container_header.h"
#include "format/tar_record.h"
#include "io/read_work.h"

namespace vesk {

namespace {
std::atomic<uint64_t> bytesHandedToDecoders{0};
}  // namespace

uint64_t pushedBytesRead() { return bytesHandedToDecoders.load(std::memory_order_relaxed); }

size_t PushedInput::read(uint8_t* into, size_t size) {
    // In a try, a load may come short (the unit may end inside it), but the
    // stream cannot go on after it: the next load ends the try.
    if (trying && lastReadShort) throw Starved();
    size_t got = cursor < heldEnd() ? static_cast<size_t>(heldEnd() - cursor) : 0;
    if (got == 0 && size != 0 && trying) throw Starved();
    if (got > size) got = size;
    if (got != 0) bytes.copyOut(static_cast<size_t>(cursor - base), into, got);
    bytesHandedToDecoders.fetch_add(got, std::memory_order_relaxed);
    loadEnd = cursor + size;
    cursor += got;
    lastReadShort = got < size;
    return got;
}

void PushedInput::dropRead() {
    const uint64_t keepFrom = unitStart > KEEP_BACK ? unitStart - KEEP_BACK : 0;
    const uint64_t drop = keepFrom > base ? (keepFrom < heldEnd() ? keepFrom : heldEnd()) - base : 0;
    bytes.dropFront(static_cast<size_t>(drop));
    base += drop;
}

// Raw mode reads a few bytes ahead of the bits it takes: the stream's last
// unit is decoded, with no byte after it yet, when every bit it took was
// pushed (what follows the stream is looked at from its coded end).
bool PushedInput::endsInside(const FrameDecoder& frame) const {
    return frame.done() && !(frame.header().flags & FLAG_RANGE_CODER) &&
           (frame.bitPosition() + 7) / 8 <= heldEnd();
}

bool PushedInput::tryWithWhatIsHeld(bool anyAmount) {
    const uint64_t have = held();
    if (ended || have == 0 || have >= needed) return false;
    // Tries with what is held grow as the others do.
    if (triedWith != 0 && have < triedWith + triedWith / 2 + 1) return false;
    if (!callWithoutInput && 2 * takenInCall < have) return false;
    if (!anyAmount && 2 * have < needed) return false;
    // Once with this many bytes, whatever waits for them (a unit, a
    // stream's start, the bytes after a stream); if it is not enough, the
    // tries go on as they would have.
    planned = needed;
    needed = have;
    triedWith = have;
    return true;
}

size_t PushedInput::push(const uint8_t* data, size_t size) {
    if (ended) return 0;
    const uint64_t limit = needed > PIECE_LIMIT ? needed : PIECE_LIMIT;
    const uint64_t have = held();
    size_t take = have >= limit ? 0 : static_cast<size_t>(limit - have);
    if (take > size) take = size;
    dropRead();
    bytes.append(data, take);
    countReadWork(take);
    takenInCall += take;
    return take;
}

uint64_t PushedInput::nextTry(const FrameDecoder& frame) const {
    const uint64_t have = held();
    // The most a block's coded bytes take, and the loads they are read in.
    const uint32_t blockSize = frame.blockSize() > TAR_BLOCK ? frame.blockSize() : TAR_BLOCK;
    const uint64_t largest =
        compressBound(blockSize, frame.header().flags & KNOWN_FLAGS, blockSize, false, false) + 2 * LOAD_SIZE;
    // Half as many again each time: the tries of a unit cost at most about
    // three times its decoding, and what the last one holds beyond the unit (held
    // while the unit is inverted) is at most half of it. Beyond the largest
    // (damaged data) the tries go on growing, so that they stay a bounded
    // multiple of the bytes decoded.
    const uint64_t next = have + have / 2 + 1;
    return have < largest && next > largest ? largest : next;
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
        triedWith = 0;
        return false;
    }
    triedWith = held();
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
    dropRead();
    if (ended) {
        // A load taken before the last bytes came is taken again.
        if (lastReadShort && cursor < heldEnd() && unitStart <= heldEnd()) reload(frame);
        return true;
    }
    // A load that came short is taken again, with every byte held, once
    // more have come; until then a try runs on it as it is (a unit that ends
    // inside it decodes, one that runs past it ends the try).
    if (lastReadShort && heldEnd() > cursor)
        reload(frame);
    else
        frame.save(&checkpoint);
    return true;
}

Status PushedInput::decodeUnit(FrameDecoder& frame, uint8_t* into, uint32_t* primaryIndex, bool* waiting) {
    *waiting = false;
    if (!beginUnit(frame)) {
        *waiting = true;
        return Status::Ok;
    }
    if (ended) {
        Status status = frame.decodeNext(into, primaryIndex);
        unitStart = frame.bytesHandedOut();
        dropRead();
        return status;
    }
    Status status = Status::Ok;
    bool starved = false;
    const uint32_t length = frame.next().length;
    trying = true;
    try {
        status = frame.decodeNext(into, primaryIndex);
    } catch (const Starved&) {
        starved = true;
    }
    trying = false;
    if (!starved && (frame.bytesPastEnd() == 0 || endsInside(frame))) {
        // The next unit is first tried once as many bytes as this one took
        // are held: units follow each other in size, and a try too early
        // costs the bytes it had.
        // A little more, so that a next unit just longer than this one is
        // not tried twice: the bytes beyond the unit are held while it is
        // inverted, so not many more.
        // A shorter unit after it (the stream's last block) is thought to
        // take as much less.
        uint64_t took = frame.bytesHandedOut() - unitStart;
        if (!frame.done() && length != 0 && frame.next().length < length)
            took = took * frame.next().length / length;
        needed = took != 0 ? took + took / 32 + 2 * LOAD_SIZE : 1;
        triedWith = 0;
        planned = 0;
        // The unit's bytes are read no more: they go before its inverse
        // transform makes its tables.
        unitStart = frame.bytesHandedOut();
        dropRead();
        return status;
    }
    // Undone: tried again once more bytes are held (nextTry), or the input
    // is complete.
    triedWith = held();
    needed = std::max(nextTry(frame), planned);
    planned = 0;
    cursor = unitStart;
    frame.restore(checkpoint);
    *waiting = true;
    return Status::Ok;
}

Status PushedInput::finish(FrameDecoder& frame, StreamBoundary* boundary, uint32_t restoredCrc,
                           bool* waiting) {
    *waiting = false;
    if (!beginUnit(frame)) {
        *waiting = true;
        return Status::Ok;
    }
    if (ended) return frame.finish(boundary, restoredCrc);
    Status status = Status::Ok;
    bool starved = false;
    trying = true;
    try {
        status = frame.finish(boundary, restoredCrc);
    } catch (const Starved&) {
        starved = true;
    }
    trying = false;
    if (!starved && frame.bytesPastEnd() == 0) {
        triedWith = 0;
        return status;
    }
    triedWith = held();
    needed = std::max(nextTry(frame), planned);
    planned = 0;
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
    *out = bytes.view(static_cast<size_t>(at - base), *got, &peeked);
    return true;
}

void PushedInput::nextStream(uint64_t at) {
    const uint64_t drop = (at < heldEnd() ? at : heldEnd()) - base;
    bytes.dropFront(static_cast<size_t>(drop));
    base = 0;
    cursor = 0;
    loadEnd = 0;
    lastReadShort = false;
    trying = false;
    unitStart = 0;
    needed = 1;
    triedWith = 0;
}

}  // namespace vesk
