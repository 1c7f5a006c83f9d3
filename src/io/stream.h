// stream.h - buffered byte streams over a ByteSink or ByteSource.
//
// Every byte of the coded stream passes through one of these: the coders call
// putByte / getByte once per coded byte, so both are inline and cost a store
// or load plus one compare. The streams never open or close a file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "io/allocator.h"
#include "io/byte_channel.h"

namespace vesk {

constexpr uint32_t STREAM_BUFFER_SIZE = 1u << 20;

// OutputStream collects bytes in a buffer and hands them to the sink in
// writes of `capacity` bytes. A write that the sink refuses (a full disk) is
// remembered: failed() turns true and stays true, and nothing more is written.
class OutputStream {
public:
    explicit OutputStream(ByteSink* sink, uint32_t capacity = STREAM_BUFFER_SIZE);
    virtual ~OutputStream();  // flushes; the sink or file stays open
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    inline void putByte(uint8_t byte) {
        buffer[length++] = byte;
        if (length == capacity) writeBuffer();
    }
    void flush();
    // Drops what the buffer holds; nothing more reaches the sink (failed()
    // turns true). For a stream abandoned part way.
    void discard() {
        length = 0;
        writeFailed = true;
    }

    // Hands `size` bytes to the sink after what the buffer holds, as if each
    // had been put in turn.
    void putBytes(const uint8_t* data, size_t size);

    bool failed() const { return writeFailed; }
    uint32_t bytesWritten() const { return static_cast<uint32_t>(totalWritten); }
    // Bytes put so far, the buffered ones included.
    uint64_t bytesPut() const { return totalWritten + length; }

private:
    void writeBuffer();

    uint64_t totalWritten = 0;
    ByteSink* sink;
    const Allocator* source;  // of the buffer
    uint8_t* buffer;
    uint32_t length = 0;
    uint32_t capacity;
    bool writeFailed = false;
};

// InputStream hands out the bytes of a source one at a time from a buffer
// of `size` bytes, refilled as soon as its last byte has been taken. Past
// the end of the source it hands out zeros and counts them (bytesPastEnd),
// so a caller can tell a truncated stream from a complete one.
//
// Each load takes the whole buffer, unless the stream is known to end
// earlier (expectedEnd, a stream offset): loads then stop there, so that a
// short stream that others follow reads little beyond its own bytes. Past
// that offset (a damaged stream running on) loads take the whole buffer
// again; the decoding never depends on it.
class InputStream {
public:
    explicit InputStream(ByteSource* source, uint32_t size = STREAM_BUFFER_SIZE);
    // A stream whose first `count` bytes were taken from the source already
    // (`before`): it hands out the source's next byte first, as if it had
    // handed out those `count` bytes.
    InputStream(ByteSource* source, uint32_t size, uint64_t expectedEnd, const uint8_t* before,
                uint32_t count);
    virtual ~InputStream();  // the source or file stays open
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    inline uint8_t getByte() {
        uint8_t byte = data[position++];
        if (position == size) refill();
        return byte;
    }

    // Passes over `count` bytes, as that many getByte calls would.
    void skip(uint64_t count) {
        while (count != 0) {
            const uint32_t take = count < size - position ? static_cast<uint32_t>(count) : size - position;
            position += take;
            count -= take;
            if (position == size) refill();
        }
    }

    // Bytes handed out beyond the last byte of the file.
    uint64_t bytesPastEnd() const {
        uint64_t handedOut = consumedBefore + position;
        return handedOut > fileBytes ? handedOut - fileBytes : 0;
    }
    bool failed() const { return readFailed || source->failed(); }
    // Bytes handed out so far, those past the end included.
    uint64_t handedOut() const { return consumedBefore + position; }

    // Reads the source to its end and returns how many bytes it holds from
    // stream offset `from` on (0 when from lies past its end), copying the
    // first of them, up to `keep`, to `into`. REQUIRES: from is at least
    // handedOut() - READ_BACK. No byte may be taken afterwards.
    static constexpr uint32_t READ_BACK = 16;
    uint64_t restFrom(uint64_t from, uint8_t* into, size_t keep);
    // Appends to `out` the bytes read from the source from stream offset
    // `from` on (up to `limit` of them), without reading more: for a caller
    // that goes on reading the source after a stream that ends inside this
    // load. REQUIRES: from is at least handedOut() - READ_BACK. No byte may
    // be taken afterwards.
    void loadedFrom(uint64_t from, std::vector<uint8_t>* out, size_t limit = SIZE_MAX) const;

    // For a stream set back to an earlier point (a decoder fed in pieces):
    // lastBytes() copies the READ_BACK bytes handed out last (zeros before
    // the first); restart() continues from stream offset `offset` with the
    // source's next byte, where the owner of the source has set it back, as
    // if the stream had handed out exactly `offset` bytes ending in `last`.
    void lastBytes(uint8_t* into) const;
    void restart(uint64_t offset, const uint8_t* last);

private:
    void refill();
    // Reads the load that starts at stream offset consumedBefore.
    void load();
    void fillFirst();
    // previousTail made the READ_BACK bytes before the next load, once the
    // current one (of `size` bytes) has been handed out.
    void keepTail();

    ByteSource* source;
    const Allocator* memory;  // of the buffer
    uint8_t* data;
    uint32_t position = 0;
    uint32_t size;                         // of the current load
    uint32_t capacity;                     // of the buffer: the largest load
    uint64_t expectedEnd = UINT64_MAX;     // loads stop here while short of it
    uint64_t consumedBefore = 0;           // bytes handed out from earlier loads
    uint64_t fileBytes = 0;                // bytes read from the source so far
    uint8_t previousTail[READ_BACK] = {};  // the last bytes of the loads before
    bool readFailed = false;
};

}  // namespace vesk
