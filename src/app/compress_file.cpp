// compress_file.cpp - compression of a plain file: the input cut into blocks
// of the effective block size, each transformed and coded in turn.
#include "app/compression_run.h"
#include "app/container_header.h"
#include "app/drivers.h"

namespace vesk {

bool compressFile(const std::string& inputName, const std::string& outputName,
                  uint32_t maxBlockSize, uint32_t flags) {
    CompressionRun run;
    if (!run.open(inputName, outputName, maxBlockSize, flags, ARCHIVE_PLAIN)) return false;

    const uint32_t blockSize = run.blockSize();
    const uint32_t blocks = blockCount(run.inputLength(), blockSize);
    uint32_t left = run.inputLength();
    for (uint32_t i = 1; left != 0; ++i) {
        uint32_t chunk = left < blockSize ? left : blockSize;
        if (!run.readInput(nullptr, chunk)) return false;
        if (!run.codeDataBlock(chunk, std::string(), i, blocks)) return false;
        left -= chunk;
    }
    return run.finish(20);
}

}  // namespace vesk
