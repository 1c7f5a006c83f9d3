// input_spool.h - the input of a compression run, opened so that its exact
// length is known before the output exists, whatever kind of file it is.
//
// The container records the length up front, so an input that cannot tell
// its length (a pipe, a FIFO, a character device such as /dev/zero, a file
// of /proc whose reported size is 0) is read to its end first: held in memory
// up to SPOOL_MEMORY_LIMIT bytes, beyond that in a temporary file under
// TMPDIR (else /tmp) that is unlinked as soon as it is created, so that no
// way the run ends can leave it behind. A regular file of nonzero size is
// read in place.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vesk.h"

namespace vesk {

constexpr uint64_t SPOOL_MEMORY_LIMIT = 16u << 20;
// The largest input the container can record.
constexpr uint64_t LARGEST_INPUT = VESK_MAX_INPUT_SIZE;

struct CompressionInput {
    std::FILE* file = nullptr;   // positioned at its first byte; the caller closes it
    uint64_t length = 0;         // the exact number of bytes the file delivers
    bool spooled = false;        // file is a copy (memory or temporary file)
    bool lengthUnknown = false;  // `segmented` was given and the file cannot tell its length
};

// Why an input cannot be compressed (or decompressed); each command line
// words it. With CannotOpen and ReadFailed an errno value says more.
enum class InputProblem {
    None,
    CannotOpen,
    ReadFailed,
    Directory,
    TooLarge,     // more than LARGEST_INPUT bytes, which one stream cannot record
    SpoolFailed,  // no temporary file could hold the copy
    OutOfMemory,
};

// Prepares the open input `file` (taken over) for a compression run: on
// success returns None and fills `input`; otherwise the file has been
// closed, nothing is left open, and `*error` holds errno where one applies
// (the input cannot be read, is a directory, cannot be spooled, or holds
// more than LARGEST_INPUT bytes). Reads stop at LARGEST_INPUT + 1 bytes, so
// an endless input such as /dev/zero is refused.
// `segmented`: the output has independent segments, which record their own
// lengths: an input that cannot tell its length is read as it comes
// (lengthUnknown) instead of being spooled, and no length is too large.
InputProblem prepareCompressionInput(std::FILE* file, CompressionInput* input, bool segmented, int* error);

}  // namespace vesk
