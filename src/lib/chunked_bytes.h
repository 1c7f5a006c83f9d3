// chunked_bytes.h - a queue of bytes kept in chunks from the allocator in
// effect when each chunk is made: appended at the back, dropped from the
// front, read at any offset. Growing never copies what is held, so holding n
// bytes takes at most n + 2 CHUNK bytes at any moment (a vector that grows
// holds its old and new buffers at once while it copies).
//
// Used by one thread at a time (the pushed input's).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>

#include "io/allocator.h"

namespace vesk {

class ChunkedBytes {
public:
    static constexpr size_t CHUNK = 16u << 10;

    size_t size() const { return count; }

    void append(const uint8_t* data, size_t n) {
        while (n != 0) {
            if (chunks.empty() || tail == CHUNK) {
                chunks.emplace_back();
                chunks.back().resize(CHUNK);
                tail = 0;
            }
            const size_t take = n < CHUNK - tail ? n : CHUNK - tail;
            std::memcpy(chunks.back().data() + tail, data, take);
            tail += take;
            count += take;
            data += take;
            n -= take;
        }
    }

    // Drops the first n bytes (REQUIRES: n <= size()).
    void dropFront(size_t n) {
        assert(n <= count);
        count -= n;
        head += n;
        while (chunks.size() > 1 && head >= CHUNK) {
            head -= CHUNK;
            chunks.pop_front();
        }
        if (count == 0) head = tail = 0;  // the one chunk left is used again
    }

    void clear() { dropFront(count); }

    // Copies the n bytes at offset `at` (REQUIRES: at + n <= size()).
    void copyOut(size_t at, uint8_t* into, size_t n) const {
        assert(at + n <= count);
        size_t position = head + at;
        while (n != 0) {
            const size_t chunk = position / CHUNK, within = position % CHUNK;
            const size_t take = n < CHUNK - within ? n : CHUNK - within;
            std::memcpy(into, chunks[chunk].data() + within, take);
            into += take;
            position += take;
            n -= take;
        }
    }

    // The n bytes at offset `at` in one piece: inside their chunk, or copied
    // into `scratch` when they span chunks (REQUIRES: at + n <= size()).
    const uint8_t* view(size_t at, size_t n, UnclearedBuffer* scratch) const {
        assert(at + n <= count);
        const size_t position = head + at;
        if (n == 0 || position / CHUNK == (position + n - 1) / CHUNK)
            return n == 0 ? nullptr : chunks[position / CHUNK].data() + position % CHUNK;
        scratch->resize(n);
        copyOut(at, scratch->data(), n);
        return scratch->data();
    }

private:
    std::deque<UnclearedBuffer> chunks;
    size_t head = 0;  // offset of the first byte in the first chunk
    size_t tail = 0;  // bytes used of the last chunk
    size_t count = 0;
};

}  // namespace vesk
