// main.cpp - the program's entry: choose the interface; for `vesk e` / `vesk d`
// parse the command line, run one driver, turn its outcome into the exit
// status (0 success, 1 failure).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <new>

#include "command_line.h"
#include "console.h"
#include "conventional_cli.h"
#include "conventional_run.h"
#include "drivers.h"
#include "messages.h"
#include "output_file.h"
#include "memory_setting.h"
#include "thread_setting.h"
#include "usage.h"
#include "vesk.h"

using namespace vesk;

static bool runCommand(const CommandLine& line) {
    switch (line.action) {
        case Action::Usage:
            printUsage(std::cout);
            printOtherInterface(std::cout);
            return false;
        case Action::TooManyParams: std::cout << "Too many paramaters\n"; return false;
        case Action::InvalidCommand: std::cout << "Invalid command\n"; return false;
        case Action::Refused: std::cout << line.refusal; return false;
        case Action::Decompress:
        case Action::Compress: break;
    }
    unsigned threads = 0;
    if (!threadSetting(&threads)) {
        std::cout << MSG_BAD_THREADS;
        return false;
    }
    uint64_t memoryLimit = 0;
    if (!memoryLimitSetting(&memoryLimit)) {
        std::cout << MSG_BAD_MEMLIMIT;
        return false;
    }
    switch (line.action) {
        case Action::Decompress: return decompressFile(line.inputName, line.outputName);
        case Action::Compress: {
            if (line.maxBlockSize == 0) {
                std::cout << MSG_ZERO_BLOCK_SIZE;
                return false;
            }
            const uint32_t options =
                line.flags | (line.checksum ? VESK_CHECKSUM : 0u) | (line.segments ? VESK_SEGMENTS : 0u);
            if (!line.tarAsPlain && isTarArchive(line.inputName))
                return compressTarFile(line.inputName, line.outputName, line.maxBlockSize, options);
            return compressFile(line.inputName, line.outputName, line.maxBlockSize, options);
        }
        default: return false;
    }
}

// A closed standard descriptor would be taken by the next file opened (the
// output, say), and console text written "to standard output" would land in
// it: open each closed one on /dev/null first.
static void openClosedStandardDescriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one: those below it are open.
        int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened != descriptor && opened >= 0) close(opened);
    }
}

// True when the output name leads to the file standard output writes to (a
// pipe through /dev/stdout, a redirected file), other than the null device,
// where console text would be harmless.
static bool outputIsStandardOutput(const std::string& outputName) {
    struct stat console, output, null;
    if (outputName.empty() || fstat(1, &console) != 0 || stat(outputName.c_str(), &output) != 0) return false;
    if (console.st_dev != output.st_dev || console.st_ino != output.st_ino) return false;
    return !(S_ISCHR(output.st_mode) && stat("/dev/null", &null) == 0 && null.st_rdev == output.st_rdev);
}

int main(int argc, char** argv) {
    openClosedStandardDescriptors();
    installInterruptHandlers();
    // `vesk [OPTION]... [FILE]...` as gzip, xz and zstd are used; one letter
    // first (or nothing, on a terminal) is the interface below.
    if (usesConventionalInterface(argc, argv, isatty(0))) return runConventional(argc, argv);
    CommandLine line = parseCommandLine(argc, argv);
    // The data owns standard output: every console line goes to standard error.
    std::streambuf* console = std::cout.rdbuf();
    const bool consoleOnStandardError = outputIsStandardOutput(line.outputName);
    if (consoleOnStandardError) std::cout.rdbuf(std::cerr.rdbuf());
    consoleDescriptor() = consoleOnStandardError ? 2 : 1;
    consoleIsTerminal() = isatty(consoleDescriptor()) != 0;
    for (unsigned i = 0; i < line.unknownSwitches; ++i) printUsage(std::cout);
    bool ok = false;
    try {
        ok = runCommand(line);
    } catch (const std::bad_alloc&) {
        std::cout << MSG_OUT_OF_MEMORY;
        ok = false;
    }
    std::cout.flush();
    std::cout.rdbuf(console);
    return ok ? 0 : 1;
}
