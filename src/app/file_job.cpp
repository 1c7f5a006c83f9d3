// file_job.cpp - the one file job of both command lines: input, output,
// context, feed and commit.
#include "file_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <new>

#include "compressed_reader.h"
#include "compression_feed.h"
#include "input_file.h"

namespace vesk {

namespace {

// Opens the named input, or standard input through a duplicate of its
// descriptor (so that closing it leaves descriptor 0 open).
std::FILE* openInput(const FileJobRequest& request) {
    if (!request.standardInput) return std::fopen(request.inputName.c_str(), "rb");
    const int copy = dup(0);
    if (copy < 0) return nullptr;
    std::FILE* file = fdopen(copy, "rb");
    if (file == nullptr) close(copy);
    return file;
}

// Creates the planned output for a job reading `input`.
bool createOutput(const FileJobRequest& request, std::FILE* input, OutputFile* output,
                  FileJobOutcome* outcome) {
    const JobOutput& plan = request.output;
    assert(plan.kind != JobOutput::Kind::None);
    outcome->stage = JobStage::Output;
    if (plan.kind == JobOutput::Kind::StandardOutput) {
        // `vesk -c f >> f` would read its own output back.
        struct stat in, out;
        if (fstat(fileno(input), &in) == 0 && fstat(1, &out) == 0 && S_ISREG(in.st_mode) &&
            in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            outcome->outputProblem = OutputFile::Problem::SameFile;
            return false;
        }
        if (!output->useStandardOutput()) {
            outcome->outputProblem = OutputFile::Problem::CannotCreate;
            outcome->error = errno;
            return false;
        }
    } else {
        outcome->outputProblem = output->openFor(input, plan.name, plan.existing);
        if (outcome->outputProblem != OutputFile::Problem::None) {
            outcome->error = errno;
            return false;
        }
    }
    if (request.refuseTerminalOutput && isatty(fileno(output->file()))) {
        outcome->stage = JobStage::OutputTerminal;
        return false;
    }
    outcome->stage = JobStage::Done;
    return true;
}

// Closes input and output, lets the console print what goes before the
// commit, and commits.
void closeAndCommit(InputFile& input, OutputFile* output, JobConsole& console, FileJobOutcome* outcome) {
    input.close();
    if (!output->close()) {
        outcome->stage = JobStage::Close;
        outcome->error = errno;
        return;
    }
    console.beforeCommit(*outcome);
    if (!output->commit()) {
        outcome->stage = JobStage::Commit;
        outcome->error = errno;
        return;
    }
    outcome->outputInPlace = output->regularFileInPlace();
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

// A nonzero result tells the library that the write failed. The saved errno is turned into text by
// compressJob when the status comes back as VESK_ERROR_WRITE.
int writeCompressed(void* opaque, const void* data, size_t size) {
    CompressedSink* sink = static_cast<CompressedSink*>(opaque);
    if (std::fwrite(data, 1, size, sink->file) == size) return 0;
    sink->writeError = errno;
    return 1;
}

void compress(const FileJobRequest& request, JobConsole& console, FileJobOutcome* outcome) {
    std::FILE* file = openInput(request);
    if (file == nullptr) {
        outcome->stage = JobStage::Input;
        outcome->inputProblem = InputProblem::CannotOpen;
        outcome->error = errno;
        return;
    }
    CompressionInput source;
    const bool segmented = (request.options & VESK_SEGMENTS) != 0;
    outcome->inputProblem = prepareCompressionInput(file, &source, segmented, &outcome->error);
    if (outcome->inputProblem != InputProblem::None) {
        outcome->stage = JobStage::Input;
        return;
    }
    InputFile input;
    input.adopt(source.file);
    outcome->lengthUnknown = source.lengthUnknown;
    outcome->inputLength = source.length;
    // Segments record their own lengths: a pipe is compressed as it comes.
    const uint64_t length = source.lengthUnknown ? VESK_LENGTH_UNKNOWN : source.length;
    outcome->status = vesk_compress_check(length, request.options, request.maxBlockSize);
    if (outcome->status != VESK_OK) {
        outcome->stage = JobStage::Refused;
        return;
    }
    OutputFile output;
    if (!createOutput(request, input.file(), &output, outcome)) return;
    CompressionContext context;
    if (context.ctx == nullptr) throw std::bad_alloc();
    CompressedSink sink;
    sink.file = output.file();
    vesk_cctx_set_threads(context.ctx, request.threads);
    vesk_cctx_set_writer(context.ctx, writeCompressed, &sink);
    if (request.segmentSize != 0) vesk_cctx_set_segment_size(context.ctx, request.segmentSize);
    const JobConsole::LibraryProgress progress = console.opened(input.file(), output.file(), *outcome);
    if (progress.call != nullptr) vesk_cctx_set_progress(context.ctx, progress.call, progress.opaque);
    int status = vesk_compress_begin(context.ctx, length, request.options, request.maxBlockSize);
    if (status == VESK_OK) {
        console.begun();
        const FeedOutcome fed = feedCompression(
            context.ctx, input, source.lengthUnknown ? FEED_TO_END : length, &status,
            [&console](uint64_t done) { console.progress(done); }, &outcome->inputBytes);
        if (fed == FeedOutcome::ReadFailed || fed == FeedOutcome::InputChanged) {
            outcome->stage = JobStage::Feed;
            outcome->feed = fed == FeedOutcome::ReadFailed ? FileJobOutcome::Feed::ReadFailed
                                                           : FileJobOutcome::Feed::InputChanged;
            outcome->error = errno;
            return;
        }
        // The last blocks may be coded (and their progress reported) as the
        // stream is finished; a piece the library refused ends the run here.
        if (fed == FeedOutcome::Done) {
            status = vesk_compress_finish(context.ctx);
            outcome->status = status;
            outcome->outputBytes = vesk_compressed_size(context.ctx);
            console.ran(status == VESK_OK, *outcome);
        }
    }
    outcome->status = status;
    if (status != VESK_OK) {
        outcome->stage = JobStage::Library;
        if (status == VESK_ERROR_WRITE) outcome->error = sink.writeError;
        return;
    }
    closeAndCommit(input, &output, console, outcome);
}

// ---------------------------------------------------------------------------
// Decompression and testing
// ---------------------------------------------------------------------------

// Where restored bytes go: the output file (none when testing), counted for
// the console. The library calls it from one thread at a time.
struct RestoredSink {
    std::FILE* file = nullptr;
    JobConsole* console = nullptr;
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
    sink->console->progress(sink->written);
    return 0;
}

struct DecompressionContext {
    vesk_dctx* ctx = vesk_dctx_create();
    ~DecompressionContext() { vesk_dctx_free(ctx); }
};

void decompress(const FileJobRequest& request, JobConsole& console, FileJobOutcome* outcome) {
    InputFile input;
    input.adopt(openInput(request));
    if (input.file() == nullptr) {
        outcome->stage = JobStage::Input;
        outcome->inputProblem = InputProblem::CannotOpen;
        outcome->error = errno;
        return;
    }
    struct stat info {};
    const bool known = fstat(fileno(input.file()), &info) == 0;
    // A directory opens, and its first read fails so.
    if (known && S_ISDIR(info.st_mode)) {
        outcome->stage = JobStage::Header;
        outcome->status = VESK_ERROR_READ;
        outcome->error = EISDIR;
        return;
    }
    if (request.refuseTerminalInput && isatty(fileno(input.file()))) {
        outcome->stage = JobStage::InputTerminal;
        return;
    }
    // The header is read here once, checked before any output exists, and
    // handed to the library from memory.
    CompressedInput compressed;
    compressed.file = input.file();
    compressed.descriptor = fileno(input.file());
    if (!input.readExactly(compressed.header, VESK_HEADER_SIZE)) {
        outcome->stage = JobStage::Header;
        const bool failed = std::ferror(input.file()) != 0;
        outcome->status = failed ? VESK_ERROR_READ : VESK_ERROR_DAMAGED;
        outcome->error = failed ? errno : 0;
        return;
    }
    outcome->status = vesk_read_header(compressed.header, VESK_HEADER_SIZE, &outcome->header);
    if (outcome->status != VESK_OK) {
        outcome->stage = JobStage::Refused;
        return;
    }
    const bool testing = request.output.kind == JobOutput::Kind::None;
    OutputFile output;
    if (!testing && !createOutput(request, input.file(), &output, outcome)) return;
    DecompressionContext context;
    if (context.ctx == nullptr) throw std::bad_alloc();
    RestoredSink sink;
    sink.file = testing ? nullptr : output.file();
    sink.console = &console;
    vesk_dctx_set_threads(context.ctx, request.threads);
    vesk_dctx_set_memory_limit(context.ctx, request.memoryLimit);
    vesk_dctx_set_writer(context.ctx, writeRestored, &sink);
    const JobConsole::LibraryProgress progress = console.opened(input.file(), sink.file, *outcome);
    if (progress.call != nullptr) vesk_dctx_set_progress(context.ctx, progress.call, progress.opaque);
    console.begun();
    // A regular file is read at offsets, so that a segmented file's segments
    // are decoded side by side; anything else front to back.
    int status;
    if (known && S_ISREG(info.st_mode))
        status = vesk_decompress_at(context.ctx, readCompressedAt, &compressed,
                                    static_cast<uint64_t>(info.st_size));
    else
        status = vesk_decompress_from(context.ctx, readCompressed, &compressed);
    const int readError = errno;
    outcome->status = status;
    outcome->outputBytes = sink.written;
    console.ran(status == VESK_OK, *outcome);
    if (status != VESK_OK) {
        outcome->stage = JobStage::Library;
        if (status == VESK_ERROR_WRITE) outcome->error = sink.writeError;
        if (status == VESK_ERROR_READ) outcome->error = readError;
        return;
    }
    if (testing) {
        input.close();
        console.beforeCommit(*outcome);
        return;
    }
    closeAndCommit(input, &output, console, outcome);
}

}  // namespace

FileJobOutcome runFileJob(const FileJobRequest& request, JobConsole& console) {
    FileJobOutcome outcome;
    if (request.direction == JobDirection::Compress)
        compress(request, console, &outcome);
    else
        decompress(request, console, &outcome);
    return outcome;
}

}  // namespace vesk
