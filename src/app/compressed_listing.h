// compressed_listing.h - `vesk -l`: what a whole compressed file holds, all
// its streams: from its header and index when an index covers it, else by
// decoding it with nothing written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vesk {

// Prints a table on standard output: the compressed and uncompressed sizes,
// the ratio, the switch set, the block size, the archive kind, the checksum
// and the segments of each file ("-" for standard input); a file decoded
// for its length is decoded on `threads` within `memoryLimit` (as
// vesk_dctx_set_threads and vesk_dctx_set_memory_limit). A file that cannot
// be listed (damaged, among others) gets one line on standard error; false
// when any could not.
bool listCompressedFiles(const std::vector<std::string>& names, unsigned threads, uint64_t memoryLimit);

}  // namespace vesk
