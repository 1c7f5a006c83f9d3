// command_line.cpp - argument parsing: command letter, switch letters,
// block size and file names, by the argument count.
#include "command_line.h"

#include <cctype>

#include "vesk.h"

namespace vesk {

uint32_t parseBlockSize(const std::string& text) {
    uint32_t multiplier = 1;
    size_t end = text.size();
    if (end != 0) {
        switch (text[end - 1]) {
            case 'k': case 'K': multiplier = 1u << 10; --end; break;
            case 'm': case 'M': multiplier = 1u << 20; --end; break;
            case 'g': case 'G': multiplier = 1u << 30; --end; break;
            default: break;
        }
    }
    size_t i = 0;
    while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint32_t number = 0;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i)
        number = number * 10 + static_cast<uint32_t>(text[i] - '0');
    if (negative) number = 0u - number;
    return number * multiplier;
}

static uint32_t switchFlags(char letter) {
    switch (letter) {
        case 'a': case 'A': return VESK_FLAG_RANGE_CODER;
        case 'r': case 'R':
        case 'f': case 'F': return VESK_FLAG_RLE;
        case 'm': case 'M': return VESK_FLAGS_MAX_COMPRESSION;
        default: return 0;
    }
}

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
                uint32_t bits = switchFlags(*letter);
                if (bits == 0) ++line.unknownSwitches;
                line.flags |= bits;
            }
        }
        ++next;
    }
    if (argc == 6 || (argc == 5 && !hasSwitches)) {
        line.maxBlockSize = parseBlockSize(argv[next]);
        line.blockSizeGiven = true;
        ++next;
    }
    if (next + 1 >= argc) return line;  // no output name: usage
    line.inputName = argv[next];
    line.outputName = argv[next + 1];

    switch (argv[1][0]) {
        case 'd': case 'D':
            line.action = argc == 4 ? Action::Decompress : Action::TooManyParams;
            break;
        case 'e': case 'E':
            line.action = Action::Compress;
            break;
        default:
            line.action = Action::InvalidCommand;
            break;
    }
    return line;
}

}  // namespace vesk
