// End-to-end runs of `vesk e` / `vesk d` where they refuse what they used to
// misread (arguments that would be ignored, block sizes that are not numbers
// or do not fit in 32 bits), say why an input cannot be opened, show their
// progress lines on a terminal as they go, and send the console text out
// before the output takes its name.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process_helpers.h"
#include "program_runner.h"
#include "pseudo_terminal.h"

namespace vesk {
namespace test {
namespace {

TEST(LetterCommands, ArgumentsThatWouldBeIgnoredAreRefused) {
    // `vesk e *.txt book.vesk` with three matches: 01.txt was read as block
    // size 1 and 02.txt compressed over 03.txt.
    TempDir dir;
    for (const char* name : {"01.txt", "02.txt", "03.txt"})
        writeFile(dir.file(name), std::string("text of ") + name);
    const std::vector<std::string> before = listDirectory(dir.path);
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"e", dir.file("01.txt"), dir.file("02.txt"), dir.file("03.txt"), dir.file("book.vesk")},
         "Error: too many arguments ('" + dir.file("book.vesk") + "' would be ignored)\n"},
        {{"e", "-m", dir.file("01.txt"), dir.file("02.txt"), dir.file("03.txt"), dir.file("book.vesk")},
         "Error: too many arguments ('" + dir.file("03.txt") + "' would be ignored)\n"},
        {{"e", dir.file("01.txt"), dir.file("02.txt"), dir.file("03.txt")},
         "Error: block size '" + dir.file("01.txt") +
             "' is not a number (digits, then k, m or g if wanted)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size());
        ProgramResult r = runVesk(c.args);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.output, c.line);
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(listDirectory(dir.path), before);
        EXPECT_EQ(readFile(dir.file("03.txt")), "text of 03.txt");
    }
}

TEST(LetterCommands, BlockSizesThatAreNotNumbersOrDoNotFitAreRefused) {
    TempDir dir;
    const std::string in = dir.file("in.txt"), out = dir.file("out.vesk");
    writeFile(in, textLike(5000, 1));
    writeFile(out, "precious");
    const struct {
        const char* blockSize;
        const char* line;
    } cases[] = {
        {"4097m", "Error: block size '4097m' does not fit in 32 bits\n"},            // ran as 1 MiB
        {"4294967297", "Error: block size '4294967297' does not fit in 32 bits\n"},  // ran as 1 byte
        {"4g", "Error: block size '4g' does not fit in 32 bits\n"},
        {"1.5m", "Error: block size '1.5m' is not a number (digits, then k, m or g if wanted)\n"},
        {"+7", "Error: block size '+7' is not a number (digits, then k, m or g if wanted)\n"},
        {"12x", "Error: block size '12x' is not a number (digits, then k, m or g if wanted)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blockSize);
        for (const char* switches : {"", "-m"}) {
            ProgramResult r = runVesk(compressArgs(switches, c.blockSize, in, out));
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_EQ(r.output, c.line);
            EXPECT_EQ(readFile(out), "precious");
        }
    }
    // The largest number that fits is a number; the sorter refuses it.
    ProgramResult r = runVesk({"e", "4294967295", in, out});
    EXPECT_EQ(r.exitStatus, 0) << r.output;  // the input is smaller than a block
}

TEST(LetterCommands, AnInputThatCannotBeOpenedOrReadSaysWhy) {
    TempDir dir;
    const std::string loop = dir.file("loop"), out = dir.file("out");
    ASSERT_EQ(symlink("loop", loop.c_str()), 0);
    for (const char* command : {"e", "d"}) {
        SCOPED_TRACE(command);
        ProgramResult r = runVesk({command, loop, out});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.output, "Error: can not open input file: Too many levels of symbolic links\n");
        r = runVesk({command, dir.file("missing"), out});  // a missing file: the line it always had
        EXPECT_EQ(r.output, "Error: can not locate input file\n");
        EXPECT_FALSE(fileExists(out));
    }
    // One that opens but whose reads fail: the system's reason too.
    if (fileExists("/proc/self/mem")) {
        for (const char* command : {"e", "d"}) {
            ProgramResult r = runVesk({command, "/proc/self/mem", out});
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_EQ(r.output, "Error: can not read input file: Input/output error\n");
            EXPECT_FALSE(fileExists(out));
        }
    }
    if (geteuid() == 0) return;  // root reads a mode-000 file
    const std::string locked = dir.file("locked");
    writeFile(locked, "secret");
    chmod(locked.c_str(), 0);
    for (const char* command : {"e", "d"}) {
        ProgramResult r = runVesk({command, locked, out});
        EXPECT_EQ(r.output, "Error: can not open input file: Permission denied\n");
        EXPECT_FALSE(fileExists(out));
    }
}

