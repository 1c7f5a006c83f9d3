// letter_commands.cpp - `vesk e` and `vesk d`: one file job each, shown and
// worded with the letter commands' console lines.
#include <iostream>

#include "console.h"
#include "console_progress.h"
#include "drivers.h"
#include "file_job.h"
#include "memory_setting.h"
#include "messages.h"
#include "output_file.h"
#include "thread_setting.h"
#include "vesk.h"

namespace vesk {

namespace {

// The block size of a compression's lines: the one its input is cut into.
uint32_t shownBlockSize(const FileJobOutcome& facts, uint32_t maxBlockSize, bool segmented) {
    const uint32_t blockSize = vesk_effective_block_size(
        facts.lengthUnknown ? VESK_LENGTH_UNKNOWN : facts.inputLength, maxBlockSize);
    return segmented && blockSize > VESK_DEFAULT_SEGMENT_SIZE ? VESK_DEFAULT_SEGMENT_SIZE : blockSize;
}

// The one line for a failed job; `blockSize` and `inputSide` shape the
// block-size message.
void printOutcome(const FileJobOutcome& outcome, uint32_t blockSize, bool inputSide) {
    switch (outcome.stage) {
        case JobStage::Done: break;
        case JobStage::Input:
            if (outcome.inputProblem == InputProblem::CannotOpen)
                std::cout << inputOpenFailure(outcome.error);
            else
                std::cout << "Error: " << inputProblemReason(outcome.inputProblem, outcome.error) << "\n";
            break;
        case JobStage::Header:
            std::cout << (outcome.error != 0 ? inputReadFailure(outcome.error) : std::string(MSG_DAMAGED));
            break;
        case JobStage::Refused:
        case JobStage::Library: printFailure(outcome.status, blockSize, inputSide); break;
        case JobStage::Output:
            std::cout << (outcome.outputProblem == OutputFile::Problem::SameFile ? MSG_SAME_FILE
                                                                                 : MSG_NO_OUTPUT);
            break;
        case JobStage::Feed:
            std::cout << (outcome.feed == FileJobOutcome::Feed::ReadFailed ? inputReadFailure(outcome.error)
                                                                           : std::string(MSG_INPUT_CHANGED));
            break;
        case JobStage::Close: std::cout << MSG_WRITE_FAILED; break;
        case JobStage::Commit: std::cout << MSG_NO_OUTPUT; break;
        // Refusals the letter commands do not ask for.
        case JobStage::InputTerminal:
        case JobStage::OutputTerminal: std::cout << MSG_NO_OUTPUT; break;
    }
}

// The lines around a job: progress lines from the library (none amid data
// written to the console's own terminal), the blank line after the block
// loop, the elapsed time and, compressing, the sizes. The console text goes
// out before the output takes its name: a closed console (`vesk e in out |
// head`) ends the run by SIGPIPE then, which removes the unfinished output,
// never after it has replaced the old one.
class LetterConsole : public JobConsole {
public:
    explicit LetterConsole(bool compressing, bool tar) : compressing(compressing), tar(tar) {}

    LibraryProgress opened(std::FILE*, std::FILE* output, const FileJobOutcome& facts) override {
        if (compressing) {
            blockSize = shownBlockSize(facts, maxBlockSize, segmented);
        } else {
            tar = facts.header.archive_kind != VESK_ARCHIVE_PLAIN;
            style.tarDecompression = tar;
        }
        progressLines = !sameTerminal(fileno(output), consoleDescriptor());
        if (!progressLines) return {};
        return {printProgressLine, &style};
    }
    void begun() override {
        if (compressing) {
            std::cout << "Max Blocksize: " << blockSize << " bytes\n";
            std::cout << "Memory Usage: Approx. " << (6ull * blockSize) / 1048576 << " MB\n";
        }
        clock.start();
    }
    void ran(bool, const FileJobOutcome&) override {
        if (progressLines)
            printBlankLine(compressing ? blanks::AFTER_COMPRESSION : blanks::AFTER_DECOMPRESSION);
        clock.stop();
    }
    void beforeCommit(const FileJobOutcome& outcome) override {
        clock.printElapsed(tar           ? blanks::ELAPSED_TAR
                           : compressing ? blanks::ELAPSED_PLAIN
                                         : blanks::ELAPSED_DECOMPRESSION);
        if (compressing)
            std::cout << "Compression: " << (outcome.lengthUnknown ? outcome.inputBytes : outcome.inputLength)
                      << " -> " << outcome.outputBytes << "\n\n";
        std::cout << std::flush;
    }

    uint32_t maxBlockSize = 0;
    bool segmented = false;

private:
    bool compressing;
    bool tar;
    ProgressStyle style;
    bool progressLines = false;
    Stopwatch clock;
    uint32_t blockSize = 0;
};

bool compress(const std::string& inputName, const std::string& outputName, uint32_t maxBlockSize,
              uint32_t options, bool tar) {
    FileJobRequest request;
    request.direction = JobDirection::Compress;
    request.inputName = inputName;
    request.output.name = outputName;
    request.options = options | (tar ? VESK_TAR : 0u);
    request.maxBlockSize = maxBlockSize;
    threadSetting(&request.threads);  // main has checked it
    LetterConsole console(true, tar);
    console.maxBlockSize = maxBlockSize;
    console.segmented = (options & VESK_SEGMENTS) != 0;
    const FileJobOutcome outcome = runFileJob(request, console);
    printOutcome(outcome, shownBlockSize(outcome, maxBlockSize, console.segmented), false);
    return outcome.ok();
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

bool decompressFile(const std::string& inputName, const std::string& outputName) {
    FileJobRequest request;
    request.direction = JobDirection::Decompress;
    request.inputName = inputName;
    request.output.name = outputName;
    threadSetting(&request.threads);           // main has checked it
    memoryLimitSetting(&request.memoryLimit);  // main has checked it
    LetterConsole console(false, false);
    const FileJobOutcome outcome = runFileJob(request, console);
    printOutcome(outcome, outcome.header.block_size, true);
    return outcome.ok();
}

}  // namespace vesk
