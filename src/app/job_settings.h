// job_settings.h - what every file of one conventional run is done with,
// settled once from the options.
#pragma once

#include <cstdint>
#include <string>

#include "conventional_cli.h"

namespace vesk {

struct JobSettings {
    Operation operation = Operation::Compress;  // Compress, Decompress or Test
    bool toStandardOutput = false;
    std::string outputName;  // -o; empty when not given
    bool removeInput = false;
    bool force = false;
    int verbosity = 1;
    bool showProgress = false;
    unsigned threads = 0;
    uint64_t memoryLimit = 0;  // decompression, bytes; 0: none (VESK_MEMLIMIT)
    uint32_t flags = 0;        // VESK_FLAG_* and VESK_CHECKSUM
    uint32_t maxBlockSize = 0;
    bool tarAware = false;
};

// The suffix of compressed files.
constexpr const char* COMPRESSED_SUFFIX = ".vesk";

}  // namespace vesk
