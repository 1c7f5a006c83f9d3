// main.cpp - the program's entry: parse the command line, run one driver,
// turn its outcome into the exit status (0 success, 1 failure).
#include <iostream>
#include <new>

#include "app/command_line.h"
#include "app/drivers.h"
#include "app/messages.h"
#include "app/output_file.h"
#include "app/thread_setting.h"
#include "app/usage.h"

using namespace vesk;

static bool runCommand(const CommandLine& line) {
    switch (line.action) {
        case Action::Usage:
            printUsage(std::cout);
            return false;
        case Action::TooManyParams:
            std::cout << "Too many paramaters\n";
            return false;
        case Action::InvalidCommand:
            std::cout << "Invalid command\n";
            return false;
        case Action::Decompress:
        case Action::Compress:
            break;
    }
    unsigned threads = 0;
    if (!threadSetting(&threads)) {
        std::cout << MSG_BAD_THREADS;
        return false;
    }
    switch (line.action) {
        case Action::Decompress:
            return decompressFile(line.inputName, line.outputName);
        case Action::Compress:
            if (line.maxBlockSize == 0) {
                std::cout << MSG_ZERO_BLOCK_SIZE;
                return false;
            }
            if (isTarArchive(line.inputName))
                return compressTarFile(line.inputName, line.outputName, line.maxBlockSize,
                                       line.flags);
            return compressFile(line.inputName, line.outputName, line.maxBlockSize, line.flags);
        default:
            return false;
    }
}

int main(int argc, char** argv) {
    installInterruptHandlers();
    CommandLine line = parseCommandLine(argc, argv);
    for (unsigned i = 0; i < line.unknownSwitches; ++i) printUsage(std::cout);
    bool ok = false;
    try {
        ok = runCommand(line);
    } catch (const std::bad_alloc&) {
        std::cout << MSG_OUT_OF_MEMORY;
        ok = false;
    }
    std::cout.flush();
    return ok ? 0 : 1;
}
