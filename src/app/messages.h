// messages.h - the one-line messages the drivers print when a run fails.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>

namespace vesk {

constexpr const char* MSG_NO_INPUT = "Error: can not locate input file\n";
constexpr const char* MSG_READ_FAILED = "Error: can not read input file\n";
constexpr const char* MSG_INPUT_CHANGED = "Error: input file changed while it was being read\n";
constexpr const char* MSG_INPUT_IS_DIRECTORY = "Error: input file is a directory\n";
constexpr const char* MSG_SPOOL_FAILED =
    "Error: can not keep a copy of the input in a temporary file (disk full?)\n";
constexpr const char* MSG_INPUT_TOO_LARGE =
    "Error: input file is 4 GiB or larger, which the file format cannot record\n";
constexpr const char* MSG_SAME_FILE = "Error: input and output are the same file\n";
constexpr const char* MSG_NO_OUTPUT = "Error: can not create output file\n";
constexpr const char* MSG_WRITE_FAILED = "Error: can not write output file (disk full?)\n";
constexpr const char* MSG_ZERO_BLOCK_SIZE = "Error: block size must be at least 1 byte\n";
constexpr const char* MSG_DAMAGED = "Error: damaged or truncated input file\n";
constexpr const char* MSG_NOT_TAR_KIND = "Error: decode error #1\n";
constexpr const char* MSG_OUT_OF_MEMORY = "Error: not enough memory\n";
constexpr const char* MSG_CHECKSUM_MISMATCH = "Error: checksum mismatch: the restored data is damaged\n";
constexpr const char* MSG_BAD_THREADS = "Error: VESK_THREADS must be a positive integer\n";
constexpr const char* MSG_BAD_MEMLIMIT =
    "Error: VESK_MEMLIMIT must be a byte count, optionally ending in k, m or g\n";
constexpr const char* MSG_MEMORY_LIMIT =
    "Error: decompressing this file would take more memory than the limit allows\n";

// The line for an input that cannot be opened: the one above for a missing
// file, the system's reason for any other (a mode-000 file, say).
inline std::string inputOpenFailure(int error) {
    if (error == ENOENT || error == ENOTDIR) return MSG_NO_INPUT;
    return std::string("Error: can not open input file: ") + std::strerror(error) + "\n";
}

// The line for an input whose read failed, with the system's reason.
inline std::string inputReadFailure(int error) {
    return std::string("Error: can not read input file: ") + std::strerror(error) + "\n";
}

// A block size the sorter does not support; `whose` says where it came from.
inline void printBlockSizeTooLarge(const char* whose, uint32_t blockSize, uint32_t largest) {
    std::cout << "Error: " << whose << "block size of " << blockSize
              << " bytes is larger than the largest supported block size of " << largest << " bytes\n";
}

}  // namespace vesk
