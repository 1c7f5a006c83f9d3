// file_job.cpp - compressing, decompressing and testing one file for the
// conventional interface, over the library's streaming contexts, the
// program's input spooling and the output plan.
#include "file_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include "compressed_file_info.h"
#include "compression_feed.h"
#include "drivers.h"
#include "input_file.h"
#include "input_spool.h"
#include "job_report.h"
#include "messages.h"
#include "output_file.h"
#include "output_plan.h"
#include "progress_meter.h"
#include "compressed_reader.h"
#include "vesk.h"

namespace vesk {

namespace {

// Opens the named input, or standard input through a duplicate of its
// descriptor (so that closing it leaves descriptor 0 open).
std::FILE* openInput(const std::string& name) {
    if (name != "-") return std::fopen(name.c_str(), "rb");
    const int copy = dup(0);
    if (copy < 0) return nullptr;
    std::FILE* file = fdopen(copy, "rb");
    if (file == nullptr) close(copy);
    return file;
}

// No progress line on the terminal the data goes to (`vesk -dc f.vesk` on
// a terminal): it would land amid the data.
bool progressShown(const JobSettings& settings, const OutputFile& output) {
    return settings.showProgress && !(output.file() != nullptr && sameTerminal(fileno(output.file()), 2));
}

std::string percentOf(uint64_t part, uint64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", whole == 0 ? 100.0 : 100.0 * part / whole);
    return text;
}

std::string speed(double megabytesPerSecond) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB/s", megabytesPerSecond);
    return text;
}

// ---------------------------------------------------------------------------
// Compression
// ---------------------------------------------------------------------------

struct CompressionContext {
    vesk_cctx* ctx = vesk_cctx_create();
    ~CompressionContext() { vesk_cctx_free(ctx); }
};

// Where compressed bytes go, with the reason of a failed write kept: errno
// belongs to the thread that wrote, which need not be this one.
struct CompressedSink {
    std::FILE* file = nullptr;
    int writeError = 0;
};

int writeCompressed(void* opaque, const void* data, size_t size) {
    CompressedSink* sink = static_cast<CompressedSink*>(opaque);
    if (std::fwrite(data, 1, size, sink->file) == size) return 0;
    sink->writeError = errno;
    return 1;
}

bool compressJob(const JobSettings& settings, const std::string& name) {
    const std::string shown = shownName(name);
    OutputPlan plan;
    if (!planOutput(settings, name, &plan)) return false;
    std::FILE* file = openInput(name);
    if (file == nullptr) {
        reportFailure(shown, std::strerror(errno));
        return false;
    }
    CompressionInput source;
    const std::string problem = prepareCompressionInput(file, &source, (settings.flags & VESK_SEGMENTS) != 0);
    if (!problem.empty()) {
        reportFailure(shown, reasonOf(problem));
        return false;
    }
    InputFile input;
    input.adopt(source.file);
    uint32_t options = settings.flags;
    if (settings.tarAware && name != "-" && isTarArchive(name)) options |= VESK_TAR;
    // Segments record their own lengths: a pipe is compressed as it comes.
    const uint64_t length = source.lengthUnknown ? VESK_LENGTH_UNKNOWN : source.length;
    int status = vesk_compress_check(length, options, settings.maxBlockSize);
    if (status != VESK_OK) {
        reportFailure(shown, vesk_status_name(status));
        return false;
    }
    OutputFile output;
    if (!createOutput(plan, input.file(), &output)) return false;
    if (!settings.force && isatty(fileno(output.file()))) {
        reportFailure(plan.shown(), "compressed data not written to a terminal (use -f to force)");
        return false;
    }
    CompressionContext context;
    if (context.ctx == nullptr) throw std::bad_alloc();
    CompressedSink sink;
    sink.file = output.file();
    vesk_cctx_set_threads(context.ctx, settings.threads);
    vesk_cctx_set_writer(context.ctx, writeCompressed, &sink);
    // Segments as large as the level's blocks (8 MiB at least), so that no
    // block is cut shorter than the level asks for.
    if (options & VESK_SEGMENTS) {
        uint32_t segmentSize = settings.maxBlockSize > VESK_DEFAULT_SEGMENT_SIZE ? settings.maxBlockSize
                                                                                 : VESK_DEFAULT_SEGMENT_SIZE;
        if (segmentSize > VESK_MAX_SEGMENT_SIZE) segmentSize = VESK_MAX_SEGMENT_SIZE;
        vesk_cctx_set_segment_size(context.ctx, segmentSize);
    }
    status = vesk_compress_begin(context.ctx, length, options, settings.maxBlockSize);
    ProgressMeter meter(progressShown(settings, output), shown, source.lengthUnknown ? 0 : length,
                        !source.lengthUnknown);
    uint64_t given = 0;
    if (status == VESK_OK) {
        meter.update(0);
        switch (feedCompression(
            context.ctx, input, source.lengthUnknown ? FEED_TO_END : length, &status,
            [&meter](uint64_t done) { meter.update(done); }, &given)) {
            case FeedOutcome::Done: status = vesk_compress_finish(context.ctx); break;
            case FeedOutcome::ReadFailed:
                meter.clear();
                reportFailure(shown, reasonOf(inputReadFailure(errno)));
                return false;
            case FeedOutcome::InputChanged:
                meter.clear();
                reportFailure(shown, reasonOf(MSG_INPUT_CHANGED));
                return false;
            case FeedOutcome::Refused: break;
        }
    }
    if (status != VESK_OK) {
        meter.clear();
        reportFailure(status == VESK_ERROR_WRITE ? plan.shown() : shown,
                      status == VESK_ERROR_WRITE
                          ? std::string("write failed: ") + std::strerror(sink.writeError)
                          : vesk_status_name(status));
        return false;
    }
    meter.finish(given);
    std::string summary;
    if (settings.verbosity >= 2) {
        const uint64_t packed = vesk_compressed_size(context.ctx);
        summary = shown + ": " + std::to_string(given) + " -> " + std::to_string(packed) + " bytes (" +
                  percentOf(packed, given) + "), " + speed(meter.megabytesPerSecond(given)) + " -> " +
                  plan.shown() + "\n";
    }
    input.close();
    return closeAndCommit(&output, plan, summary) && removeInput(settings, name, output);
}

// ---------------------------------------------------------------------------
// Decompression and testing
// ---------------------------------------------------------------------------

// Where restored bytes go: the output file (none when testing), counted for
// the meter. The library calls it from one thread at a time.
struct RestoredSink {
    std::FILE* file = nullptr;
    ProgressMeter* meter = nullptr;
    uint64_t written = 0;
    int writeError = 0;
};

int writeRestored(void* opaque, const void* data, size_t size) {
    RestoredSink* sink = static_cast<RestoredSink*>(opaque);
    if (sink->file != nullptr && std::fwrite(data, 1, size, sink->file) != size) {
        sink->writeError = errno;
        return 1;
    }
    sink->written += size;
    sink->meter->update(sink->written);
    return 0;
}

struct DecompressionContext {
    vesk_dctx* ctx = vesk_dctx_create();
    ~DecompressionContext() { vesk_dctx_free(ctx); }
};

bool decompressJob(const JobSettings& settings, const std::string& name) {
    const std::string shown = shownName(name);
    OutputPlan plan;
    if (!planOutput(settings, name, &plan)) return false;
    InputFile input;
    input.adopt(openInput(name));
    if (input.file() == nullptr) {
        reportFailure(shown, std::strerror(errno));
        return false;
    }
    struct stat info {};
    if (fstat(fileno(input.file()), &info) == 0 && S_ISDIR(info.st_mode)) {
        reportFailure(shown, std::strerror(EISDIR));
        return false;
    }
    if (!settings.force && isatty(fileno(input.file()))) {
        reportFailure(shown, "compressed data not read from a terminal (use -f to force)");
        return false;
    }
    CompressedInput compressed;
    compressed.file = input.file();
    vesk_header header;
    if (!input.readExactly(compressed.header, VESK_HEADER_SIZE)) {
        reportFailure(shown, std::ferror(input.file()) ? std::string(std::strerror(errno))
                                                       : vesk_status_name(VESK_ERROR_DAMAGED));
        return false;
    }
    int status = vesk_read_header(compressed.header, VESK_HEADER_SIZE, &header);
    if (status != VESK_OK) {
        reportFailure(shown, vesk_status_name(status));
        return false;
    }
    OutputFile output;
    if (!plan.none && !createOutput(plan, input.file(), &output)) return false;
    DecompressionContext context;
    if (context.ctx == nullptr) throw std::bad_alloc();
    // The meter's total: the whole file's restored length, from its index
    // when it has one (a segmented file's header counts its first segment
    // only); a pipe's total is not known.
    uint64_t restoredTotal = header.uncompressed_length;
    CompressedFileInfo whole;
    if (settings.showProgress && S_ISREG(info.st_mode) &&
        readCompressedFileInfo(input.file(), nullptr, &whole) == VESK_OK && whole.indexed)
        restoredTotal = whole.restoredLength;
    ProgressMeter meter(progressShown(settings, output), shown, restoredTotal, S_ISREG(info.st_mode));
    RestoredSink sink;
    sink.file = plan.none ? nullptr : output.file();
    sink.meter = &meter;
    vesk_dctx_set_threads(context.ctx, settings.threads);
    vesk_dctx_set_memory_limit(context.ctx, settings.memoryLimit);
    vesk_dctx_set_writer(context.ctx, writeRestored, &sink);
    meter.update(0);
    // A regular file is read at offsets, so that a segmented file's segments
    // are decoded side by side; anything else front to back.
    int descriptor = fileno(input.file());
    if (S_ISREG(info.st_mode))
        status = vesk_decompress_at(context.ctx, readCompressedAt, &descriptor,
                                    static_cast<uint64_t>(info.st_size));
    else
        status = vesk_decompress_from(context.ctx, readCompressed, &compressed);
    if (status != VESK_OK) {
        meter.clear();
        if (status == VESK_ERROR_WRITE)
            reportFailure(plan.shown(), std::string("write failed: ") + std::strerror(sink.writeError));
        else if (status == VESK_ERROR_READ)
            reportFailure(shown, std::string("read failed: ") + std::strerror(errno));
        else
            reportFailure(shown, vesk_status_name(status));
        return false;
    }
    meter.finish(sink.written);
    std::string summary;
    if (settings.verbosity >= 2) {
        summary = shown + ": " + (plan.none ? std::string("OK, ") : std::string()) +
                  std::to_string(sink.written) + " bytes, " + speed(meter.megabytesPerSecond(sink.written)) +
                  (plan.none ? std::string() : " -> " + plan.shown()) + "\n";
    }
    input.close();
    if (plan.none) {
        std::cerr << summary << std::flush;
        return removeInput(settings, name, output);
    }
    return closeAndCommit(&output, plan, summary) && removeInput(settings, name, output);
}

}  // namespace

bool runFileJob(const JobSettings& settings, const std::string& name) {
    try {
        return settings.operation == Operation::Compress ? compressJob(settings, name)
                                                         : decompressJob(settings, name);
    } catch (const std::bad_alloc&) {
        reportFailure(shownName(name), "not enough memory");
        return false;
    }
}

}  // namespace vesk
