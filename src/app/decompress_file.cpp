// decompress_file.cpp - the decompression drivers: plain and tar-kind files
// through the library's streaming decompression, with the program's console
// lines.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "console.h"
#include "console_progress.h"
#include "drivers.h"
#include "input_file.h"
#include "messages.h"
#include "output_file.h"
#include "memory_setting.h"
#include "thread_setting.h"
#include "compressed_reader.h"
#include "vesk.h"

namespace vesk {

namespace {

// Restores a compressed file under a new name, reporting on the console. Both public drivers go
// through decompress, which reads the header, creates the output, sets up a library context and
// lets the library pull input and push output through callbacks. The output is closed and then
// committed only after the library reports success. DecompressionContext ties the library context
// to the scope, so every return and exception releases it.
struct DecompressionContext {
    vesk_dctx* ctx = vesk_dctx_create();
    ~DecompressionContext() { vesk_dctx_free(ctx); }
};

// expectTar: called as the tar-aware driver, which refuses plain-kind files.
bool decompress(const std::string& inputName, const std::string& outputName, bool expectTar) {
    InputFile input;
    if (!input.open(inputName)) {
        std::cout << inputOpenFailure(errno);
        return false;
    }
    CompressedInput compressed;
    compressed.file = input.file();
    if (!input.readExactly(compressed.header, VESK_HEADER_SIZE)) {
        // A short read has two causes: a stream error is reported with its errno, while a file
        // that merely ends before a full header is called damaged.
        std::cout << (std::ferror(input.file()) ? inputReadFailure(errno) : std::string(MSG_DAMAGED));
        return false;
    }
    vesk_header header;
    int status = vesk_read_header(compressed.header, VESK_HEADER_SIZE, &header);
    if (expectTar && header.archive_kind == VESK_ARCHIVE_PLAIN) {
        std::cout << MSG_NOT_TAR_KIND << std::flush;
        return false;
    }
    if (status != VESK_OK) {
        printFailure(status, header.block_size, true);
        return false;
    }
    unsigned threads = 0;
    threadSetting(&threads);  // main has checked it
    uint64_t memoryLimit = 0;
    memoryLimitSetting(&memoryLimit);  // main has checked it

    OutputFile output;
    // Created only once the header has been accepted, so a file refused earlier leaves the output
    // name alone. Nothing is printed here on failure.
    if (!output.createFor(input.file(), outputName)) return false;
    DecompressionContext context;
    if (context.ctx == nullptr) throw std::bad_alloc();
    ProgressStyle style;
    style.tarDecompression = header.archive_kind != VESK_ARCHIVE_PLAIN;
    // Limits, writer and progress callback all have to be set before decompression starts below.
    // The context keeps using style and the output's stream during that call, so both must live
    // until it returns.
    vesk_dctx_set_threads(context.ctx, threads);
    vesk_dctx_set_memory_limit(context.ctx, memoryLimit);
    vesk_dctx_set_writer(context.ctx, writeToFile, output.file());
    // No progress lines amid data written to the console's own terminal.
    const bool progressLines = !sameTerminal(fileno(output.file()), consoleDescriptor());
    if (progressLines) vesk_dctx_set_progress(context.ctx, printProgressLine, &style);
    Stopwatch clock;
    clock.start();
    struct stat info;
    int descriptor = fileno(input.file());
    // A regular file is read by position with its size known, so the header bytes already consumed
    // do not matter. A pipe cannot be read again, so its path gets the compressed struct, which
    // carries those bytes along with the stream.
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode))
        status = vesk_decompress_at(context.ctx, readCompressedAt, &descriptor,
                                    static_cast<uint64_t>(info.st_size));
    else
        status = vesk_decompress_from(context.ctx, readCompressed, &compressed);
    // Follows the progress lines, so it is left out when they were suppressed.
    if (progressLines) printBlankLine(blanks::AFTER_DECOMPRESSION);
    clock.stop();
    if (status != VESK_OK) {
        printFailure(status, header.block_size, true);
        return false;
    }
    input.close();
    // Closing writes out what is still buffered, so a late failure such as a full disk is caught
    // here, before the output takes its name.
    if (!output.close()) {
        std::cout << MSG_WRITE_FAILED;
        return false;
    }
    // The console text goes out before the output takes its name (see
    // compress_file.cpp).
    clock.printElapsed(style.tarDecompression ? blanks::ELAPSED_TAR : blanks::ELAPSED_DECOMPRESSION);
    std::cout << std::flush;
    if (!output.commit()) {
        std::cout << MSG_NO_OUTPUT;
        return false;
    }
    return true;
}

}  // namespace

// Accepts both kinds; decompress takes the console style from the header's archive kind, not from
// which driver was called.
bool decompressFile(const std::string& inputName, const std::string& outputName) {
    return decompress(inputName, outputName, false);
}

bool decompressTarFile(const std::string& inputName, const std::string& outputName) {
    return decompress(inputName, outputName, true);
}

}  // namespace vesk
