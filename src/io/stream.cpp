// stream.cpp - the buffer writes and refills of OutputStream and InputStream.
#include "io/stream.h"

#include <cstring>

#include "io/read_work.h"

namespace vesk {

// The allocator current at construction is kept in source, so the destructor returns the buffer to
// the one it came from, whichever is current by then.
OutputStream::OutputStream(ByteSink* sink, uint32_t capacity)
    : sink(sink),
      source(currentAllocator()),
      buffer(static_cast<uint8_t*>(source->allocate(capacity))),
      capacity(capacity) {}

OutputStream::~OutputStream() {
    flush();
    source->deallocate(buffer);
}

// Hands the buffered bytes to the sink and empties the buffer. A failure sticks: later bytes are
// dropped without calling the sink, yet totalWritten still counts them.
void OutputStream::writeBuffer() {
    totalWritten += length;
    if (length != 0 && !writeFailed && !sink->write(buffer, length)) writeFailed = true;
    length = 0;
}

void OutputStream::flush() { writeBuffer(); }

void OutputStream::putBytes(const uint8_t* bytes, size_t count) {
    while (count != 0) {
        size_t room = capacity - length;
        size_t take = count < room ? count : room;
        std::memcpy(buffer + length, bytes, take);
        length += static_cast<uint32_t>(take);
        bytes += take;
        count -= take;
        // Emptying a full buffer at once leaves room for at least one byte on the next pass, so
        // each pass makes progress.
        if (length == capacity) writeBuffer();
    }
}

InputStream::InputStream(ByteSource* source, uint32_t size)
    : source(source),
      memory(currentAllocator()),
      data(static_cast<uint8_t*>(memory->allocate(size))),
      size(size),
      capacity(size) {
    fillFirst();
}

InputStream::InputStream(ByteSource* source, uint32_t size, uint64_t expectedEnd, const uint8_t* before,
                         uint32_t count)
    : source(source),
      memory(currentAllocator()),
      data(static_cast<uint8_t*>(memory->allocate(size))),
      size(size),
      capacity(size),
      expectedEnd(expectedEnd),
      consumedBefore(count),
      fileBytes(count) {
    const uint32_t kept = count < READ_BACK ? count : READ_BACK;
    // Right-aligned, so the last element of previousTail is the byte just before the load.
    if (kept != 0) std::memcpy(previousTail + READ_BACK - kept, before + count - kept, kept);
    fillFirst();
}

InputStream::~InputStream() { memory->deallocate(data); }

// The first load, from a constructor: a source that throws (a buffer that
// cannot be had) must not leave the stream's own buffer behind.
void InputStream::fillFirst() {
    try {
        load();
    } catch (...) {
        memory->deallocate(data);
        throw;
    }
}

// Fills the buffer from the source, stopping at expectedEnd while that lies ahead. From offset 0
// with capacity 4096 and expectedEnd 5000, the loads are 4096 bytes, 904 bytes, then full buffers
// again.
void InputStream::load() {
    const uint64_t toExpected = expectedEnd > consumedBefore ? expectedEnd - consumedBefore : UINT64_MAX;
    size = toExpected < capacity ? static_cast<uint32_t>(toExpected) : capacity;
    countReadWork(size);
    const size_t got = source->read(data, size);
    if (got < size) {
        if (source->failed()) readFailed = true;
        // Zeros stand in for bytes past the end, and size still counts them; fileBytes below
        // counts only real ones.
        std::memset(data + got, 0, size - got);
    }
    fileBytes += got;
    position = 0;
}

void InputStream::keepTail() {
    if (size >= READ_BACK) {
        std::memcpy(previousTail, data + size - READ_BACK, READ_BACK);
        return;
    }
    // A load shorter than READ_BACK replaces only part of the tail: after 3 bytes, the oldest 3
    // drop out and the new ones go at the end.
    std::memmove(previousTail, previousTail + size, READ_BACK - size);
    std::memcpy(previousTail + READ_BACK - size, data, size);
}

void InputStream::refill() {
    // Must come before load, which overwrites both data and size.
    keepTail();
    consumedBefore += size;
    load();
}

// Counts the bytes from `from` to the source's end, draining the source, and stores the first
// `keep` of them; the result can exceed `keep`.
uint64_t InputStream::restFrom(uint64_t from, uint8_t* into, size_t keep) {
    // Bytes of the current load from `from` on, then of every later load.
    const uint64_t loadStart = consumedBefore;
    const uint64_t loadEnd = fileBytes;  // end of real bytes
    uint64_t count = 0;
    auto take = [&](const uint8_t* bytes, uint64_t n) {
        for (uint64_t i = 0; i < n && count + i < keep; ++i) into[count + i] = bytes[i];
        count += n;
    };
    if (from < loadStart) {
        if (loadStart - from > READ_BACK) from = loadStart - READ_BACK;
        // Zero padding can put loadStart past the real end: 30 file bytes in a 100-byte load give
        // fileBytes 30 and, after a refill, consumedBefore 100.
        const uint64_t end = loadEnd < loadStart ? loadEnd : loadStart;
        if (end > from) take(previousTail + (READ_BACK - (loadStart - from)), end - from);
        from = loadStart;
    }
    if (loadEnd > from) take(data + (from - loadStart), loadEnd - from);
    // These reads reuse the buffer, so the current load has to be taken first.
    for (;;) {
        // A short read is the end, unless the source delivers more.
        const size_t got = source->read(data, capacity);
        if (got < capacity && source->failed()) readFailed = true;
        if (got == 0) break;
        countReadWork(got);
        take(data, got);
        fileBytes += got;
    }
    position = 0;
    consumedBefore = fileBytes;
    return count;
}

// Gives the READ_BACK bytes before the read position, oldest first. At position 3, the last 3 come
// from data and the others from previousTail.
void InputStream::lastBytes(uint8_t* into) const {
    if (position >= READ_BACK) {
        std::memcpy(into, data + position - READ_BACK, READ_BACK);
        return;
    }
    std::memcpy(into, previousTail + position, READ_BACK - position);
    std::memcpy(into + READ_BACK - position, data, position);
}

void InputStream::restart(uint64_t offset, const uint8_t* last) {
    std::memcpy(previousTail, last, READ_BACK);
    consumedBefore = offset;
    fileBytes = offset;
    readFailed = false;
    load();
}

void InputStream::loadedFrom(uint64_t from, std::vector<uint8_t>* out, size_t limit) const {
    const uint64_t loadStart = consumedBefore;
    uint64_t loadEnd = fileBytes;
    // Comparing the difference avoids overflow in from + limit when limit is huge.
    if (from < loadEnd && loadEnd - from > limit) loadEnd = from + limit;
    const size_t had = out->size();
    if (from < loadStart) {
        if (loadStart - from > READ_BACK) from = loadStart - READ_BACK;
        const uint64_t end = loadEnd < loadStart ? loadEnd : loadStart;
        const uint8_t* back = previousTail + (READ_BACK - (loadStart - from));
        if (end > from) out->insert(out->end(), back, back + (end - from));
        from = loadStart;
    }
    if (loadEnd > from) out->insert(out->end(), data + (from - loadStart), data + (loadEnd - loadStart));
    countReadWork(out->size() - had);
}

}  // namespace vesk
