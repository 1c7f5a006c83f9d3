// conventional_run.cpp - options to job settings, help, version, listing,
// and the loop over the files of a conventional run.
#include "conventional_run.h"

#include <unistd.h>

#include <iostream>

#include "compressed_listing.h"
#include "compression_levels.h"
#include "conventional_cli.h"
#include "conventional_job.h"
#include "job_report.h"
#include "memory_setting.h"
#include "thread_setting.h"
#include "usage.h"
#include "vesk.h"

namespace vesk {

// Settles the command line and the environment into one JobSettings, then runs every file with it.
// Help and version return before the environment is read, and a listing returns before the
// compression level is looked up. A bad setting ends the run before any file is touched.
int runConventional(int argc, const char* const* argv) {
    const ConventionalCommand command = parseConventional(argc, argv);
    if (!command.error.empty()) {
        std::cerr << "vesk: " << command.error << std::endl;
        return 1;
    }
    const ConventionalOptions& options = command.options;
    switch (options.operation) {
        case Operation::Help:
            printConventionalHelp(std::cout);
            std::cout << std::flush;
            // The flush comes first so that a failed write, such as to a full disk, shows in the
            // stream state and so in the exit status.
            return std::cout ? 0 : 1;
        case Operation::Version:
            std::cout << "vesk " << vesk_version() << std::endl;
            return std::cout ? 0 : 1;
        default: break;
    }
    std::vector<std::string> files = options.files;
    if (files.empty()) files.push_back("-");

    JobSettings settings;
    settings.operation = options.operation;
    settings.toStandardOutput = options.toStandardOutput;
    settings.outputName = options.outputName;
    settings.removeInput = options.removeInputs;
    settings.force = options.force;
    settings.verbosity = options.verbosity;
    // zstd's habit: the meter on a terminal, or when asked for with -v.
    settings.showProgress = options.verbosity >= 2 || (options.verbosity == 1 && isatty(2));
    settings.tarAware = options.tarAware;
    // The environment is consulted only without -T, so an unusable VESK_THREADS does not stop a
    // run that gives its own count.
    if (options.threadsGiven) {
        settings.threads = options.threads;
    } else if (!threadSetting(&settings.threads)) {
        std::cerr << "vesk: VESK_THREADS must be a positive integer" << std::endl;
        return 1;
    }
    if (options.memoryLimitGiven) {
        settings.memoryLimit = options.memoryLimit;  // --memlimit over VESK_MEMLIMIT, 0 for none
    } else if (!memoryLimitSetting(&settings.memoryLimit)) {
        std::cerr << "vesk: VESK_MEMLIMIT must be a byte count, optionally ending in k, m or g" << std::endl;
        return 1;
    }
    if (options.operation == Operation::List)
        return listCompressedFiles(files, settings.threads, settings.memoryLimit) ? 0 : 1;
    const CompressionLevel level = compressionLevel(options.level);
    settings.flags =
        level.flags | (options.checksum ? VESK_CHECKSUM : 0u) | (options.segments ? VESK_SEGMENTS : 0u);
    // --block-size replaces only the size; the flags still come from the level.
    settings.maxBlockSize = options.blockSizeGiven ? options.maxBlockSize : level.maxBlockSize;

    bool allDone = true;
    // The job stands left of &&, so it runs even after an earlier failure. If the second of three
    // files fails, the third is still done and the status is 1.
    for (const std::string& name : files) allDone = runConventionalJob(settings, name) && allDone;
    return allDone ? 0 : 1;
}

}  // namespace vesk