TEST(LetterCommands, ProgressLinesShowOnATerminalWhileTheRunGoesOn) {
    // The compressed input comes through a pipe and its last byte is held
    // back until the first progress line has shown on the terminal: a line
    // kept in a buffer until the end would never show, and the run would
    // wait.
    PseudoTerminal terminal;
    if (!terminal.usable()) GTEST_SKIP() << "no pseudo-terminal";
    TempDir dir;
    const std::string in = dir.file("in.bin"), packed = dir.file("in.vesk");
    writeFile(in, randomBytes(3 << 20, 2));
    // Three blocks of 1 MiB: all but the last byte let the first block be
    // decoded, and its few lines stay far below a stdio buffer.
    ASSERT_EQ(runVesk({"e", "1m", in, packed}).exitStatus, 0);
    const std::string bytes = readFile(packed);
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    ASSERT_GE(terminal.holdSlave(), 0);
    ScopedEnvironment oneThread("VESK_THREADS", "1");
    pid_t pid = startPreparedProgram({"d", "/dev/stdin", dir.file("back")}, dir.file("o"), dir.file("e"),
                                     [&feed, &terminal] {
                                         dup2(feed[0], 0);
                                         close(feed[0]);
                                         close(feed[1]);
                                         terminal.attachInChild(1);
                                     });
    close(feed[0]);
    // A second descriptor of the pipe keeps it open after the feeder has
    // closed its own, until the last byte is written below.
    const int lastByte = dup(feed[1]);
    {
        PipeFeeder feeder(feed[1], bytes.substr(0, bytes.size() - 1));
        EXPECT_TRUE(terminal.readUntil("Decoding block 1 of 3", programTimeLimitSeconds()))
            << terminal.seen();
    }
    terminal.startReading();  // the rest, to the end
    ASSERT_EQ(write(lastByte, bytes.data() + bytes.size() - 1, 1), 1);
    close(lastByte);
    ProgramResult r = finishProgram(pid, dir.file("o"), dir.file("e"));
    const std::string shown = terminal.join();
    EXPECT_EQ(r.exitStatus, 0) << shown;
    EXPECT_NE(shown.find("Elapsed time : "), std::string::npos) << shown;
    EXPECT_TRUE(readFile(dir.file("back")) == readFile(in));
}

TEST(LetterCommands, AClosedConsoleEndsTheRunBeforeTheOutputIsInPlace) {
    // `vesk e in out | head` where head has gone: the console text meets the
    // closed pipe before the output replaces its name, so the run ends by
    // SIGPIPE and the old output stays. An empty input prints no progress
    // line, so only the summary lines meet the pipe.
    TempDir dir;
    const std::string empty = dir.file("empty"), text = dir.file("text"), out = dir.file("out");
    writeFile(empty, "");
    writeFile(text, textLike(100000, 3));
    ASSERT_EQ(runVesk({"e", text, dir.file("text.vesk")}).exitStatus, 0);
    ASSERT_EQ(runVesk({"e", empty, dir.file("empty.vesk")}).exitStatus, 0);
    const struct {
        std::vector<std::string> args;
    } cases[] = {
        {{"e", empty, out}},
        {{"e", "-m", text, out}},
        {{"d", dir.file("empty.vesk"), out}},
        {{"d", dir.file("text.vesk"), out}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 2]);
        writeFile(out, "precious");
        int console[2];
        ASSERT_EQ(pipe(console), 0);
        close(console[0]);  // nobody reads
        ProgramResult r = runPreparedProgram(c.args, [&console] {
            dup2(console[1], 1);
            close(console[1]);
        });
        close(console[1]);
        EXPECT_EQ(r.signalNumber, SIGPIPE);
        EXPECT_EQ(readFile(out), "precious");
    }
    EXPECT_EQ(listDirectory(dir.path),
              (std::vector<std::string>{"empty", "empty.vesk", "out", "text", "text.vesk"}));
}

}  // namespace
}  // namespace test
}  // namespace vesk
