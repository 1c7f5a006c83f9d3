// What the program shows on its console: file names with control
// characters quoted so that every message stays one line, the progress line
// redrawn in place over a longer one, no progress amid data written to the
// same terminal, and -d -f reading compressed data from a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>

#include "process_helpers.h"
#include "program_runner.h"
#include "progress_meter.h"
#include "pseudo_terminal.h"
#include "quoted_name.h"

namespace vesk {
namespace test {
namespace {

TEST(QuotedName, ControlCharactersAreQuotedAsAShellReadsThem) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"data.txt", "data.txt"},
        {"with space and 'quote'", "with space and 'quote'"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"a\nb", "'a'$'\\n''b'"},
        {"\nstart", "$'\\n''start'"},
        {"end\n", "'end'$'\\n'"},
        {"tab\tand\rreturn", "'tab'$'\\t''and'$'\\r''return'"},
        {"it's\x01\x1b[31m", "'it'\\''s'$'\\001\\033''[31m'"},
        {"del\x7f", "'del'$'\\177'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quotedName(c.name), c.shown);
        EXPECT_EQ(quotedName(quotedName(c.name)), c.shown) << "quoting twice changes nothing";
    }
}

TEST(QuotedName, EveryLineOfTheConventionalInterfaceQuotesTheName) {
    TempDir dir;
    const std::string name = dir.file("two\nlines");
    const auto shown = [](const std::string& path) { return quotedName(path); };
    ASSERT_EQ(shown(name), "'" + dir.path + "/two'$'\\n''lines'");
    writeFile(name, textLike(5000, 81));
    writeFile(name + ".vesk", "precious");
    writeFile(name + ".gz", "x");
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{name}, "vesk: " + shown(name + ".vesk") + ": already exists (use -f to overwrite)\n"},
        {{"-d", name + ".gz"},
         "vesk: " + shown(name + ".gz") +
             ": does not end in .vesk, left unchanged (use -c or -o to name the output)\n"},
        {{"-dc", name + ".vesk"},
         "vesk: " + shown(name + ".vesk") + ": damaged or truncated compressed data\n"},
        {{name + "x"}, "vesk: " + shown(name + "x") + ": No such file or directory\n"},
        {{"--rm", "-c", name},
         "vesk: " + shown(name) +
             ": not removed (--rm removes an input only once its output is a regular file)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ProgramResult r = runVesk(c.args);
        EXPECT_EQ(r.errors, c.error);
        EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1);
    }
    // The summary and the progress line (-v) too.
    unlink((name + ".vesk").c_str());
    ProgramResult verbose = runVesk({"-v", name});
    EXPECT_EQ(verbose.exitStatus, 0) << verbose.errors;
    EXPECT_NE(verbose.errors.find("\r" + shown(name) + ": 100%"), std::string::npos) << verbose.errors;
    EXPECT_NE(verbose.errors.find("-> " + shown(name + ".vesk") + "\n"), std::string::npos) << verbose.errors;
    EXPECT_EQ(std::count(verbose.errors.begin(), verbose.errors.end(), '\n'), 1) << verbose.errors;
}

TEST(ProgressMeter, AShorterLineBlanksTheTailOfTheLongerOne) {
    // A clock the test moves, so that the speed (and the line's length)
    // is known: 100.0 MB/s, then 75.0 MB/s, one character shorter.
    std::chrono::steady_clock::time_point now{};
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    {
        ProgressMeter meter(true, "f", 200000000, true, sink, [&now] { return now; });
        meter.update(0);
        now += std::chrono::seconds(1);
        meter.update(100000000);
        now += std::chrono::seconds(1);
        meter.update(150000000);
        now += std::chrono::milliseconds(50);
        meter.update(160000000);  // within a tenth of a second: not drawn
        meter.clear();
    }
    std::rewind(sink);
    std::string shown;
    for (int c; (c = std::fgetc(sink)) != EOF;) shown += static_cast<char>(c);
    std::fclose(sink);
    const std::string first = "f:   0%  0.0 MB/s", second = "f:  50%  100.0 MB/s",
                      third = "f:  75%  75.0 MB/s";
    EXPECT_EQ(shown, "\r" + first + "\r" +       // the first line
                         "\r" + second + "\r" +  // longer: nothing to blank
                         "\r" + third + std::string(second.size() - third.size(), ' ') +
                         "\r" +                                          // blanks the tail
                         "\r" + std::string(third.size(), ' ') + "\r");  // cleared
}

