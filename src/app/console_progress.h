// console_progress.h - the letter commands' progress lines, printed from the
// library's progress reports, and their message for each failure status.
#pragma once

#include <cstdint>

#include "vesk.h"

namespace vesk {

// The progress callback of the letter commands: "Transforming block i of n"
// and their other lines, plain and tar-aware, with the member name of a tar
// archive in front. `opaque` is a const ProgressStyle*.
struct ProgressStyle {
    bool tarDecompression = false;  // the inverse reads "Transforming block" there
};
void printProgressLine(void* opaque, const vesk_progress* progress);

// Prints the one line for a failed status of the library; `blockSize` and
// `inputSide` shape the block-size message.
void printFailure(int status, uint32_t blockSize, bool inputSide);

}  // namespace vesk
