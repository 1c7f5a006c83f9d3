// replay_source.cpp - the front buffer before the source.
#include "lib/replay_source.h"

#include <cstring>

namespace vesk {

// Serves bytes from a front buffer before those of the wrapped source. peek() fills that buffer
// from the source and unread() puts bytes ahead of it, so read() must empty it before going on to
// the source. `frontRead` marks what is already consumed there, and `taken` follows the reader's
// position through read(), skip() and unread().
size_t ReplaySource::read(uint8_t* into, size_t size) {
    size_t given = 0;
    const size_t held = front.size() - frontRead;
    if (held != 0) {
        given = held < size ? held : size;
        std::memcpy(into, front.data() + frontRead, given);
        frontRead += given;
        if (frontRead == front.size()) {
            front.clear();
            frontRead = 0;
        }
    }
    if (given < size) given += source->read(into + given, size - given);
    taken += given;
    return given;
}

uint64_t ReplaySource::sizeBound() const {
    const uint64_t bound = source->sizeBound();
    const uint64_t held = front.size() - frontRead;
    // Saturates instead of wrapping: an unknown bound of UINT64_MAX stays so with 5 bytes held.
    return bound > UINT64_MAX - held ? UINT64_MAX : bound + held;
}

void ReplaySource::unread(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    std::vector<uint8_t> joined;
    joined.reserve(bytes.size() + front.size() - frontRead);
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    joined.insert(joined.end(), front.begin() + static_cast<ptrdiff_t>(frontRead), front.end());
    front.swap(joined);
    frontRead = 0;
    // The bytes must have been taken before, or the position would wrap below zero.
    taken -= bytes.size();
}

size_t ReplaySource::peek(size_t count, const uint8_t** bytes) {
    if (frontRead != 0) {
        front.erase(front.begin(), front.begin() + static_cast<ptrdiff_t>(frontRead));
        frontRead = 0;
    }
    if (front.size() < count) {
        const size_t had = front.size();
        front.resize(count);
        // The buffer is cut back to what the source really gave.
        front.resize(had + source->read(front.data() + had, count - had));
    }
    *bytes = front.data();
    return front.size() < count ? front.size() : count;
}

// `count` must not exceed what peek() returned.
void ReplaySource::skip(size_t count) {
    frontRead += count;
    taken += count;
    if (frontRead >= front.size()) {
        front.clear();
        frontRead = 0;
    }
}

}  // namespace vesk
