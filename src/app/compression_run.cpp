// compression_run.cpp - setting up, coding and finishing a compression run.
#include "app/compression_run.h"

#include <iostream>

#include "app/container_header.h"
#include "app/input_spool.h"
#include "app/messages.h"
#include "coder/flags.h"

namespace vesk {

// Takes one compression from file names to a committed output. open() measures the input, settles
// the block size, writes the header and builds the coder. A driver then fills memory with
// readInput() and hands it to codeDataBlock() or codeRecord(), and finish() ends the stream and
// commits the file. Data blocks go through one shared work buffer, so each must be coded before
// the next is read into it. A successful open() has to come first, because the sorter, stream,
// encoder and buffer do not exist until then. Each step that fails prints its error line and
// returns false.
bool CompressionRun::open(const std::string& inputName, const std::string& outputName,
                          uint32_t maxBlockSize, uint32_t flags, uint8_t archiveKind) {
    CompressionInput source;
    if (const char* problem = openCompressionInput(inputName, &source)) {
        std::cout << problem;
        return false;
    }
    input.adopt(source.file);
    const uint64_t measured = source.length;
    // The length stays in 64 bits until this check has passed; narrowing it first would let an
    // oversized input wrap round to a small one.
    if (measured > LARGEST_INPUT) {
        std::cout << MSG_INPUT_TOO_LARGE;
        return false;
    }
    length = static_cast<uint32_t>(measured);
    effectiveBlock = effectiveBlockSize(maxBlockSize, length);
    // An empty input has no block to code, so an effective size of 0 is refused only when there
    // are bytes to compress.
    if (length != 0 && effectiveBlock == 0) {
        std::cout << MSG_ZERO_BLOCK_SIZE;
        return false;
    }
    if (effectiveBlock > MAX_BLOCK_SIZE) {
        printBlockSizeTooLarge("", effectiveBlock, MAX_BLOCK_SIZE);
        return false;
    }
    sorter.reset(new SuffixSorter());
    if (!output.createFor(input.file(), outputName)) return false;
    ContainerHeader header;
    // The header records the maximum as requested; effectiveBlock, worked out from it and the
    // length, sizes the work buffer.
    header.maxBlockSize = maxBlockSize;
    header.uncompressedLength = length;
    header.flags = flags;
    header.archiveKind = archiveKind;
    if (!header.write(output.file())) {
        std::cout << MSG_WRITE_FAILED;
        return false;
    }
    // The header went straight to the file, so the stream is created only now and its coded bytes
    // follow the header.
    stream.reset(new OutputStream(output.file()));
    rangeEncoder.bind(stream.get());
    if (flags & FLAG_RANGE_CODER) rangeEncoder.start();
    encoder.reset(new BlockEncoder(flags, &rangeEncoder, stream.get()));

    std::cout << "Max Blocksize: " << effectiveBlock << " bytes\n";
    // 6ull keeps the product in 64 bits. A block of 8388608 bytes shows as 48 MB; one below 174763
    // bytes rounds down to 0 MB.
    std::cout << "Memory Usage: Approx. " << (6ull * effectiveBlock) / 1048576 << " MB\n";
    buffer.reset(new uint8_t[forwardWorkSize(effectiveBlock)]);
    clock.start();
    return true;
}

bool CompressionRun::readInput(uint8_t* into, uint32_t count) {
    if (input.readExactly(into != nullptr ? into : buffer.get(), count)) return true;
    // ferror separates a real read error from a file that ended sooner than its measured length.
    std::cout << (std::ferror(input.file()) ? MSG_READ_FAILED : MSG_INPUT_CHANGED);
    return false;
}

bool CompressionRun::writeFailed() {
    if (!stream->failed()) return false;
    std::cout << MSG_WRITE_FAILED;
    return true;
}

bool CompressionRun::codeDataBlock(uint32_t chunk, const std::string& prefix, uint32_t i,
                                   uint32_t n) {
    printProgress(prefix, "Transforming block ", i, n, 13);
    uint32_t primaryIndex = 0;
    sorter->forwardTransform(buffer.get(), chunk, &primaryIndex);
    printProgress(prefix, "Encoding block ", i, n, 12);
    // The primary index goes out as 32 bits ahead of the block it belongs to. codeRecord() writes
    // none, since its 512 bytes are not transformed.
    encoder->channel().putBits(primaryIndex, 32);
    encoder->encodeBlock(buffer.get(), chunk);
    return !writeFailed();
}

bool CompressionRun::codeRecord(uint8_t* record) {
    encoder->encodeBlock(record, 512);
    return !writeFailed();
}

bool CompressionRun::finish(int elapsedBlanks) {
    if (input.deliversMore()) {  // it grew after it was measured
        std::cout << MSG_INPUT_CHANGED;
        return false;
    }
    printBlankLine(37);
    encoder->finish();
    clock.stop();
    // The flag has to be read here, because the reset on the next line destroys the stream that
    // holds it.
    bool streamFailed = stream->failed();
    stream.reset();  // writes what is left in its buffer
    buffer.reset();
    sorter.reset();
    encoder.reset();
    // The position is the total size only after the stream has written its last bytes, and it can
    // be asked for only while the file is still open.
    off_t compressedSize = ftello(output.file());
    input.close();
    if (streamFailed || !output.close()) {
        std::cout << MSG_WRITE_FAILED;
        return false;
    }
    if (!output.commit()) {
        std::cout << MSG_NO_OUTPUT;
        return false;
    }
    clock.printElapsed(elapsedBlanks);
    std::cout << "Compression: " << length << " -> " << compressedSize << "\n\n";
    return true;
}

}  // namespace vesk
