// threaded_runs.h - runs the vesk program with VESK_THREADS (or any other
// variable) set in its environment, masks the elapsed time of its console
// text, and builds GNU tar archives of assorted members, for the tests that
// compare runs at several thread counts.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "program_runner.h"

namespace vesk {
namespace test {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Like startProgram, with the given variables set in the program's
// environment (and VESK_THREADS removed unless one of them sets it).
inline pid_t startProgramWithEnvironment(const std::vector<std::string>& args, const Environment& environment,
                                         const std::string& outPath, const std::string& errPath) {
    return startProgram(args, outPath, errPath, [&environment] {
        unsetenv("VESK_THREADS");
        for (const auto& variable : environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);
    });
}

inline ProgramResult runVeskWithEnvironment(const std::vector<std::string>& args,
                                            const Environment& environment) {
    static int serial = 0;
    std::string base = "/tmp/vesk-env-run-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    pid_t pid = startProgramWithEnvironment(args, environment, base + ".out", base + ".err");
    return finishProgram(pid, base + ".out", base + ".err");
}

inline ProgramResult runVeskWithThreads(const std::string& threads, const std::vector<std::string>& args) {
    return runVeskWithEnvironment(args, {{"VESK_THREADS", threads}});
}

// The elapsed time varies from run to run; everything else of the console
// text is the same at every thread count.
inline std::string maskElapsedTime(const std::string& console) {
    return std::regex_replace(console, std::regex("Elapsed time : [0-9.e+-]+"), "Elapsed time : T");
}

// From the first "Error: " to the end: the line a failed run ends with.
inline std::string errorLine(const std::string& console) {
    size_t at = console.find("Error: ");
    return at == std::string::npos ? std::string() : console.substr(at);
}

// Files of assorted sizes, a few of them larger than the small block sizes
// of the tests (text, random bytes, runs, empty), in a subfolder too, one
// under a name longer than a tar header holds. About 1.2 MB, or 300 KB when
// not `large`.
inline void writeAssortedFiles(const std::string& folder, bool large = true) {
    const size_t scale = large ? 4 : 1;
    mkdir(folder.c_str(), 0700);
    mkdir((folder + "/sub").c_str(), 0700);
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"empty", ""},
        {"one", "x"},
        {"record-less-one.txt", textLike(511, 31)},
        {"record.txt", textLike(512, 32)},
        {"record-and-one.bin", randomBytes(513, 33)},
        {"thousand.txt", textLike(1000, 34)},
        {"page.bin", randomBytes(4097, 35, 16)},
        {"sub/sixty-four-k.txt", textLike(65537, 36)},
        {"sub/runs.bin", std::string(22500 * scale, 'a') + std::string(30000, '\0') + textLike(20000, 37)},
        {"sub/random.bin", randomBytes(37500 * scale, 38)},
        {"large.txt", textLike(105000 * scale, 39)},
        {"mixed.bin",
         textLike(50000 * scale, 40) + randomBytes(25000 * scale, 41, 4) + textLike(25000 * scale, 42)},
        {"sub/a-name-longer-than-the-hundred-bytes-a-tar-header-holds-so-that-the-archive-has-a-long-name-"
         "record.txt",
         textLike(7000, 43)},
    };
    for (const auto& f : files) writeFile(folder + "/" + f.name, f.bytes);
}

// A GNU tar archive (made by the tar program, members in name order) of
// writeAssortedFiles under `scratch`; empty when tar fails.
inline std::string makeTarArchive(const std::string& scratch, bool large = true) {
    const std::string folder = scratch + "/members", archive = scratch + "/made.tar";
    writeAssortedFiles(folder, large);
    const std::string command =
        "tar --format=gnu --sort=name --owner=0 --group=0 "
        "--mtime=@1000000000 -cf '" +
        archive + "' -C '" + folder + "' . 2>/dev/null";
    if (std::system(command.c_str()) != 0) return std::string();
    std::string bytes = readFile(archive);
    unlink(archive.c_str());
    if (std::system(("rm -rf '" + folder + "'").c_str()) != 0) return std::string();
    return bytes;
}

}  // namespace test
}  // namespace vesk
