// file_job.h - one file compressed, decompressed or tested, for both command
// lines: the input opened (or spooled), the output created beside its final
// name, the library's context set up and fed, and the output committed,
// written once. The job prints nothing: it returns an outcome, and each
// command line words it in its own style; a JobConsole shows its progress.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "input_spool.h"
#include "output_file.h"
#include "vesk.h"

namespace vesk {

enum class JobDirection { Compress, Decompress };

// Where the output goes.
struct JobOutput {
    enum class Kind { None, StandardOutput, File };
    Kind kind = Kind::File;  // None: restored bytes are checked and dropped (-t)
    std::string name;        // Kind::File
    ExistingOutput existing = ExistingOutput::Replace;
};

struct FileJobRequest {
    JobDirection direction = JobDirection::Compress;
    std::string inputName;
    bool standardInput = false;  // read descriptor 0 (through a duplicate) instead of inputName
    JobOutput output;
    unsigned threads = 0;
    // Decompression: the library's memory limit in bytes, 0 for none.
    uint64_t memoryLimit = 0;
    // Compression: the option word (VESK_FLAG_*, VESK_CHECKSUM, VESK_SEGMENTS,
    // VESK_TAR), the largest block, and the segment size (0: the library's).
    uint32_t options = 0;
    uint32_t maxBlockSize = 0;
    uint32_t segmentSize = 0;
    // Refusals of the conventional interface: compressed data to or from a
    // terminal.
    bool refuseTerminalOutput = false;
    bool refuseTerminalInput = false;
};

// Where a job stopped.
enum class JobStage {
    Done,
    Input,           // opening, measuring or spooling the input: `inputProblem`
    InputTerminal,   // compressed data would be read from a terminal
    Header,          // decompression: reading the header (`error` set when a read failed)
    Refused,         // the library refused the job before any output existed: `status`
    Output,          // the output cannot be made: `outputProblem`, `error`
    OutputTerminal,  // compressed data would be written to a terminal
    Feed,            // compression: reading the input: `feed`, `error`
    Library,         // the library's run failed: `status` (`error` for a write or read)
    Close,           // flushing or closing the output failed: `error`
    Commit,          // the output could not take its name: `error` (EEXIST: a file appeared there)
};

struct FileJobOutcome {
    JobStage stage = JobStage::Done;
    int error = 0;         // errno of the failed call, 0 when none applies
    int status = VESK_OK;  // the library's status
    InputProblem inputProblem = InputProblem::None;
    OutputFile::Problem outputProblem = OutputFile::Problem::None;
    enum class Feed { Done, ReadFailed, InputChanged } feed = Feed::Done;
    // Compression: the input's length (when known) and the bytes given; the
    // compressed size.
    uint64_t inputLength = 0;
    bool lengthUnknown = false;
    uint64_t inputBytes = 0;
    uint64_t outputBytes = 0;
    // Decompression: the header, read once and handed to the library;
    // valid from stage Refused on.
    vesk_header header{};
    // The output is a regular file this job wrote, now under its final name.
    bool outputInPlace = false;
    bool ok() const { return stage == JobStage::Done; }
};

// What a command line shows while a job runs. Each call comes once, in this
// order, and only as far as the job gets.
class JobConsole {
public:
    virtual ~JobConsole() = default;
    // The output is open (`output`; null for Kind::None) and the context is
    // about to be set up: `facts` holds the input's length (compression) or
    // the header (decompression); `input` is the open input. Returns the
    // library progress call-back to set, if any.
    struct LibraryProgress {
        vesk_progress_fn call = nullptr;
        void* opaque = nullptr;
    };
    virtual LibraryProgress opened(std::FILE* /*input*/, std::FILE* /*output*/,
                                   const FileJobOutcome& /*facts*/) {
        return {};
    }
    // The library is ready: compression begun, or decompression about to start.
    virtual void begun() {}
    // Bytes done so far: given to the compressor, or restored.
    virtual void progress(uint64_t /*done*/) {}
    // The library's run returned (the stream finished, or decompression
    // ended), `ok` or not; not called when reading the input failed first.
    virtual void ran(bool /*ok*/, const FileJobOutcome& /*sofar*/) {}
    // The output is closed and about to take its name (or the test is done):
    // the lines that must go out before the output replaces anything.
    virtual void beforeCommit(const FileJobOutcome& /*sofar*/) {}
};

// Runs the job; on any failure no output is left behind and no existing
// file has been touched. Throws std::bad_alloc when memory runs out.
FileJobOutcome runFileJob(const FileJobRequest& request, JobConsole& console);

}  // namespace vesk
