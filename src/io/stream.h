// stream.h - buffered byte streams over an open stdio file.
//
// Every byte of the coded stream passes through one of these: the coders call
// putByte / getByte once per coded byte, so both are inline and cost a store
// or load plus one compare. The streams never open or close their file.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vesk {

constexpr uint32_t STREAM_BUFFER_SIZE = 1u << 20;

// OutputStream collects bytes in a buffer and hands them to the file in
// writes of `capacity` bytes. A write that the file refuses (a full disk) is
// remembered: failed() turns true and stays true.
class OutputStream {
public:
    explicit OutputStream(std::FILE* file, uint32_t capacity = STREAM_BUFFER_SIZE);
    virtual ~OutputStream();  // flushes; the file stays open
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    inline void putByte(uint8_t byte) {
        buffer[length++] = byte;
        if (length == capacity) writeBuffer();
    }
    void flush();

    bool failed() const { return writeFailed; }
    uint32_t bytesWritten() const { return totalWritten; }

private:
    void writeBuffer();

    uint32_t totalWritten = 0;
    std::FILE* file;
    uint8_t* buffer;
    uint32_t length = 0;
    uint32_t capacity;
    bool writeFailed = false;
};

// InputStream hands out the bytes of a file one at a time from a buffer of
// `size` bytes, refilled as soon as its last byte has been taken. Past the
// end of the file it hands out zeros and counts them (bytesPastEnd), so a
// caller can tell a truncated file from a complete one.
class InputStream {
public:
    explicit InputStream(std::FILE* file, uint32_t size = STREAM_BUFFER_SIZE);
    virtual ~InputStream();  // the file stays open
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    inline uint8_t getByte() {
        uint8_t byte = data[position++];
        if (position == size) refill();
        return byte;
    }

    // Bytes handed out beyond the last byte of the file.
    uint64_t bytesPastEnd() const {
        uint64_t handedOut = consumedBefore + position;
        return handedOut > fileBytes ? handedOut - fileBytes : 0;
    }
    bool failed() const { return readFailed; }

private:
    void refill();

    std::FILE* file;
    uint8_t* data;
    uint32_t position = 0;
    uint32_t size;
    uint64_t consumedBefore = 0;  // bytes handed out from earlier loads
    uint64_t fileBytes = 0;       // bytes read from the file so far
    bool readFailed = false;
};

}  // namespace vesk
