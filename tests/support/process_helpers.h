// process_helpers.h - more ways to start the vesk program for the end-to-end
// tests of files, descriptors and signals: a child prepared by a function
// (descriptors closed or replaced, limits, signal dispositions), and threads
// that feed or drain a pipe. (Waiting for a run's temporary output is in
// held_runs.h.)
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"

namespace vesk {
namespace test {

// Starts the program as startProgram does (standard output and error to the
// two files, the interrupt signals at their defaults), then runs `prepare` in
// the child just before exec: it may close or replace descriptors, set
// limits, the umask or signal dispositions.
inline pid_t startPreparedProgram(const std::vector<std::string>& args, const std::string& outPath,
                                  const std::string& errPath, const std::function<void()>& prepare) {
    return startProgram(args, outPath, errPath, [&prepare] {
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT must not leave a core file
        prepare();
    });
}

inline ProgramResult runPreparedProgram(const std::vector<std::string>& args,
                                        const std::function<void()>& prepare) {
    static int serial = 0;
    std::string base = "/tmp/vesk-prepared-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    pid_t pid = startPreparedProgram(args, base + ".out", base + ".err", prepare);
    return finishProgram(pid, base + ".out", base + ".err");
}

// Writes the bytes to a descriptor on a thread of its own, then closes it.
// A reader that stops early (a run that fails on damaged input) ends the
// feed: the thread blocks SIGPIPE, so its write fails with EPIPE instead of
// killing the test, and takes the pending signal before it ends.
class PipeFeeder {
public:
    PipeFeeder(int descriptor, std::string bytes)
        : worker([descriptor, bytes]() {
              sigset_t pipeSignal;
              sigemptyset(&pipeSignal);
              sigaddset(&pipeSignal, SIGPIPE);
              pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
              for (size_t at = 0; at < bytes.size();) {
                  ssize_t n = write(descriptor, bytes.data() + at, bytes.size() - at);
                  if (n <= 0) break;
                  at += static_cast<size_t>(n);
              }
              close(descriptor);
              const struct timespec noWait = {0, 0};
              while (sigtimedwait(&pipeSignal, nullptr, &noWait) == SIGPIPE) {
              }
          }) {}
    ~PipeFeeder() { worker.join(); }
    PipeFeeder(const PipeFeeder&) = delete;
    PipeFeeder& operator=(const PipeFeeder&) = delete;

private:
    std::thread worker;
};

// Reads a descriptor to its end on a thread of its own, then closes it.
class PipeDrain {
public:
    explicit PipeDrain(int descriptor)
        : worker([this, descriptor]() {
              bytes = readAll(descriptor);
              close(descriptor);
          }) {}
    ~PipeDrain() { join(); }
    // Waits for the end of the data and returns it.
    const std::string& join() {
        if (worker.joinable()) worker.join();
        return bytes;
    }
    PipeDrain(const PipeDrain&) = delete;
    PipeDrain& operator=(const PipeDrain&) = delete;

private:
    std::string bytes;
    std::thread worker;
};

}  // namespace test
}  // namespace vesk