// Runs the program with descriptors 1 and 2 on one pseudo-terminal; what
// the terminal showed.
std::string shownOnTerminal(const std::vector<std::string>& args, ProgramResult* result) {
    PseudoTerminal terminal;
    if (!terminal.usable() || terminal.holdSlave() < 0) return "NO TERMINAL";
    terminal.startReading();
    *result = runPreparedProgram(args, [&terminal] {
        terminal.attachInChild(1);
        dup2(1, 2);
    });
    return terminal.join();
}

TEST(ConsoleLines, NoProgressAmidDataWrittenToTheSameTerminal) {
    PseudoTerminal probe;
    if (!probe.usable()) GTEST_SKIP() << "no pseudo-terminal";
    TempDir dir;
    const std::string in = dir.file("in.txt"), packed = dir.file("in.txt.vesk");
    const std::string text = textLike(1 << 20, 82);
    writeFile(in, text);
    ASSERT_EQ(runVesk({"-k", "--block-size=64k", in}).exitStatus, 0);
    {
        SCOPED_TRACE("vesk -dc on a terminal");
        ProgramResult r;
        const std::string shown = shownOnTerminal({"-dc", packed}, &r);
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_TRUE(shown == text) << "shown " << shown.size() << " bytes for " << text.size();
    }
    {
        SCOPED_TRACE("vesk d to /dev/stdout on a terminal");
        ProgramResult r;
        const std::string shown = shownOnTerminal({"d", packed, "/dev/stdout"}, &r);
        EXPECT_EQ(r.exitStatus, 0);
        ASSERT_GE(shown.size(), text.size());
        EXPECT_TRUE(shown.compare(0, text.size(), text) == 0) << "the data first, whole";
        EXPECT_TRUE(std::regex_match(shown.substr(text.size()), std::regex("Elapsed time : [0-9.e+-]+ +\n")))
            << shown.substr(text.size());
    }
    {
        SCOPED_TRACE("the progress line when the data goes elsewhere");
        PseudoTerminal terminal;
        ASSERT_GE(terminal.holdSlave(), 0);
        terminal.startReading();
        ProgramResult r = runPreparedProgram({"-d", "-o", dir.file("out"), packed},
                                             [&terminal] { terminal.attachInChild(2); });
        const std::string shown = terminal.join();
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_NE(shown.find(packed + ": 100%"), std::string::npos) << shown;
        EXPECT_TRUE(readFile(dir.file("out")) == text);
    }
}

TEST(ConsoleLines, ForceReadsCompressedDataFromATerminal) {
    // What is typed on the terminal is read as compressed data: no vesk
    // data here, so the run says so (rather than refusing the terminal).
    PseudoTerminal terminal;
    if (!terminal.usable()) GTEST_SKIP() << "no pseudo-terminal";
    ASSERT_GE(terminal.holdSlave(), 0);
    ASSERT_TRUE(terminal.type("this is not compressed data\n"));
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-d", "-f"}, {"-dc", "-f"}, {"-t", "-f"}}) {
        SCOPED_TRACE(args[0]);
        ProgramResult r = runPreparedProgram(args, [&terminal] { terminal.attachInChild(0); });
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.errors, "vesk: (stdin): damaged or truncated compressed data\n");
        EXPECT_EQ(r.output, "");
        ASSERT_TRUE(terminal.type("this is not compressed data\n"));
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
