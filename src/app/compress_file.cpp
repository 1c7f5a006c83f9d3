// compress_file.cpp - the compression drivers: a plain file cut into blocks,
// or a tar archive member by member, through the library's streaming
// compression, with the program's console lines.
#include <iostream>
#include <memory>

#include "console.h"
#include "compression_feed.h"
#include "console_progress.h"
#include "drivers.h"
#include "input_file.h"
#include "input_spool.h"
#include "messages.h"
#include "output_file.h"
#include "thread_setting.h"
#include "vesk.h"

namespace vesk {

namespace {

struct CompressionContext {
    vesk_cctx* ctx = vesk_cctx_create();
    ~CompressionContext() { vesk_cctx_free(ctx); }
};

bool compress(const std::string& inputName, const std::string& outputName, uint32_t maxBlockSize,
              unsigned options, bool tar) {
    InputFile input;
    CompressionInput source;
    const bool segmented = (options & VESK_SEGMENTS) != 0;
    const std::string problem = openCompressionInput(inputName, &source, segmented);
    if (!problem.empty()) {
        std::cout << problem;
        return false;
    }
    input.adopt(source.file);
    if (tar) options |= VESK_TAR;
    const uint64_t length = source.lengthUnknown ? VESK_LENGTH_UNKNOWN : source.length;
    uint32_t blockSize = vesk_effective_block_size(length, maxBlockSize);
    if (segmented && blockSize > VESK_DEFAULT_SEGMENT_SIZE) blockSize = VESK_DEFAULT_SEGMENT_SIZE;
    int status = vesk_compress_check(length, options, maxBlockSize);
    if (status != VESK_OK) {
        printFailure(status, blockSize, false);
        return false;
    }
    unsigned threads = 0;
    threadSetting(&threads);  // main has checked it

    OutputFile output;
    if (!output.createFor(input.file(), outputName)) return false;
    CompressionContext context;
    if (context.ctx == nullptr) throw std::bad_alloc();
    ProgressStyle style;
    vesk_cctx_set_threads(context.ctx, threads);
    vesk_cctx_set_writer(context.ctx, writeToFile, output.file());
    // No progress lines amid data written to the console's own terminal.
    const bool progressLines = !sameTerminal(fileno(output.file()), consoleDescriptor());
    if (progressLines) vesk_cctx_set_progress(context.ctx, printProgressLine, &style);
    status = vesk_compress_begin(context.ctx, length, options, maxBlockSize);
    if (status != VESK_OK) {
        printFailure(status, blockSize, false);
        return false;
    }
    std::cout << "Max Blocksize: " << blockSize << " bytes\n";
    std::cout << "Memory Usage: Approx. " << (6ull * blockSize) / 1048576 << " MB\n";
    Stopwatch clock;
    clock.start();

    uint64_t read = 0;
    // An input of unknown length (segments from a pipe) is read to its end.
    switch (feedCompression(context.ctx, input, source.lengthUnknown ? FEED_TO_END : length, &status, nullptr,
                            &read)) {
        case FeedOutcome::Done: break;
        case FeedOutcome::ReadFailed: std::cout << inputReadFailure(errno); return false;
        case FeedOutcome::InputChanged: std::cout << MSG_INPUT_CHANGED; return false;
        case FeedOutcome::Refused: printFailure(status, blockSize, false); return false;
    }
    // The last blocks may be coded (and their progress lines printed) as the
    // stream is finished.
    status = vesk_compress_finish(context.ctx);
    if (progressLines) printBlankLine(blanks::AFTER_COMPRESSION);
    clock.stop();
    if (status != VESK_OK) {
        printFailure(status, blockSize, false);
        return false;
    }
    const uint64_t compressedSize = vesk_compressed_size(context.ctx);
    input.close();
    if (!output.close()) {
        std::cout << MSG_WRITE_FAILED;
        return false;
    }
    // The console text goes out before the output takes its name: a closed
    // console (`vesk e in out | head`) ends the run by SIGPIPE here, which
    // removes the unfinished output, never after it has replaced the old one.
    clock.printElapsed(tar ? blanks::ELAPSED_TAR : blanks::ELAPSED_PLAIN);
    std::cout << "Compression: " << (source.lengthUnknown ? read : length) << " -> " << compressedSize
              << "\n\n"
              << std::flush;
    if (!output.commit()) {
        std::cout << MSG_NO_OUTPUT;
        return false;
    }
    return true;
}

}  // namespace

bool compressFile(const std::string& inputName, const std::string& outputName, uint32_t maxBlockSize,
                  uint32_t flags) {
    return compress(inputName, outputName, maxBlockSize, flags, false);
}

bool compressTarFile(const std::string& inputName, const std::string& outputName, uint32_t maxBlockSize,
                     uint32_t flags) {
    return compress(inputName, outputName, maxBlockSize, flags, true);
}

}  // namespace vesk
