// held_runs.h - a run of the vesk program held in the middle, for the tests
// that act on a run while it writes (signals, a changed input or output
// name, a second run): its console goes into a pipe the test has filled, so
// the run blocks at its first console write until the test lets it go on.
// And waiting for the run's temporary output, which fails with a message
// when the run ends first or the time limit passes.
//
// A run blocks once it has printed a stdio buffer's worth of console text
// (4 KiB): its input must make many progress lines (hundreds of blocks), or
// it prints them all at its end, after its output has been renamed. A run of
// the conventional interface with -v holds its standard error instead: it
// blocks at its first progress line, drawn once its temporary output exists.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "process_helpers.h"
#include "program_runner.h"

namespace vesk {
namespace test {

// Fills a pipe through its write end until a write would block; false when
// the pipe cannot be filled.
inline bool fillPipe(int writeEnd, size_t* filled) {
    const int flags = fcntl(writeEnd, F_GETFL);
    if (flags < 0 || fcntl(writeEnd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    char chunk[4096];
    std::memset(chunk, '#', sizeof chunk);
    *filled = 0;
    bool full = false;
    for (size_t piece = sizeof chunk; piece != 0;) {
        ssize_t n = write(writeEnd, chunk, piece);
        if (n > 0) {
            *filled += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            if (piece == 1) full = true;
            piece /= 2;  // a smaller piece may still fit
        } else {
            break;
        }
    }
    return fcntl(writeEnd, F_SETFL, flags) == 0 && full;
}

// A run started with its standard output on a full pipe.
class HeldRun {
public:
    // Starts `vesk args`; `prepare` (when given) runs in the child before
    // exec, after the console is in place (signal dispositions, environment).
    // `heldDescriptor`: the console descriptor on the full pipe, 1 or 2.
    explicit HeldRun(const std::vector<std::string>& args, const std::function<void()>& prepare = nullptr,
                     int heldDescriptor = 1)
        : heldDescriptor(heldDescriptor) {
        static int serial = 0;
        const std::string base =
            "/tmp/vesk-held-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        outPath = base + ".out";
        errPath = base + ".err";
        int ends[2];
        if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
        if (!fillPipe(ends[1], &filled)) throw std::runtime_error("the console pipe cannot be filled");
        console = ends[0];
        pid = startPreparedProgram(args, outPath, errPath, [&ends, &prepare, heldDescriptor] {
            dup2(ends[1], heldDescriptor);
            close(ends[0]);
            close(ends[1]);
            if (prepare) prepare();
        });
        close(ends[1]);
    }
    ~HeldRun() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            try {
                finish();
            } catch (...) {
            }
        }
        if (console >= 0) close(console);
    }
    HeldRun(const HeldRun&) = delete;
    HeldRun& operator=(const HeldRun&) = delete;

    // Lets the run go on (the console is read from here on) and waits for
    // its end; the result's output (or errors, when standard error was
    // held) is the text of the held descriptor.
    ProgramResult finish() {
        std::string text;
        {
            PipeDrain drain(console);
            console = -1;
            const pid_t ended = pid;
            pid = -1;
            try {
                result = finishProgram(ended, outPath, errPath);
            } catch (...) {
                drain.join();
                throw;
            }
            text = drain.join();
        }
        (heldDescriptor == 2 ? result.errors : result.output) =
            text.size() >= filled ? text.substr(filled) : std::string();
        return result;
    }

    // True while the run has not ended (it is not reaped here).
    bool running() const {
        siginfo_t info;
        info.si_pid = 0;
        return pid > 0 && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    pid_t pid = -1;

private:
    int heldDescriptor;
    std::string outPath, errPath;
    int console = -1;
    size_t filled = 0;
    ProgramResult result;
};

// The name (in its directory) of the temporary file a run writing
// `finalName` keeps beside it, or "" while there is none.
inline std::string temporaryNameOf(const std::string& finalName) {
    const size_t slash = finalName.rfind('/');
    const std::string directory = finalName.substr(0, slash);
    const std::string prefix = finalName.substr(slash + 1) + ".vesk-";
    for (const std::string& name : listDirectory(directory))
        if (name.compare(0, prefix.size(), prefix) == 0) return name;
    return std::string();
}

// Waits until `ready` holds, looking again every millisecond, while the run
// goes on; fails, naming `what`, when the run ends first or the programs'
// time limit passes.
inline ::testing::AssertionResult waitWhileRunning(const HeldRun& run, const std::string& what,
                                                   const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(programTimeLimitSeconds());
    for (;;) {
        if (ready()) return ::testing::AssertionSuccess();
        if (!run.running()) return ::testing::AssertionFailure() << "the run ended before " << what;
        if (std::chrono::steady_clock::now() > deadline)
            return ::testing::AssertionFailure()
                   << "waited " << programTimeLimitSeconds() << " s for " << what << " in vain";
        usleep(1000);
    }
}

// Waits until the run has created its temporary output beside `finalName`
// (the final name appears only when the run succeeds).
inline ::testing::AssertionResult waitForTemporaryOf(const HeldRun& run, const std::string& finalName) {
    return waitWhileRunning(run, "its temporary output beside " + finalName + " appeared",
                            [&finalName] { return !temporaryNameOf(finalName).empty(); });
}

}  // namespace test
}  // namespace vesk
