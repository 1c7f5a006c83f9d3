// drivers.h - the letter commands' operations (`vesk e`, `vesk d`), each one
// file job (file_job.h) worded in the letter commands' style.
//
// Each runs one whole command, prints its progress and summary lines on
// standard output, and returns true when the command succeeded. On failure it
// has printed one line saying why, and no output file is left behind.
// Decompression restores plain and tar-kind files alike.
#pragma once

#include <cstdint>
#include <string>

// `flags`: the format's option word, with VESK_CHECKSUM (vesk.h) to append the
// checksum trailer.

namespace vesk {

bool compressFile(const std::string& inputName, const std::string& outputName, uint32_t maxBlockSize,
                  uint32_t flags);
bool decompressFile(const std::string& inputName, const std::string& outputName);

// True when the name ends in ".tar" and the file walks cleanly, member by
// member, as a tar archive (an empty file included).
bool isTarArchive(const std::string& fileName);
bool compressTarFile(const std::string& inputName, const std::string& outputName, uint32_t maxBlockSize,
                     uint32_t flags);

}  // namespace vesk
