// input_file.cpp - measuring an input file with 64-bit positions.
#include "input_file.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace vesk {

int64_t InputFile::measure() {
    if (fseeko(handle, 0, SEEK_END) != 0) return -1;
    off_t length = ftello(handle);
    // Without the seek back, a following readExactly would start at the end and get nothing.
    if (length < 0 || fseeko(handle, 0, SEEK_SET) != 0) return -1;
    return static_cast<int64_t>(length);
}

int readFileAt(int descriptor, void* into, size_t size, uint64_t offset) {
    char* out = static_cast<char*>(into);
    while (size != 0) {
        // pread takes its own offset and leaves the descriptor's position alone, so calls sharing
        // one descriptor can overlap.
        const ssize_t got = pread(descriptor, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended early; going on would loop forever, since size no longer
        // shrinks.
        if (got <= 0) return -1;
        out += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return 0;
}

}  // namespace vesk
