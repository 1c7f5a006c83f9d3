// string_callbacks.h - the library's writer and reader callbacks over a
// std::string, for the tests of the C interface: a writer that appends, a
// reader that hands the bytes out front to back in pieces of at most a set
// size (as a pipe does), and a reader at offsets; and a file in segments
// written through the writer, and bytes of some variety to put in them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "vesk.h"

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

// Bytes of some variety, `n` of them, from a seed.
inline std::string noise(size_t n, uint32_t seed) {
    std::string out(n, '\0');
    uint32_t x = seed * 2654435761u + 7;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return out;
}

// A file of `data` in segments of `segmentSize` bytes, with their index, at
// the default block size.
inline std::string packSegmented(const std::string& data, unsigned flags, uint32_t segmentSize) {
    std::string out;
    vesk_cctx* ctx = vesk_cctx_create();
    vesk_cctx_set_writer(ctx, appendToString, &out);
    vesk_cctx_set_segment_size(ctx, segmentSize);
    EXPECT_EQ(vesk_compress_begin(ctx, data.size(), flags, VESK_DEFAULT_BLOCK_SIZE), VESK_OK);
    EXPECT_EQ(vesk_compress_write(ctx, data.data(), data.size()), VESK_OK);
    EXPECT_EQ(vesk_compress_finish(ctx), VESK_OK);
    vesk_cctx_free(ctx);
    return out;
}

}  // namespace test
}  // namespace vesk
