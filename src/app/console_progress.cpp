// console_progress.cpp - progress lines and failure messages on the console.
#include "console_progress.h"

#include <iostream>
#include <string>

#include "console.h"
#include "messages.h"
#include "quoted_name.h"

namespace vesk {

// Turns the library's progress reports and status codes into console text. printProgressLine
// chooses the wording and the trailing blanks by stage and leaves the writing to printProgress,
// while printFailure writes the message for one status and leaves it to the caller to end the run.
void printProgressLine(void* opaque, const vesk_progress* progress) {
    // The ProgressStyle must outlive the reports, since this is a bare pointer to it; only the
    // inverse stage looks at it.
    const ProgressStyle* style = static_cast<const ProgressStyle*>(opaque);
    std::string prefix;
    if (progress->member != nullptr) prefix = quotedName(progress->member) + ": ";
    // There is no default, so a stage not named here prints nothing.
    switch (progress->stage) {
        case VESK_STAGE_TRANSFORM:
            printProgress(prefix, "Transforming block ", progress->block, progress->blocks,
                          blanks::TRANSFORMING);
            break;
        case VESK_STAGE_ENCODE:
            printProgress(prefix, "Encoding block ", progress->block, progress->blocks, blanks::ENCODING);
            break;
        case VESK_STAGE_DECODE:
            printProgress(prefix, "Decoding block ", progress->block, progress->blocks, blanks::DECODING);
            break;
        case VESK_STAGE_INVERSE:
            // The same stage has two wordings, and the report does not say which applies, so the
            // style set by the caller decides.
            printProgress(prefix,
                          style->tarDecompression ? "Transforming block " : "Reversing transform block ",
                          progress->block, progress->blocks, blanks::REVERSING);
            break;
    }
}

void printFailure(int status, uint32_t blockSize, bool inputSide) {
    switch (status) {
        case VESK_ERROR_DAMAGED: std::cout << MSG_DAMAGED; break;
        case VESK_ERROR_CHECKSUM: std::cout << MSG_CHECKSUM_MISMATCH; break;
        case VESK_ERROR_BLOCK_SIZE_ZERO: std::cout << MSG_ZERO_BLOCK_SIZE; break;
        case VESK_ERROR_BLOCK_SIZE_TOO_LARGE:
            // Only this message uses blockSize and inputSide; for the other statuses their values
            // make no difference.
            printBlockSizeTooLarge(inputSide ? "the input file's " : "", blockSize, VESK_MAX_BLOCK_SIZE);
            break;
        case VESK_ERROR_INPUT_TOO_LARGE: std::cout << MSG_INPUT_TOO_LARGE; break;
        // The program checks a tar archive before it compresses it member by
        // member: a walk that breaks later means the file changed.
        case VESK_ERROR_NOT_TAR:
        case VESK_ERROR_LENGTH: std::cout << MSG_INPUT_CHANGED; break;
        case VESK_ERROR_READ: std::cout << MSG_READ_FAILED; break;
        case VESK_ERROR_WRITE: std::cout << MSG_WRITE_FAILED; break;
        case VESK_ERROR_MEMORY: std::cout << MSG_OUT_OF_MEMORY; break;
        case VESK_ERROR_MEMORY_LIMIT: std::cout << MSG_MEMORY_LIMIT; break;
        // A status without a message of its own still gets a line, built from the library's name
        // for it.
        default: std::cout << "Error: " << vesk_status_name(status) << "\n"; break;
    }
}

}  // namespace vesk
