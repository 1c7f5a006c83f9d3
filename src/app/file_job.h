// file_job.h - one file of a conventional run: compressed, decompressed or
// tested, its output named, checked, written beside its final name and
// committed, and every failure reported as one line naming the file.
#pragma once

#include <cstdint>
#include <string>

#include "conventional_cli.h"

namespace vesk {

// What every file of one run is done with, settled from the options.
struct JobSettings {
    Operation operation = Operation::Compress;  // Compress, Decompress or Test
    bool toStandardOutput = false;
    std::string outputName;  // -o; empty when not given
    bool removeInput = false;
    bool force = false;
    int verbosity = 1;
    bool showProgress = false;
    unsigned threads = 0;
    uint32_t flags = 0;  // VESK_FLAG_* and VESK_CHECKSUM
    uint32_t maxBlockSize = 0;
    bool tarAware = false;
};

// Runs one file ("-" for standard input); true when it succeeded. Failures
// print one line on standard error and leave no output behind; an existing
// file is never harmed.
bool runFileJob(const JobSettings& settings, const std::string& name);

// The suffix of compressed files.
constexpr const char* COMPRESSED_SUFFIX = ".vesk";

}  // namespace vesk
