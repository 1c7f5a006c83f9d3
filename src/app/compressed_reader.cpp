// compressed_reader.cpp - reading a compressed file for the library, from its
// start or at offsets.
#include "compressed_reader.h"

#include "input_file.h"

#include <cerrno>
#include <cstring>

namespace vesk {

// Serves a file whose header has already been read: those bytes come from memory, the rest from
// the file. readCompressed goes front to back, counting headerLeft down to zero before it touches
// the stream, which must stand just after the header. readCompressedAt keeps no position and reads
// through the descriptor.
long readCompressed(void* opaque, void* into, size_t size) {
    CompressedInput* input = static_cast<CompressedInput*>(opaque);
    if (input->headerLeft != 0) {
        size_t take = size < input->headerLeft ? size : input->headerLeft;
        std::memcpy(into, input->header + (VESK_HEADER_SIZE - input->headerLeft), take);
        input->headerLeft -= take;
        // This can be fewer bytes than asked for: a call that uses up the header does not go on
        // into the file.
        return static_cast<long>(take);
    }
    size_t got = std::fread(into, 1, size, input->file);
    if (got == 0 && std::ferror(input->file)) return -1;
    return static_cast<long>(got);
}

int readCompressedAt(void* opaque, void* into, size_t size, uint64_t offset) {
    const CompressedInput* input = static_cast<const CompressedInput*>(opaque);
    char* out = static_cast<char*>(into);
    if (offset < VESK_HEADER_SIZE && size != 0) {
        // A read may straddle the header's end, so its first part is copied here and out, size and
        // offset move on for the file to supply the rest.
        const size_t inHeader = VESK_HEADER_SIZE - static_cast<size_t>(offset);
        const size_t take = size < inHeader ? size : inHeader;
        std::memcpy(out, input->header + offset, take);
        out += take;
        size -= take;
        offset += take;
    }
    return readFileAt(input->descriptor, out, size, offset);
}

}  // namespace vesk
