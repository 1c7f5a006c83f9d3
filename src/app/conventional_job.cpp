// conventional_job.cpp - a conventional run's file: the plan, the meter, the
// summary, --rm, and the failure lines, around the one file job.
#include "conventional_job.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>

#include "compressed_file_info.h"
#include "drivers.h"
#include "file_job.h"
#include "job_report.h"
#include "messages.h"
#include "output_file.h"
#include "output_plan.h"
#include "progress_meter.h"
#include "vesk.h"

namespace vesk {

namespace {

// Takes one input of a conventional run from its settings to a success flag. runConventionalJob
// wraps runJob, which plans the output, turns the settings into a FileJobRequest and hands
// runFileJob a ConventionalConsole to call back. The console builds its meter in opened and uses
// it in the later callbacks. A failed outcome has the meter line blanked and is then worded by
// reportOutcome, while a good one goes on to removeInput, whose result becomes the answer.
std::string percentOf(uint64_t part, uint64_t whole) {
    char text[32];
    // An empty whole counts as 100%, which avoids dividing by zero. The product is formed in
    // double, so large counts do not wrap: 250 of 1000 gives "25.00%", and output that grew, 1020
    // of 1000, gives "102.00%".
    std::snprintf(text, sizeof text, "%.2f%%", whole == 0 ? 100.0 : 100.0 * part / whole);
    return text;
}

std::string speed(double megabytesPerSecond) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB/s", megabytesPerSecond);
    return text;
}

// The meter on standard error, and the summary line of -v.
class ConventionalConsole : public JobConsole {
public:
    ConventionalConsole(const JobSettings& settings, const OutputPlan& plan, std::string shown)
        : settings(settings), plan(plan), shown(std::move(shown)) {}

