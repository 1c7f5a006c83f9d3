// The console's memory line for blocks above 683 MiB, where 6 x the block
// size no longer fits 32 bits: a sparse input of 700 MiB in one block. The
// console is a terminal of the test's own (so each line comes out as it is
// printed); the run is interrupted as soon as the line has come, long
// before it would sort the block.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "process_helpers.h"
#include "program_runner.h"

namespace vesk {
namespace test {
namespace {

// Reads from the terminal until a line holding `wanted` has ended, the
// program has closed its side, or the programs' time limit passes.
std::string readUntilLine(int terminal, const std::string& wanted) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(programTimeLimitSeconds());
    for (;;) {
        const size_t at = text.find(wanted);
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) return text;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return text;
        pollfd readable{terminal, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[512];
        const ssize_t got = read(terminal, chunk, sizeof chunk);
        if (got <= 0) return text;  // the program has ended
        text.append(chunk, static_cast<size_t>(got));
    }
}

TEST(MemoryLine, BlockOf700MiB) {
    TempDir dir;
    const std::string in = dir.file("sparse.bin"), out = dir.file("out.vesk");
    const int fd = open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 700ll << 20), 0);
    close(fd);

    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0) << "no pseudo-terminal";
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string side = ptsname(terminal);
    pid_t pid = startPreparedProgram({"e", "700m", in, out}, dir.file("o"), dir.file("e"), [&side, terminal] {
        const int console = open(side.c_str(), O_RDWR | O_NOCTTY);
        struct termios mode;
        if (console < 0 || tcgetattr(console, &mode) != 0) _exit(125);
        cfmakeraw(&mode);
        tcsetattr(console, TCSANOW, &mode);
        dup2(console, 1);
        close(console);
        close(terminal);
        setenv("VESK_THREADS", "1", 1);
    });
    const std::string console = readUntilLine(terminal, "Memory Usage:");
    kill(pid, SIGINT);
    ProgramResult r = finishProgram(pid, dir.file("o"), dir.file("e"));
    close(terminal);
    if (console.find("Error: not enough memory") != std::string::npos)
        GTEST_SKIP() << "the system does not lend the address space of a 700 MiB block";
    EXPECT_NE(console.find("Max Blocksize: 734003200 bytes\n"), std::string::npos) << console;
    // 6 x 734003200 / 1048576.
    EXPECT_NE(console.find("Memory Usage: Approx. 4200 MB\n"), std::string::npos) << console;
    EXPECT_EQ(r.signalNumber, SIGINT) << "the run was not interrupted: " << console;
    EXPECT_EQ(listDirectory(dir.path), std::vector<std::string>{"sparse.bin"});
}

}  // namespace
}  // namespace test
}  // namespace vesk
