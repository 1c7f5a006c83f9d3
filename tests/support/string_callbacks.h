// string_callbacks.h - the library's writer and reader callbacks over a
// std::string, for the tests of the C interface: a writer that appends, a
// reader that hands the bytes out front to back in pieces of at most a set
// size (as a pipe does), and a reader at offsets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace vesk {
namespace test {

// A writer: appends to the std::string at `opaque`.
inline int appendToString(void* opaque, const void* data, size_t size) {
    static_cast<std::string*>(opaque)->append(static_cast<const char*>(data), size);
    return 0;
}

// The state of a front-to-back read of `bytes`, `piece` bytes at most a call.
struct StringReader {
    const std::string* bytes;
    size_t piece = 4096;
    size_t at = 0;
};

inline long readStringPiece(void* opaque, void* into, size_t size) {
    StringReader* reader = static_cast<StringReader*>(opaque);
    const size_t take = std::min<size_t>({size, reader->piece, reader->bytes->size() - reader->at});
    std::memcpy(into, reader->bytes->data() + reader->at, take);
    reader->at += take;
    return static_cast<long>(take);
}

// A reader at offsets of the std::string at `opaque`; a read past its end fails.
inline int readStringAt(void* opaque, void* into, size_t size, uint64_t offset) {
    const std::string* bytes = static_cast<const std::string*>(opaque);
    if (offset > bytes->size() || size > bytes->size() - offset) return -1;
    std::memcpy(into, bytes->data() + offset, size);
    return 0;
}

}  // namespace test
}  // namespace vesk
