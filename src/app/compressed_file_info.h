// compressed_file_info.h - what a compressed file holds, read from its
// header, its end and its segment index, without decoding it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vesk.h"

namespace vesk {

struct CompressedFileInfo {
    vesk_header first;            // the header of the first stream
    uint64_t compressedSize = 0;  // bytes in the file
    uint64_t restoredLength = 0;  // bytes the whole file restores, when `complete`
    uint64_t segments = 1;        // streams the index counts, when `complete`
    bool complete = false;        // an index covers the whole file (else: the first stream's figures)
    bool checksum = false;        // the (last) stream ends with a checksum trailer, known by its tag
};

// Reads the figures of the file open as `file`, from its current position
// (its start): a regular file is mapped, so that only its header and end
// are read; anything else (a pipe) is read to its end. Returns VESK_OK, what
// vesk_read_header returns for the first stream, or VESK_ERROR_READ (errno
// set).
int readCompressedFileInfo(std::FILE* file, CompressedFileInfo* info);

}  // namespace vesk
