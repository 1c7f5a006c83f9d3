// command_line.h - the parsed command line: what to do, with which options and files.
//
// parseCommandLine only reads the argument list; it opens no file and prints
// nothing, so every case of the argument table can be checked without files.
#pragma once

#include <cstdint>
#include <string>

#include "vesk.h"

namespace vesk {

enum class Action {
    Usage,           // the command line is unusable: print the usage text
    Compress,        // e / E
    Decompress,      // d / D with exactly two file names
    TooManyParams,   // d / D with any other argument count
    InvalidCommand,  // any other command letter
    Refused,         // e / E with an argument that cannot be used: `refusal` says why
};

struct CommandLine {
    Action action = Action::Usage;
    uint32_t flags = 0;
    uint32_t maxBlockSize = VESK_DEFAULT_BLOCK_SIZE;
    // p / P: compress the input as a plain file even when it is a tar archive.
    bool tarAsPlain = false;
    // c / C: append a checksum of the uncompressed data after the coded stream.
    bool checksum = false;
    // s / S: independent segments (VESK_SEGMENTS), decoded on all cores.
    bool segments = false;
    // Switch letters that are not switches; the usage text is printed once
    // for each, before the command runs.
    unsigned unknownSwitches = 0;
    std::string inputName;
    std::string outputName;
    // Action::Refused: the one error line (with its line feed).
    std::string refusal;
};

// Compression refuses an argument the argument table would leave unused
// (argument 5 of six without switches, anything past the output name of
// seven or more), so that `vesk e *.txt out` with several matches touches
// no file; and a block-size argument that is not digits with an optional
// k, m or g, or that does not fit in 32 bits (see block_size_argument.h).
CommandLine parseCommandLine(int argc, const char* const* argv);

}  // namespace vesk
