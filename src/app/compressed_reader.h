// compressed_reader.h - a compressed file as the library reads it, for both
// command lines: its header, read once by the program and handed on from
// memory, then the rest of the file, front to back or (a regular file) at
// offsets, so that a segmented file's segments are decoded side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vesk.h"

namespace vesk {

struct CompressedInput {
    uint8_t header[VESK_HEADER_SIZE];  // the file's first bytes, already read
    size_t headerLeft = VESK_HEADER_SIZE;
    std::FILE* file = nullptr;  // positioned after the header
    int descriptor = -1;        // the file's, for reads at offsets
};

// vesk_read_fn over a CompressedInput: the header's bytes, then the file's.
long readCompressed(void* opaque, void* into, size_t size);

// vesk_read_at_fn over a CompressedInput of a regular file: the header's
// bytes from memory, the rest read at offsets through its descriptor.
int readCompressedAt(void* opaque, void* into, size_t size, uint64_t offset);

}  // namespace vesk
