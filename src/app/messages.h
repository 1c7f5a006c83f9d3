// messages.h - the one-line messages of the letter commands (`vesk e`,
// `vesk d`) when a run fails, and the reasons both command lines give for an
// input that cannot be read.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>

#include "input_spool.h"

namespace vesk {

constexpr const char* MSG_NO_INPUT = "Error: can not locate input file\n";
constexpr const char* MSG_READ_FAILED = "Error: can not read input file\n";
constexpr const char* MSG_INPUT_CHANGED = "Error: input file changed while it was being read\n";
constexpr const char* MSG_INPUT_TOO_LARGE =
    "Error: input file is 4 GiB or larger, which the file format cannot record\n";
constexpr const char* MSG_SAME_FILE = "Error: input and output are the same file\n";
constexpr const char* MSG_NO_OUTPUT = "Error: can not create output file\n";
constexpr const char* MSG_WRITE_FAILED = "Error: can not write output file (disk full?)\n";
constexpr const char* MSG_ZERO_BLOCK_SIZE = "Error: block size must be at least 1 byte\n";
constexpr const char* MSG_DAMAGED = "Error: damaged or truncated input file\n";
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

// Why the input cannot be compressed, as a reason without a frame ("input
// file is a directory"); not for CannotOpen, which each command line words
// itself.
inline std::string inputProblemReason(InputProblem problem, int error) {
    switch (problem) {
        case InputProblem::ReadFailed: return std::string("can not read input file: ") + std::strerror(error);
        case InputProblem::Directory: return "input file is a directory";
        case InputProblem::TooLarge:
            return "input file is 4 GiB or larger, which the file format cannot record";
        case InputProblem::SpoolFailed:
            return "can not keep a copy of the input in a temporary file (disk full?)";
        case InputProblem::OutOfMemory: return "not enough memory";
        case InputProblem::CannotOpen:
        case InputProblem::None: break;
    }
    return std::strerror(error);
}

// A block size the sorter does not support; `whose` says where it came from.
inline void printBlockSizeTooLarge(const char* whose, uint32_t blockSize, uint32_t largest) {
    std::cout << "Error: " << whose << "block size of " << blockSize
              << " bytes is larger than the largest supported block size of " << largest << " bytes\n";
}

}  // namespace vesk
