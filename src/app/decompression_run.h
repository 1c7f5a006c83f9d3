// decompression_run.h - the objects of one decompression run and the steps
// the plain and the tar-aware decompression drivers share.
//
// Every coded value comes from the file, so every step checks what it gets:
// a header whose block size cannot be right, a block the decoder refuses, a
// block of the wrong length, a primary index outside the block, or a stream
// that ends before the last block all end the run with one line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/console.h"
#include "app/container_header.h"
#include "app/input_file.h"
#include "app/output_file.h"
#include "coder/block_decoder.h"
#include "io/range_coder.h"
#include "io/stream.h"
#include "transform/suffix_sorter.h"

namespace vesk {

class DecompressionRun {
public:
    DecompressionRun() = default;
    DecompressionRun(const DecompressionRun&) = delete;
    DecompressionRun& operator=(const DecompressionRun&) = delete;

    // Opens the compressed file and reads its header. False (after one error
    // line) when the file is missing or shorter than a header.
    bool openInput(const std::string& inputName);
    const ContainerHeader& header() const { return containerHeader; }
    uint32_t blockSize() const { return effectiveBlock; }
    void closeInput() { input.close(); }

    // Checks the header, creates the output file and the decoder, and starts
    // the clock.
    bool start(const std::string& outputName);

    uint32_t readPrimaryIndex() { return decoder->channel().getBits(32); }
    // Decodes the next coded block into `into` with room `capacity`; it must
    // come out `expected` bytes long.
    bool decodeBlock(uint8_t* into, uint32_t capacity, uint32_t expected);
    uint8_t* workBuffer() { return buffer.get(); }
    // Restores the chunk bytes at the start of the work buffer.
    bool invert(uint32_t chunk, uint32_t primaryIndex);
    bool write(const uint8_t* bytes, uint32_t count);

    // Ends the stream, releases everything, closes both files and prints the
    // elapsed time, its line ending in `elapsedBlanks` blanks.
    bool finish(int elapsedBlanks);

private:
    bool damaged();
    bool truncated() const;

    InputFile input;
    OutputFile output;
    ContainerHeader containerHeader;
    std::unique_ptr<SuffixSorter> sorter;
    std::unique_ptr<InputStream> stream;
    RangeDecoder rangeDecoder;
    std::unique_ptr<BlockDecoder> decoder;
    std::unique_ptr<uint8_t[]> buffer;
    Stopwatch clock;
    uint32_t effectiveBlock = 0;
    bool rangeFinished = false;
    bool trailerMatches = true;  // the range coder's trailer counts the bytes read
};

}  // namespace vesk
