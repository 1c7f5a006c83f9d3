// conventional_cli.h - the conventional command line, `vesk [OPTION]...
// [FILE]...` in the manner of gzip, xz and zstd: which interface a command
// line uses, and the options and files it names.
//
// parseConventional only reads the argument list; it opens no file and
// prints nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compression_levels.h"

namespace vesk {

// True when the command line is for the conventional interface: argument 1
// is "-" or not exactly one character (an option, a file name), or there is
// no argument and standard input is not a terminal (`tar -I vesk`). Any
// other single character is the command letter of `vesk e` / `vesk d`.
// `stdinIsTerminal` is passed in so that the rule can be checked alone.
bool usesConventionalInterface(int argc, const char* const* argv, bool stdinIsTerminal);

enum class Operation { Compress, Decompress, Test, List, Help, Version };

struct ConventionalOptions {
    Operation operation = Operation::Compress;
    bool toStandardOutput = false;  // -c
    std::string outputName;         // -o FILE; empty when not given
    bool removeInputs = false;      // --rm (inputs are kept by default; -k says so)
    bool force = false;             // -f
    int verbosity = 1;              // 0 with -q, 2 or more with -v
    bool threadsGiven = false;      // -T N; otherwise VESK_THREADS, else all
    unsigned threads = 0;           // 0: every processor
    int level = DEFAULT_LEVEL;      // -1 .. -9
    bool blockSizeGiven = false;    // --block-size overrides the level's
    uint32_t maxBlockSize = 0;
    bool checksum = true;           // --no-check leaves the trailer out
    bool tarAware = false;          // --tar: .tar inputs member by member
    bool segments = true;           // --no-segments writes one stream
    bool memoryLimitGiven = false;  // --memlimit; otherwise VESK_MEMLIMIT
    uint64_t memoryLimit = 0;       // decompression's bound in bytes; 0 for none
    // The files in order; "-" is standard input. None means standard input.
    std::vector<std::string> files;
};

struct ConventionalCommand {
    ConventionalOptions options;
    // Not empty when the command line is unusable: the reason, for a line
    // "vesk: <error>".
    std::string error;
};

ConventionalCommand parseConventional(int argc, const char* const* argv);

}  // namespace vesk
