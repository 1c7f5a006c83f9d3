// compressed_listing.h - `vesk -l`: what a compressed file holds, read from
// its header and its end, without decoding it.
#pragma once

#include <string>
#include <vector>

namespace vesk {

// Prints a table on standard output: the compressed and uncompressed sizes,
// the ratio, the switch set, the block size, the archive kind, the checksum
// and the segments of each file ("-" for standard input). A file that
// cannot be listed gets one line on standard error; false when any could
// not.
bool listCompressedFiles(const std::vector<std::string>& names);

}  // namespace vesk
