// stream.cpp - the buffer writes and refills of OutputStream and InputStream.
#include "io/stream.h"

#include <cstring>

namespace vesk {

// The members are set in their declared order, so source is ready when buffer calls allocate; the
// capacity used there is the parameter, since the member is set last.
OutputStream::OutputStream(ByteSink* sink, uint32_t capacity)
    : sink(sink),
      source(currentAllocator()),
      buffer(static_cast<uint8_t*>(source->allocate(capacity))),
      capacity(capacity) {}

OutputStream::~OutputStream() {
    flush();
    source->deallocate(buffer);
}

void OutputStream::writeBuffer() {
    // Refused bytes are counted too, so bytesPut() tells what was put, not what the sink took.
    totalWritten += length;
    if (length != 0 && !writeFailed && !sink->write(buffer, length)) writeFailed = true;
    // Emptied even after a failure: putByte stores before it compares, so there must be room for
    // the next byte.
    length = 0;
}

void OutputStream::flush() { writeBuffer(); }

void OutputStream::putBytes(const uint8_t* bytes, size_t count) {
    while (count != 0) {
        // With a nonzero capacity room is at least 1 here, since a full buffer is emptied at once;
        // each pass therefore moves something.
        size_t room = capacity - length;
        size_t take = count < room ? count : room;
        std::memcpy(buffer + length, bytes, take);
        length += static_cast<uint32_t>(take);
        bytes += take;
        count -= take;
        if (length == capacity) writeBuffer();
    }
}

InputStream::InputStream(ByteSource* source, uint32_t size)
    : source(source),
      memory(currentAllocator()),
      data(static_cast<uint8_t*>(memory->allocate(size))),
      size(size) {
    fillFirst();
}

InputStream::~InputStream() { memory->deallocate(data); }

// The first refill, from a constructor: a source that throws (a buffer that
// cannot be had) must not leave the stream's own buffer behind.
void InputStream::fillFirst() {
    // A constructor that throws never reaches the destructor, so the buffer is released here.
    try {
        refill();
    } catch (...) {
        memory->deallocate(data);
        throw;
    }
    // refill() counted a whole load as handed out, but nothing has been taken yet.
    consumedBefore = 0;
}

void InputStream::refill() {
    // Must come before the read, which overwrites data.
    if (size >= READ_BACK) std::memcpy(previousTail, data + size - READ_BACK, READ_BACK);
    // Adds the full size, zero fill included, while fileBytes grows by real bytes only;
    // bytesPastEnd() is the difference. With size 1024 and a 1000-byte source, taking the whole
    // first load gives 1024 - 1000 = 24.
    consumedBefore += size;
    size_t got = source->read(data, size);
    if (got < size) {
        if (source->failed()) readFailed = true;
        std::memset(data + got, 0, size - got);
    }
    fileBytes += got;
    position = 0;
}

uint64_t InputStream::restFrom(uint64_t from, uint8_t* into, size_t keep) {
    // Bytes of the current load from `from` on, then of every later load.
    uint64_t loadStart = consumedBefore;
    uint64_t loadEnd = fileBytes;  // end of real bytes
    uint64_t count = 0;
    auto take = [&](const uint8_t* bytes, uint64_t n) {
        // Copying stops at keep, but count goes on to the full total.
        for (uint64_t i = 0; i < n && count + i < keep; ++i) into[count + i] = bytes[i];
        count += n;
    };
    if (from < loadStart && size >= READ_BACK) {
        uint64_t backStart = loadStart - READ_BACK;
        uint64_t first = from < backStart ? backStart : from;
        // If the source ended in an earlier load, the tail finishes in fill zeros, which must not
        // count: with loadStart 1024 and loadEnd 1010, from 1008 yields 2 bytes.
        uint64_t end = loadEnd < loadStart ? loadEnd : loadStart;
        if (end > first) take(previousTail + (first - backStart), end - first);
        from = loadStart;
    }
    if (loadEnd > from) take(data + (from - loadStart), loadEnd - from);
    for (;;) {
        // Reuses data as scratch space, destroying the current load.
        size_t got = source->read(data, size);
        if (got < size && source->failed()) readFailed = true;
        if (got == 0) break;
        take(data, got);
        fileBytes += got;
        if (got < size) {
            // A short read is the end, unless the source delivers more.
            continue;
        }
    }
    position = 0;
    consumedBefore = fileBytes;
    return count;
}

void InputStream::lastBytes(uint8_t* into) const {
    if (position >= READ_BACK) {
        std::memcpy(into, data + position - READ_BACK, READ_BACK);
        return;
    }
    // At position 5, the last 11 bytes of previousTail come first, then the 5 taken from this
    // load.
    std::memcpy(into, previousTail + position, READ_BACK - position);
    std::memcpy(into + READ_BACK - position, data, position);
}

void InputStream::restart(uint64_t offset, const uint8_t* last) {
    std::memcpy(previousTail, last, READ_BACK);
    consumedBefore = offset;
    // Equal to consumedBefore, so bytesPastEnd() restarts at 0.
    fileBytes = offset;
    position = 0;
    readFailed = false;
    size_t got = source->read(data, size);
    if (got < size) {
        if (source->failed()) readFailed = true;
        std::memset(data + got, 0, size - got);
    }
    fileBytes += got;
}

void InputStream::loadedFrom(uint64_t from, std::vector<uint8_t>* out) const {
    const uint64_t loadStart = consumedBefore;
    const uint64_t loadEnd = fileBytes;
    if (from < loadStart && size >= READ_BACK) {
        const uint64_t backStart = loadStart - READ_BACK;
        const uint64_t first = from < backStart ? backStart : from;
        // Clipped as in restFrom, to leave out the zeros after the source's end.
        const uint64_t end = loadEnd < loadStart ? loadEnd : loadStart;
        if (end > first)
            out->insert(out->end(), previousTail + (first - backStart), previousTail + (end - backStart));
        from = loadStart;
    }
    if (loadEnd > from) out->insert(out->end(), data + (from - loadStart), data + (loadEnd - loadStart));
}

}  // namespace vesk