    LibraryProgress opened(std::FILE* input, std::FILE* output, const FileJobOutcome& facts) override {
        // No progress line on the terminal the data goes to (`vesk -dc
        // f.vesk` on a terminal): it would land amid the data.
        const bool visible = settings.showProgress && !(output != nullptr && sameTerminal(fileno(output), 2));
        // Compression is measured in input bytes, so the input length is the total. When that
        // length is unknown the meter gets 0 together with a false flag, so that 0 is not taken
        // for a real total.
        if (settings.operation == Operation::Compress) {
            meter.reset(new ProgressMeter(visible, shown, facts.lengthUnknown ? 0 : facts.inputLength,
                                          !facts.lengthUnknown));
            return {};
        }
        // The meter's total: the whole file's restored length, from its index
        // when it has one (a segmented file's header counts its first segment
        // only); a pipe's total is not known.
        struct stat info {};
        const bool regular = fstat(fileno(input), &info) == 0 && S_ISREG(info.st_mode);
        // The job has read the header; the index alone is read for this.
        uint64_t total = facts.header.uncompressed_length;
        // The header's count stays the total when the index is not consulted. The lookup needs a
        // file size, hence the regular-file test, and is skipped when no progress is wanted.
        if (settings.showProgress && regular)
            readIndexedLength(fileno(input), static_cast<uint64_t>(info.st_size), &total);
        meter.reset(new ProgressMeter(visible, shown, total, regular));
        return {};
    }
    // Uses the meter without a null check, as progress and ran do, so opened must have run before
    // any of them.
    void begun() override { meter->update(0); }
    void progress(uint64_t done) override { meter->update(done); }
    void ran(bool ok, const FileJobOutcome& outcome) override {
        // The final count is in the same unit as the total chosen in opened: input bytes when
        // compressing, restored bytes otherwise. After a failure the meter is left unfinished, and
        // runJob blanks it through clear.
        if (ok)
            meter->finish(settings.operation == Operation::Compress ? outcome.inputBytes
                                                                    : outcome.outputBytes);
    }
    void beforeCommit(const FileJobOutcome& outcome) override {
        if (settings.verbosity < 2) return;
        std::string summary;
        if (settings.operation == Operation::Compress) {
            const uint64_t given = outcome.inputBytes, packed = outcome.outputBytes;
            // For 1000 bytes packed into 250 this reads "name: 1000 -> 250 bytes (25.00%), 12.5
            // MB/s -> output". The speed is that of the uncompressed side in both directions.
            summary = shown + ": " + std::to_string(given) + " -> " + std::to_string(packed) + " bytes (" +
                      percentOf(packed, given) + "), " + speed(meter->megabytesPerSecond(given)) + " -> " +
                      plan.shown() + "\n";
        } else {
            const uint64_t written = outcome.outputBytes;
            // Without an output the line says "OK, " before the byte count and ends after the
            // speed; otherwise it ends with " -> " and the output's name.
            summary = shown + ": " + (plan.none ? std::string("OK, ") : std::string()) +
                      std::to_string(written) + " bytes, " + speed(meter->megabytesPerSecond(written)) +
                      (plan.none ? std::string() : " -> " + plan.shown()) + "\n";
        }
        std::cerr << summary << std::flush;
    }
    // Blanks the meter before a failure line.
    void clear() {
        // The meter is still null when the job failed before opened was called, for instance
        // because the input could not be opened.
        if (meter) meter->clear();
    }

private:
    // Held by reference, so the settings and the plan must outlive the console. runJob declares
    // its plan before the console for that reason.
    const JobSettings& settings;
    const OutputPlan& plan;
    std::string shown;
    std::unique_ptr<ProgressMeter> meter;
};

// The one line for a failed job.
void reportOutcome(const FileJobOutcome& outcome, const OutputPlan& plan, const std::string& shown) {
    // Holds a meaningful text only for the stages where outcome.error carries an errno; the others
    // word the failure from a status or a fixed message.
    const std::string reason = std::strerror(outcome.error);
    switch (outcome.stage) {
        case JobStage::Done: break;
        case JobStage::Input:
            reportFailure(shown, outcome.inputProblem == InputProblem::CannotOpen
                                     ? reason
                                     : inputProblemReason(outcome.inputProblem, outcome.error));
            break;
        case JobStage::InputTerminal:
            reportFailure(shown, "compressed data not read from a terminal (use -f to force)");
            break;
        case JobStage::Header:
            // A nonzero error means that reading the header failed in the system. With zero the
            // status is what tells why the header was not accepted.
            reportFailure(shown, outcome.error != 0 ? reason : vesk_status_name(outcome.status));
            break;
        case JobStage::Refused: reportFailure(shown, vesk_status_name(outcome.status)); break;
        case JobStage::Output:
            // Tested before the standard output case, so that output redirected onto the input
            // gets this wording and not a bare errno text.
            if (outcome.outputProblem == OutputFile::Problem::SameFile)
                reportFailure(plan.standardOutput ? STDOUT_NAME : plan.name, "is the input file itself");
            else if (plan.standardOutput)
                reportFailure(STDOUT_NAME, reason);
            else
                reportFailure(plan.name, "can not be created: " + reason);
            break;
        case JobStage::OutputTerminal:
            reportFailure(plan.shown(), "compressed data not written to a terminal (use -f to force)");
            break;
        case JobStage::Feed:
            reportFailure(shown, outcome.feed == FileJobOutcome::Feed::ReadFailed
                                     ? inputProblemReason(InputProblem::ReadFailed, outcome.error)
                                     : std::string("input file changed while it was being read"));
            break;
        case JobStage::Library:
            // The status decides which side is blamed: a write error names the output and a read
            // error the input, both with the errno text. Any other status is about the data or the
            // run and is named by the library.
            if (outcome.status == VESK_ERROR_WRITE)
                reportFailure(plan.shown(), "write failed: " + reason);
            else if (outcome.status == VESK_ERROR_READ)
                reportFailure(shown, "read failed: " + reason);
            else
                reportFailure(shown, vesk_status_name(outcome.status));
            break;
        case JobStage::Close: reportFailure(plan.shown(), "write failed: " + reason); break;
        case JobStage::Commit:
            // EEXIST here means that the name appeared after the output had been planned, so it is
            // told apart from other rename failures.
            if (outcome.error == EEXIST)
                reportFailure(plan.shown(),
                              "already exists, made while this run went on; left as it is (use -f "
                              "to overwrite)");
            else
                reportFailure(plan.shown(), "can not be renamed into place: " + reason);
            break;
    }
}

bool runJob(const JobSettings& settings, const std::string& name) {
    const std::string shown = shownName(name);
    OutputPlan plan;
    // No line is printed here when planning fails; the file simply counts as failed and no job is
    // started.
    if (!planOutput(settings, name, &plan)) return false;
    FileJobRequest request;
    request.inputName = name;
    request.standardInput = name == "-";
    // plan.none is tested first, so a run without output stays without one even if standardOutput
    // is set too.
    request.output.kind = plan.none             ? JobOutput::Kind::None
                          : plan.standardOutput ? JobOutput::Kind::StandardOutput
                                                : JobOutput::Kind::File;
    request.output.name = plan.name;
    request.output.existing = plan.replaceExisting ? ExistingOutput::Replace : ExistingOutput::Keep;
    request.threads = settings.threads;
    if (settings.operation == Operation::Compress) {
        request.direction = JobDirection::Compress;
        request.options = settings.flags;
        // Standard input is excluded because isTarArchive has to walk a named file. That walk
        // comes last in the condition, so it happens only when tar awareness was asked for.
        if (settings.tarAware && name != "-" && isTarArchive(name)) request.options |= VESK_TAR;
        request.maxBlockSize = settings.maxBlockSize;
        // Segments as large as the level's blocks (8 MiB at least), so that
        // no block is cut shorter than the level asks for.
        if (request.options & VESK_SEGMENTS) {
            // A 4 MiB block limit gives the default segment size, while a 64 MiB limit raises the
            // segment to 64 MiB. The clamp that follows keeps the result within the format's
            // maximum, even if blocks are then larger than a segment.
            request.segmentSize = settings.maxBlockSize > VESK_DEFAULT_SEGMENT_SIZE
                                      ? settings.maxBlockSize
                                      : VESK_DEFAULT_SEGMENT_SIZE;
            if (request.segmentSize > VESK_MAX_SEGMENT_SIZE) request.segmentSize = VESK_MAX_SEGMENT_SIZE;
        }
        // Only the compressed side is guarded against a terminal: the output here, the input in
        // the other branch. -f lifts either refusal.
        request.refuseTerminalOutput = !settings.force;
    } else {
        request.direction = JobDirection::Decompress;
        request.memoryLimit = settings.memoryLimit;
        request.refuseTerminalInput = !settings.force;
    }
    ConventionalConsole console(settings, plan, shown);
    const FileJobOutcome outcome = runFileJob(request, console);
    if (!outcome.ok()) {
        // The meter has to be blanked first, or the failure line would be printed onto the
        // progress line still standing on the terminal.
        console.clear();
        reportOutcome(outcome, plan, shown);
        return false;
    }
    // Reached only after a successful job, so a failed one never costs the input. A false result
    // makes this file count as failed although its output was made.
    return removeInput(settings, name, outcome.outputInPlace);
}

}  // namespace

// Running out of memory is turned into an ordinary failure of this one file, so the caller's loop
// can go on to the next. Other exceptions pass through.
bool runConventionalJob(const JobSettings& settings, const std::string& name) {
    try {
        return runJob(settings, name);
    } catch (const std::bad_alloc&) {
        reportFailure(shownName(name), "not enough memory");
        return false;
    }
}

}  // namespace vesk
