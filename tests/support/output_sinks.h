// output_sinks.h - outputs that fail or watch for the end-to-end tests: a full
// device of the test's own, a size limit on the files a run writes, and a
// FIFO whose reader counts every byte a run writes, even one that fails.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"

namespace vesk {
namespace test {

// Makes a character device at path with the numbers of /dev/full (1, 7), on
// which every write fails with ENOSPC. The tests write to such a node of
// their own, so that a broken guard can at worst remove that node. Returns
// an empty string when the node works, else why it cannot be used.
inline std::string makeFullDevice(const std::string& path) {
    if (mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0)
        return std::string("mknod of a full device failed: ") + std::strerror(errno);
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return std::string("a device node of its own cannot be opened: ") + std::strerror(errno);
    ssize_t wrote = write(fd, "x", 1);
    int error = errno;
    close(fd);
    if (wrote != -1 || error != ENOSPC) return "the device node does not refuse writes as a full disk";
    return std::string();
}

inline bool isCharacterDevice(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// For startProgram / runVesk: in the child, files may grow to `bytes` at
// most; a write past the limit fails with EFBIG (SIGXFSZ is ignored, so the
// program sees the failure rather than being ended by the signal). The limit
// also holds for the file that captures the console, which stays small.
inline std::function<void()> fileSizeLimit(uint64_t bytes) {
    return [bytes] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    };
}

// Runs the program with its output named by `fifo`, a FIFO this function
// makes, and counts every byte the run writes into it (the program never
// removes a FIFO, so nothing written is lost to a failed run's clean-up).
inline ProgramResult runVeskIntoFifo(const std::vector<std::string>& args, const std::string& fifo,
                                     uint64_t* bytesWritten) {
    *bytesWritten = 0;
    if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + fifo + " failed");
    // Held open for reading and writing, the FIFO never blocks the program's
    // open and never reads as ended before the run is over.
    int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("can not open the FIFO " + fifo);
    std::atomic<bool> ended{false};
    uint64_t count = 0;
    auto drain = [fd, &count] {
        char chunk[65536];
        for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) count += static_cast<uint64_t>(got);
    };
    static int serial = 0;
    const std::string base =
        "/tmp/vesk-fifo-run-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    pid_t pid = startProgram(args, base + ".out", base + ".err");
    std::thread reader([&] {
        while (!ended) {
            pollfd readable{fd, POLLIN, 0};
            poll(&readable, 1, 5);
            drain();
        }
        drain();
    });
    ProgramResult result;
    try {
        result = finishProgram(pid, base + ".out", base + ".err");
    } catch (...) {
        ended = true;
        reader.join();
        close(fd);
        throw;
    }
    ended = true;
    reader.join();
    close(fd);
    *bytesWritten = count;
    return result;
}

// True when the console shows exactly one error line, the given one, as the
// last thing the run printed.
inline bool endsWithTheOneErrorLine(const std::string& console, const std::string& line) {
    size_t first = console.find("Error");
    return first != std::string::npos && console.find("Error", first + 1) == std::string::npos &&
           console.size() >= line.size() &&
           console.compare(console.size() - line.size(), line.size(), line) == 0;
}

}  // namespace test
}  // namespace vesk
