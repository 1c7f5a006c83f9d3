// byte_channel.h - where coded bytes go to and come from: small sink and
// source interfaces, with implementations over memory.
//
// The streams of stream.h move bytes through these in runs of up to a buffer
// (1 MiB), so a virtual call per run costs nothing measurable. Callers that
// keep data somewhere else (a socket, a callback of a library user) implement
// ByteSink or ByteSource themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/allocator.h"

namespace vesk {

class ByteSink {
public:
    virtual ~ByteSink();
    // Takes all `size` bytes, or returns false: the sink refused them (a full
    // disk, a buffer too small, a callback that failed). After a refusal the
    // sink's contents are unspecified; callers stop writing.
    virtual bool write(const uint8_t* data, size_t size) = 0;
    // The same for the first `size` bytes of a buffer its caller is done
    // with until it fills it again: a sink that keeps what it is given may
    // take the buffer itself, swapping in one of its own (of any size and
    // contents), instead of copying.
    virtual bool writeBuffer(UnclearedBuffer* buffer, size_t size) { return write(buffer->data(), size); }
};

class ByteSource {
public:
    virtual ~ByteSource();
    // Reads up to `size` bytes into `into`; returns how many arrived. Fewer
    // than `size` only at the end of the data or on a failure, which failed()
    // then tells apart.
    virtual size_t read(uint8_t* into, size_t size) = 0;
    virtual bool failed() const { return false; }
    // At least as many bytes as the source can still deliver, so that a
    // reader of a short source can take a buffer to fit (UINT64_MAX: unknown).
    virtual uint64_t sizeBound() const { return UINT64_MAX; }
};

// Appends to a vector it does not own (a std::vector<uint8_t> or a
// ByteBuffer).
template <class Vector>
class VectorSink : public ByteSink {
public:
    explicit VectorSink(Vector* out) : out(out) {}
    bool write(const uint8_t* data, size_t size) override {
        out->insert(out->end(), data, data + size);
        return true;
    }

private:
    Vector* out;
};

// Takes every byte and keeps none (a decoding run only for its status).
class DiscardingSink : public ByteSink {
public:
    bool write(const uint8_t*, size_t) override { return true; }
};

// Fills a caller's buffer of fixed capacity. A write that does not fit is
// refused whole and marks the sink overflowed; nothing is ever written at or
// beyond `capacity`.
class BufferSink : public ByteSink {
public:
    BufferSink(uint8_t* buffer, size_t capacity) : buffer(buffer), capacity(capacity) {}
    bool write(const uint8_t* data, size_t size) override;
    size_t size() const { return used; }
    bool overflowed() const { return overflow; }

private:
    uint8_t* buffer;
    size_t capacity;
    size_t used = 0;
    bool overflow = false;
};

// Reads from memory it does not own.
class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data(data), left(size) {}
    size_t read(uint8_t* into, size_t size) override;
    uint64_t sizeBound() const override { return left; }

private:
    const uint8_t* data;
    size_t left;
};

}  // namespace vesk
