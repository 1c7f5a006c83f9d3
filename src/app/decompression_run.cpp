// decompression_run.cpp - setting up, decoding and finishing a decompression run.
#include "app/decompression_run.h"

#include <iostream>

#include "app/messages.h"
#include "app/tar_header.h"
#include "coder/flags.h"

namespace vesk {

bool DecompressionRun::openInput(const std::string& inputName) {
    if (!input.open(inputName)) {
        std::cout << MSG_NO_INPUT;
        return false;
    }
    if (!containerHeader.read(input.file())) {
        std::cout << MSG_DAMAGED;
        return false;
    }
    effectiveBlock =
        effectiveBlockSize(containerHeader.maxBlockSize, containerHeader.uncompressedLength);
    return true;
}

// Returns false in every case, so that a failed check can report and leave with a single return
// statement.
bool DecompressionRun::damaged() {
    std::cout << MSG_DAMAGED;
    return false;
}

bool DecompressionRun::start(const std::string& outputName) {
    const uint32_t length = containerHeader.uncompressedLength;
    // An empty original may have no block size, but a nonzero length with blocks of 0 bytes could
    // never be restored. A length of 0 also passes the tar test below, as 0 leaves no remainder.
    if (length != 0 && effectiveBlock == 0) return damaged();
    if (containerHeader.archiveKind != ARCHIVE_PLAIN && length % TAR_BLOCK != 0) return damaged();
    // The size comes from the file, so it is bounded here, before the work buffer is allocated
    // from it.
    if (effectiveBlock > MAX_BLOCK_SIZE) {
        printBlockSizeTooLarge("the input file's ", effectiveBlock, MAX_BLOCK_SIZE);
        return false;
    }
    sorter.reset(new SuffixSorter());
    if (!output.createFor(input.file(), outputName)) return false;
    const bool rangeMode = (containerHeader.flags & FLAG_RANGE_CODER) != 0;
    // The stream has to exist first: the range decoder and the block decoder are both handed its
    // raw pointer.
    stream.reset(new InputStream(input.file()));
    rangeDecoder.bind(stream.get());
    if (rangeMode) rangeDecoder.start();
    decoder.reset(new BlockDecoder(containerHeader.flags, &rangeDecoder, stream.get()));
    // An empty original still gets one byte, so workBuffer() has storage behind it.
    buffer.reset(new uint8_t[effectiveBlock == 0 ? 1 : effectiveBlock]);
    clock.start();
    return true;
}

bool DecompressionRun::truncated() const {
    // The bit channel may have taken a byte beyond the bits it used, and the
    // range decoder's finish reads two bytes beyond the coded data; anything
    // more was never written: the file is cut short.
    uint64_t readAhead = rangeFinished ? 2 : decoder->channel().readAhead();
    // After the range decoder's finish, for example, 2 bytes past the end are accepted and 3 mean
    // a cut file.
    return stream->failed() || stream->bytesPastEnd() > readAhead;
}

bool DecompressionRun::decodeBlock(uint8_t* into, uint32_t capacity, uint32_t expected) {
    // The truncation test runs after each block, so a file that ends early is caught even when the
    // decoder produced the expected length.
    if (!decoder->decodeBlock(into, capacity) || decoder->outputLength() != expected ||
        truncated())
        return damaged();
    return true;
}

bool DecompressionRun::invert(uint32_t chunk, uint32_t primaryIndex) {
    // Works in place on the buffer. The chunk must not exceed the size start allocated, while a
    // primary index that the sorter refuses is reported as damage.
    if (!sorter->inverseTransform(buffer.get(), chunk, primaryIndex)) return damaged();
    return true;
}

bool DecompressionRun::write(const uint8_t* bytes, uint32_t count) {
    if (std::fwrite(bytes, 1, count, output.file()) == count) return true;
    std::cout << MSG_WRITE_FAILED;
    return false;
}

bool DecompressionRun::finish(int elapsedBlanks) {
    printBlankLine(54);
    // The trailer exists only in range mode; otherwise trailerMatches keeps its initial true.
    // rangeFinished must be set before truncated() is called below, because it selects the
    // read-ahead allowance.
    if (containerHeader.flags & FLAG_RANGE_CODER) {
        trailerMatches = rangeDecoder.finish();
        rangeFinished = true;
    }
    clock.stop();
    // Has to precede the resets, since truncated() uses both the stream and the decoder.
    if (!trailerMatches || truncated()) return damaged();
    stream.reset();
    buffer.reset();
    sorter.reset();
    decoder.reset();
    input.close();
    if (!output.close()) {
        std::cout << MSG_WRITE_FAILED;
        return false;
    }
    // Commit follows a successful close, and the elapsed time is printed only once the output has
    // its name.
    if (!output.commit()) {
        std::cout << MSG_NO_OUTPUT;
        return false;
    }
    clock.printElapsed(elapsedBlanks);
    return true;
}

}  // namespace vesk
