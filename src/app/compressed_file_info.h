// compressed_file_info.h - what a whole compressed file holds: its header
// and, when an index at its end covers it all, the index's figures; any
// other file is decoded (nothing written) for the length of all its streams.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vesk.h"

namespace vesk {

struct CompressedFileInfo {
    vesk_header first;            // the header of the first stream
    uint64_t compressedSize = 0;  // bytes in the file
    uint64_t restoredLength = 0;  // bytes the whole file restores, all its streams
    uint64_t segments = 1;        // streams the index counts, when `indexed`
    bool indexed = false;         // an index covers the whole file: nothing was decoded
    bool joined = false;          // decoded, and more than the first stream restores
    bool checksum = false;        // the last stream ends with a checksum trailer (vesk_has_checksum)
};

// How a file without an index covering it is decoded.
struct ListingDecode {
    unsigned threads = 1;      // as vesk_dctx_set_threads
    uint64_t memoryLimit = 0;  // as vesk_dctx_set_memory_limit
};

// Reads the figures of the file open as `file`, from its current position
// (its start): a regular file is mapped, anything else (a pipe) read to its
// end. A file whose index covers it is described from its header and index
// alone; any other is decoded with `decode`'s settings, since a stream's end
// is found only by decoding it (decode null: not decoded, and the figures
// are then the first stream's, `indexed` false). Returns VESK_OK, what vesk_read_header
// returns for the first stream, what decoding returns, or VESK_ERROR_READ
// (errno set).
int readCompressedFileInfo(std::FILE* file, const ListingDecode* decode, CompressedFileInfo* info);

// The bytes the whole file of `size` bytes open as `descriptor` restores,
// from the segment index at its end, when one covers the file: what
// readCompressedFileInfo gives as restoredLength when `indexed`. Reads the
// index alone, at its offsets, never the header (a file job has read that
// once already). False when no index covers the file, or it cannot be read.
bool readIndexedLength(int descriptor, uint64_t size, uint64_t* length);

}  // namespace vesk
