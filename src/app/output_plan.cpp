// output_plan.cpp - naming and refusing a conventional job's output, and
// --rm after it.
#include "output_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace vesk {

namespace {

// The size test comes first because the sizes are unsigned: with a text shorter than the suffix,
// the subtraction would wrap. A text equal to the suffix matches too.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A path without a slash is returned whole; one that ends in a slash gives an empty string.
std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name that does not exist counts as regular: opening it fails later with
// the system's reason.
bool isRegularFileOrDirectory(const std::string& name) {
    struct stat info;
    return stat(name.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
}

}  // namespace

bool planOutput(const JobSettings& settings, const std::string& name, OutputPlan* plan) {
    if (settings.operation == Operation::Test) {
        plan->none = true;
        return true;
    }
    plan->replaceExisting = settings.force;
    if (settings.toStandardOutput || (name == "-" && settings.outputName.empty())) {
        plan->standardOutput = true;
    } else if (!settings.outputName.empty()) {
        plan->name = settings.outputName;
    } else if (name != "-" && !isRegularFileOrDirectory(name)) {
        // A device or a FIFO may have no end (/dev/zero), and its directory
        // (/dev) should not get a file named after it: it is read only into
        // a named output or standard output. -f does not change that, as it
        // does not for gzip, xz and zstd.
        reportFailure(name, "not a regular file, skipped (use -c or -o to read it)");
        return false;
    } else if (settings.operation == Operation::Compress) {
        if (endsWith(name, COMPRESSED_SUFFIX) && !settings.force) {
            reportFailure(name, std::string("already has the ") + COMPRESSED_SUFFIX +
                                    " suffix, left unchanged (use -f to compress it again)");
            return false;
        }
        plan->name = name + COMPRESSED_SUFFIX;
    } else {
        if (baseName(name) == COMPRESSED_SUFFIX) {
            reportFailure(name, std::string("has no name before ") + COMPRESSED_SUFFIX +
                                    ", left unchanged (use -c or -o to name the output)");
            return false;
        }
        if (!endsWith(name, COMPRESSED_SUFFIX)) {
            reportFailure(name, std::string("does not end in ") + COMPRESSED_SUFFIX +
                                    ", left unchanged (use -c or -o to name the output)");
            return false;
        }
        plan->name = name.substr(0, name.size() - std::strlen(COMPRESSED_SUFFIX));
    }
    if (plan->standardOutput && settings.operation == Operation::Compress && !settings.force && isatty(1)) {
        reportFailure(STDOUT_NAME, "compressed data not written to a terminal (use -f to force)");
        return false;
    }
    // An existing regular file is replaced only when asked; a device, a FIFO
    // or a terminal named as the output is simply written.
    struct stat info;
    if (!plan->standardOutput && !settings.force && stat(plan->name.c_str(), &info) == 0 &&
        S_ISREG(info.st_mode)) {
        reportFailure(plan->name, "already exists (use -f to overwrite)");
        return false;
    }
    return true;
}

bool removeInput(const JobSettings& settings, const std::string& name, bool outputInPlace) {
    if (!settings.removeInput || name == "-") return true;
    struct stat info;
    if (stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        // A device or a FIFO read through -o: the node stays.
        if (settings.verbosity >= 1) reportNote(name, "not removed (--rm removes regular files only)");
        return true;
    }
    if (!outputInPlace) {
        if (settings.verbosity >= 1)
            reportNote(name, "not removed (--rm removes an input only once its output is a regular file)");
        return true;
    }
    if (unlink(name.c_str()) == 0) return true;
    reportFailure(name, std::string("can not be removed: ") + std::strerror(errno));
    return false;
}

}  // namespace vesk
