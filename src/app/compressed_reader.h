// compressed_reader.h - a compressed file as the library reads it, for both
// interfaces: its header (already read, to be checked first) followed by
// the rest of the file, and the file read at offsets so that a segmented
// file's segments are decoded side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vesk.h"

namespace vesk {

struct CompressedInput {
    uint8_t header[VESK_HEADER_SIZE];
    size_t headerLeft = VESK_HEADER_SIZE;
    std::FILE* file = nullptr;
};

// vesk_read_fn over a CompressedInput: the header's bytes, then the file's.
long readCompressed(void* opaque, void* into, size_t size);

// vesk_read_at_fn over a regular file; opaque points to its descriptor.
int readCompressedAt(void* opaque, void* into, size_t size, uint64_t offset);

}  // namespace vesk
