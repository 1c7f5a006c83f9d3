// compression_run.h - the objects of one compression run and the steps the
// plain and the tar-aware compression drivers share.
//
// open() checks everything it can before the output file is created (input
// readable and measurable, below 4 GiB, a usable block size, not the same
// file as the output), so a refused run never truncates an existing file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/console.h"
#include "app/input_file.h"
#include "app/output_file.h"
#include "coder/block_encoder.h"
#include "io/range_coder.h"
#include "io/stream.h"
#include "transform/suffix_sorter.h"

namespace vesk {

class CompressionRun {
public:
    CompressionRun() = default;
    CompressionRun(const CompressionRun&) = delete;
    CompressionRun& operator=(const CompressionRun&) = delete;

    // Opens the input, writes the container header and sets up the coder;
    // prints the block-size and memory lines and starts the clock. False
    // (after one error line) when the run cannot go on.
    bool open(const std::string& inputName, const std::string& outputName, uint32_t maxBlockSize,
              uint32_t flags, uint8_t archiveKind);

    uint32_t inputLength() const { return length; }
    uint32_t blockSize() const { return effectiveBlock; }

    // Reads count bytes of input (count <= 512 or <= blockSize()) to `into`,
    // or to the work buffer when into is null. False when fewer arrive.
    bool readInput(uint8_t* into, uint32_t count);
    uint8_t* workBuffer() { return buffer.get(); }

    // Transforms and codes the chunk bytes at the start of the work buffer,
    // printing the two progress lines of block i of n.
    bool codeDataBlock(uint32_t chunk, const std::string& prefix, uint32_t i, uint32_t n);
    // Codes a tar header record as a block of its own, without transform.
    bool codeRecord(uint8_t* record);

    // Ends the stream, releases everything, closes both files and prints the
    // summary; the elapsed-time line ends in `elapsedBlanks` blanks.
    bool finish(int elapsedBlanks);

private:
    bool writeFailed();

    InputFile input;
    OutputFile output;
    std::unique_ptr<SuffixSorter> sorter;
    std::unique_ptr<OutputStream> stream;
    RangeEncoder rangeEncoder;
    std::unique_ptr<BlockEncoder> encoder;
    std::unique_ptr<uint8_t[]> buffer;
    Stopwatch clock;
    uint32_t length = 0;
    uint32_t effectiveBlock = 0;
};

}  // namespace vesk
