// command_line.cpp - argument parsing: command letter, switch letters,
// block size and file names, by the argument count.
#include "command_line.h"

#include "block_size_argument.h"
#include "vesk.h"

namespace vesk {

// Maps one switch letter to its flag bits. Zero doubles as "not a flag letter", which
// parseCommandLine relies on to count unknown switches; p, c and s are handled there before this
// is called.
static uint32_t switchFlags(char letter) {
    switch (letter) {
        case 'a':
        case 'A': return VESK_FLAG_RANGE_CODER;
        case 'r':
        case 'R':
        case 'f':
        case 'F': return VESK_FLAG_RLE;
        case 'm':
        case 'M': return VESK_FLAGS_MAX_COMPRESSION;
        default: return 0;
    }
}

// Fills the result by position: the command letter, an optional argument starting with '-', an
// optional block size, then input and output names. Early returns leave the action at Usage.
// `next` is the index of the first argument not yet consumed, so the later length checks depend on
// the order of these steps.
CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    if (argc < 4 || std::string(argv[1]).size() != 1) return line;

    int next = 2;
    const bool hasSwitches = argv[2][0] == '-';
    if (hasSwitches) {
        for (const char* letter = argv[2] + 1; *letter != '\0'; ++letter) {
            if (*letter == 'p' || *letter == 'P') {
                line.tarAsPlain = true;
            } else if (*letter == 'c' || *letter == 'C') {
                line.checksum = true;
            } else if (*letter == 's' || *letter == 'S') {
                line.segments = true;
            } else {
                // Letters accumulate by OR, so "-ar" sets both flags; an unknown letter adds no
                // bits and is only counted.
                uint32_t bits = switchFlags(*letter);
                if (bits == 0) ++line.unknownSwitches;
                line.flags |= bits;
            }
        }
        ++next;
    }
    const char* blockSizeArgument = nullptr;
    // The count alone decides whether a block size is present. With five entries and no switches,
    // argv[2] is the size; with six and switches, argv[3] is.
    if (argc == 6 || (argc == 5 && !hasSwitches)) {
        blockSizeArgument = argv[next];
        ++next;
    }
    if (next + 1 >= argc) return line;  // no output name: usage
    line.inputName = argv[next];
    line.outputName = argv[next + 1];
    BlockSizeReading reading = BlockSizeReading::Number;
    // A failed reading leaves the default block size in place, and only the compress case below
    // turns it into a refusal.
    if (blockSizeArgument != nullptr) reading = readBlockSize(blockSizeArgument, &line.maxBlockSize);

    switch (argv[1][0]) {
        case 'd':
        case 'D': line.action = argc == 4 ? Action::Decompress : Action::TooManyParams; break;
        case 'e':
        case 'E':
            line.action = Action::Compress;
            // Leftover arguments are checked before the block-size reading, so a file name
            // standing where the size belongs is reported as one argument too many. With six
            // entries and no switches, argv[5] is the one named.
            if (next + 2 < argc) {
                line.action = Action::Refused;
                line.refusal =
                    std::string("Error: too many arguments ('") + argv[next + 2] + "' would be ignored)\n";
            } else if (reading == BlockSizeReading::NotNumber) {
                line.action = Action::Refused;
                line.refusal = std::string("Error: block size '") + blockSizeArgument +
                               "' is not a number (digits, then k, m or g if wanted)\n";
            } else if (reading == BlockSizeReading::TooLarge) {
                line.action = Action::Refused;
                line.refusal =
                    std::string("Error: block size '") + blockSizeArgument + "' does not fit in 32 bits\n";
            }
            break;
        default: line.action = Action::InvalidCommand; break;
    }
    return line;
}

}  // namespace vesk
