// byte_channel.cpp - the memory sinks and sources.
#include "io/byte_channel.h"

#include <cstring>

namespace vesk {

ByteSink::~ByteSink() = default;
ByteSource::~ByteSource() = default;

bool BufferSink::write(const uint8_t* data, size_t size) {
    // Once set, overflow refuses even writes that would fit; used never exceeds capacity, so the
    // subtraction cannot wrap.
    if (overflow || size > capacity - used) {
        overflow = true;
        return false;
    }
    if (size != 0) std::memcpy(buffer + used, data, size);
    used += size;
    return true;
}

size_t MemorySource::read(uint8_t* into, size_t size) {
    size_t count = size < left ? size : left;
    // memcpy needs valid pointers even for zero bytes, and an empty source may hold null.
    if (count != 0) std::memcpy(into, data, count);
    data += count;
    left -= count;
    return count;
}

}  // namespace vesk
