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
#include "vesk.h"

namespace vesk {

namespace {

// The compressed file as the library reads it: the header, already read to
// be checked, then the rest of the file.
struct CompressedInput {
    uint8_t header[VESK_HEADER_SIZE];
    size_t headerLeft = VESK_HEADER_SIZE;
    std::FILE* file = nullptr;
};

long readCompressed(void* opaque, void* into, size_t size) {
    CompressedInput* input = static_cast<CompressedInput*>(opaque);
    if (input->headerLeft != 0) {
        size_t take = size < input->headerLeft ? size : input->headerLeft;
        std::memcpy(into, input->header + (VESK_HEADER_SIZE - input->headerLeft), take);
        input->headerLeft -= take;
        return static_cast<long>(take);
    }
    size_t got = std::fread(into, 1, size, input->file);
    if (got == 0 && std::ferror(input->file)) return -1;
    return static_cast<long>(got);
}

// A regular file read at offsets, so that a segmented file's segments are
// decoded side by side.
int readCompressedAt(void* opaque, void* into, size_t size, uint64_t offset) {
    const int descriptor = *static_cast<int*>(opaque);
    char* out = static_cast<char*>(into);
    while (size != 0) {
        const ssize_t got = pread(descriptor, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return -1;
        out += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return 0;
}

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
    if (!output.createFor(input.file(), outputName)) return false;
    DecompressionContext context;
    if (context.ctx == nullptr) throw std::bad_alloc();
    ProgressStyle style;
    style.tarDecompression = header.archive_kind != VESK_ARCHIVE_PLAIN;
    vesk_dctx_set_threads(context.ctx, threads);
    vesk_dctx_set_memory_limit(context.ctx, memoryLimit);
    vesk_dctx_set_writer(context.ctx, writeToFile, output.file());
    vesk_dctx_set_progress(context.ctx, printProgressLine, &style);
    Stopwatch clock;
    clock.start();
    struct stat info;
    int descriptor = fileno(input.file());
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode))
        status = vesk_decompress_at(context.ctx, readCompressedAt, &descriptor, static_cast<uint64_t>(info.st_size));
    else
        status = vesk_decompress_from(context.ctx, readCompressed, &compressed);
    printBlankLine(54);
    clock.stop();
    if (status != VESK_OK) {
        printFailure(status, header.block_size, true);
        return false;
    }
    input.close();
    if (!output.close()) {
        std::cout << MSG_WRITE_FAILED;
        return false;
    }
    // The console text goes out before the output takes its name (see
    // compress_file.cpp).
    clock.printElapsed(style.tarDecompression ? 22 : 17);
    std::cout << std::flush;
    if (!output.commit()) {
        std::cout << MSG_NO_OUTPUT;
        return false;
    }
    return true;
}

}  // namespace

bool decompressFile(const std::string& inputName, const std::string& outputName) {
    return decompress(inputName, outputName, false);
}

bool decompressTarFile(const std::string& inputName, const std::string& outputName) {
    return decompress(inputName, outputName, true);
}

}  // namespace vesk
