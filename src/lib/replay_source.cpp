// replay_source.cpp - pieces held before the source, taken by cursor.
#include "lib/replay_source.h"

#include <cassert>
#include <cstring>
#include <utility>

#include "io/read_work.h"

namespace vesk {

// Queues one piece behind those held, for read and peek to draw from. When the source gives
// nothing, no piece is queued, so a front piece has bytes left whenever there is one.
bool ReplaySource::readPiece() {
    Piece piece;
    piece.bytes.resize(READ_SIZE);
    const size_t got = source->read(piece.bytes.data(), READ_SIZE);
    if (got == 0) return false;
    countReadWork(got);
    piece.bytes.resize(got);
    heldBytes += got;
    pieces.push_back(std::move(piece));
    return true;
}

// Leaves `taken` alone: read adds what it handed out, while peek moves bytes between pieces
// through here without the reader having had them.
size_t ReplaySource::takeHeld(uint8_t* into, size_t size) {
    size_t given = 0;
    while (given < size && !pieces.empty()) {
        Piece& piece = pieces.front();
        const size_t take = piece.left() < size - given ? piece.left() : size - given;
        std::memcpy(into + given, piece.bytes.data() + piece.next, take);
        piece.next += take;
        given += take;
        if (piece.left() == 0) pieces.pop_front();
    }
    heldBytes -= given;
    return given;
}

size_t ReplaySource::read(uint8_t* into, size_t size) {
    size_t given = takeHeld(into, size);
    while (given < size) {
        // Large reads go straight to the source; small ones through a piece.
        if (size - given >= READ_SIZE) {
            // A short read here counts as the end. With 5,000 bytes held, a read of 70,000 lacks
            // 65,000, less than READ_SIZE, and goes through a piece instead.
            given += source->read(into + given, size - given);
            break;
        }
        if (!readPiece()) break;
        given += takeHeld(into + given, size - given);
    }
    taken += given;
    return given;
}

uint64_t ReplaySource::sizeBound() const {
    const uint64_t bound = source->sizeBound();
    // An unknown bound (UINT64_MAX) stays unknown instead of wrapping round to a small number.
    return bound > UINT64_MAX - heldBytes ? UINT64_MAX : bound + heldBytes;
}

void ReplaySource::unread(std::vector<uint8_t>&& bytes, size_t from) {
    assert(from <= bytes.size() && taken >= bytes.size() - from);
    if (from >= bytes.size()) return;
    // Only the bytes given back are kept (a copy of those alone), in memory
    // of the caller's allocator.
    Piece piece;
    piece.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
    piece.next = 0;
    heldBytes += piece.left();
    taken -= piece.left();
    // The stretch given back last is read first, so two stretches have to be given back in reverse
    // order.
    pieces.push_front(std::move(piece));
}

size_t ReplaySource::peek(size_t count, const uint8_t** bytes) {
    if (pieces.empty() || pieces.front().left() < count) {
        // The bytes gathered into one piece in front: what the pieces hold,
        // then what the source has.
        Piece joined;
        joined.bytes.resize(count);
        size_t have = 0;
        for (;;) {
            const size_t got = takeHeld(joined.bytes.data() + have, count - have);
            countReadWork(got);
            have += got;
            if (have == count || !readPiece()) break;
        }
        joined.bytes.resize(have);
        // takeHeld took these off the count while draining them. With 4 bytes held and 10 asked
        // for, those 4 and 6 from a new piece are joined, and the rest of that piece stays behind.
        heldBytes += have;
        if (have != 0) pieces.push_front(std::move(joined));
    }
    if (pieces.empty()) {
        *bytes = nullptr;
        return 0;
    }
    const Piece& front = pieces.front();
    *bytes = front.bytes.data() + front.next;
    return front.left() < count ? front.left() : count;
}

void ReplaySource::skip(size_t count) {
    // Stops where the held bytes end and does not read the source, so peek must have brought the
    // bytes in first.
    while (count != 0 && !pieces.empty()) {
        Piece& piece = pieces.front();
        const size_t take = piece.left() < count ? piece.left() : count;
        piece.next += take;
        heldBytes -= take;
        taken += take;
        count -= take;
        if (piece.left() == 0) pieces.pop_front();
    }
}

}  // namespace vesk
