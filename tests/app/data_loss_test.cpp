// End-to-end runs of the conventional interface on the ways a run could lose
// data, each case checked by exit status, the files left and their bytes:
// an output that appears while a run goes on (and two runs on one output),
// --rm with an output that is no regular file in place, inputs that are not
// regular files, standard output that is the input itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "held_runs.h"
#include "process_helpers.h"
#include "program_runner.h"

namespace vesk {
namespace test {
namespace {

// How many temporary outputs are beside `finalName`.
size_t temporaryCountOf(const std::string& finalName) {
    const size_t slash = finalName.rfind('/');
    const std::string prefix = finalName.substr(slash + 1) + ".vesk-";
    size_t count = 0;
    for (const std::string& name : listDirectory(finalName.substr(0, slash)))
        count += name.compare(0, prefix.size(), prefix) == 0;
    return count;
}

// The bytes `vesk -dc` restores from a file, or "FAILED".
std::string restored(const std::string& packed) {
    ProgramResult r = runVesk({"-dc", packed});
    return r.exitStatus == 0 ? r.output : "FAILED";
}

// The last line of a run's standard error (-v draws progress lines in place
// and a summary before it).
std::string lastLineOf(const std::string& errors) {
    const size_t end = errors.size() >= 2 ? errors.rfind('\n', errors.size() - 2) : std::string::npos;
    std::string line = end == std::string::npos ? errors : errors.substr(end + 1);
    const size_t lastReturn = line.rfind('\r');
    return lastReturn == std::string::npos ? line : line.substr(lastReturn + 1);
}

TEST(DataLoss, AnOutputThatAppearsDuringTheRunIsKeptWithoutForce) {
    // Each run is held at its first progress line (-v, standard error on a
    // full pipe), its temporary output made and its start check passed; then
    // a file appears under its output name, and the run is let go.
    const std::string text = textLike(300000, 71);
    const struct {
        const char* name;
        bool decompress, force, rm, namedOutput;
    } cases[] = {
        {"compress", false, false, false, false},        {"compress --rm", false, false, true, false},
        {"compress -o --rm", false, false, true, true},  {"decompress --rm", true, false, true, false},
        {"decompress -o --rm", true, false, true, true}, {"compress -f --rm", false, true, true, false},
        {"decompress -f --rm", true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string plain = dir.file("notes"), packed = dir.file("notes.vesk");
        writeFile(plain, text);
        ASSERT_EQ(runVesk({"-1", plain}).exitStatus, 0);
        const std::string packedBytes = readFile(packed);
        const std::string in = c.decompress ? packed : plain;
        if (c.decompress)
            unlink(plain.c_str());
        else
            unlink(packed.c_str());
        const std::string out = c.namedOutput ? dir.file("named") : (c.decompress ? plain : packed);
        std::vector<std::string> args{"-v", "-T1"};
        if (c.decompress) args.push_back("-d");
        if (c.force) args.push_back("-f");
        if (c.rm) args.push_back("--rm");
        if (c.namedOutput) args.insert(args.end(), {"-o", out});
        args.push_back(in);
        HeldRun run(args, nullptr, 2);
        ASSERT_TRUE(waitForTemporaryOf(run, out));
        writeFile(out, "precious");
        ProgramResult r = run.finish();
        const std::string inName = in.substr(in.rfind('/') + 1), outName = out.substr(out.rfind('/') + 1);
        if (c.force) {
            // Replaced, as asked.
            EXPECT_EQ(r.exitStatus, 0) << r.errors;
            EXPECT_EQ(listDirectory(dir.path), std::vector<std::string>{outName});
            if (c.decompress)
                EXPECT_TRUE(readFile(out) == text);
            else
                EXPECT_TRUE(restored(out) == text);
            continue;
        }
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(lastLineOf(r.errors), "vesk: " + out +
                                            ": already exists, made while this run went on; left as it is "
                                            "(use -f to overwrite)\n")
            << r.errors;
        EXPECT_EQ(readFile(out), "precious");
        EXPECT_TRUE(readFile(in) == (c.decompress ? packedBytes : text)) << "the input is kept whole";
        std::vector<std::string> expected{inName, outName};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listDirectory(dir.path), expected) << "the temporary output is removed";
    }
}

TEST(DataLoss, TheLetterCommandsReplaceTheirOutputAsDefined) {
    // vesk e / vesk d create or truncate their output by definition: one
    // that appears during the run is replaced whole on success. The run is
    // held at its console (many blocks, many progress lines).
    const std::string text = textLike(400000, 78);
    for (const bool decompress : {false, true}) {
        SCOPED_TRACE(decompress ? "vesk d" : "vesk e");
        TempDir dir;
        const std::string plain = dir.file("notes"), packed = dir.file("notes.vesk"), out = dir.file("out");
        writeFile(plain, text);
        ASSERT_EQ(runVesk({"e", "1000", plain, packed}).exitStatus, 0);
        HeldRun run(decompress ? std::vector<std::string>{"d", packed, out}
                               : std::vector<std::string>{"e", "1000", plain, out});
        ASSERT_TRUE(waitForTemporaryOf(run, out));
        writeFile(out, "precious");
        ProgramResult r = run.finish();
        EXPECT_EQ(r.exitStatus, 0) << r.output.substr(r.output.size() > 300 ? r.output.size() - 300 : 0);
        EXPECT_TRUE(readFile(out) == readFile(decompress ? plain : packed));
        EXPECT_EQ(listDirectory(dir.path), (std::vector<std::string>{"notes", "notes.vesk", "out"}));
    }
}

TEST(DataLoss, TwoRunsOnOneOutput) {
    // `vesk --rm -o same.vesk a` and `... b` at once: both make their
    // temporary outputs; the one let go first takes the name, the other
    // fails and keeps its input. With -f both succeed and the later wins.
    const std::string textA = textLike(200000, 72), textB = textLike(210000, 73);
    for (const bool force : {false, true}) {
        for (const bool aFirst : {true, false}) {
            SCOPED_TRACE(std::string(force ? "-f, " : "") + (aFirst ? "a first" : "b first"));
            TempDir dir;
            const std::string a = dir.file("a"), b = dir.file("b"), out = dir.file("same.vesk");
            writeFile(a, textA);
            writeFile(b, textB);
            std::vector<std::string> common{"-v", "-T1", "--rm", "-o", out};
            if (force) common.push_back("-f");
            std::vector<std::string> argsA = common, argsB = common;
            argsA.push_back(a);
            argsB.push_back(b);
            HeldRun runA(argsA, nullptr, 2);
            HeldRun runB(argsB, nullptr, 2);
            ASSERT_TRUE(
                waitWhileRunning(runA, "both temporary outputs", [&] { return temporaryCountOf(out) == 2; }));
            HeldRun& first = aFirst ? runA : runB;
            HeldRun& second = aFirst ? runB : runA;
            ProgramResult firstResult = first.finish();
            ProgramResult secondResult = second.finish();
            const std::string& firstText = aFirst ? textA : textB;
            const std::string& secondText = aFirst ? textB : textA;
            const std::string secondName = aFirst ? "b" : "a";
            EXPECT_EQ(firstResult.exitStatus, 0) << firstResult.errors;
            if (force) {
                EXPECT_EQ(secondResult.exitStatus, 0) << secondResult.errors;
                EXPECT_EQ(listDirectory(dir.path), std::vector<std::string>{"same.vesk"});
                EXPECT_TRUE(restored(out) == secondText);
                continue;
            }
            EXPECT_EQ(secondResult.exitStatus, 1);
            EXPECT_NE(
                secondResult.errors.find("vesk: " + out + ": already exists, made while this run went on"),
                std::string::npos)
                << secondResult.errors;
            EXPECT_EQ(listDirectory(dir.path), (std::vector<std::string>{secondName, "same.vesk"}));
            EXPECT_TRUE(restored(out) == firstText);
            EXPECT_TRUE(readFile(dir.file(secondName)) == secondText);
        }
    }
}

TEST(DataLoss, RemoveOnlyOnceARegularOutputIsInPlace) {
    // --rm with an output that is not a regular file written by the run
    // keeps the input, says so in one line, and the run succeeds.
    TempDir dir;
    const std::string text = textLike(50000, 74);
    const std::string keep = dir.file("keep.txt"), packed = dir.file("arch.vesk"), fifo = dir.file("fifo");
    writeFile(keep, text);
    ASSERT_EQ(runVesk({"-o", packed, keep}).exitStatus, 0);
    const std::string packedBytes = readFile(packed);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        bool readFifo;
    } cases[] = {
        {"-o /dev/null", {"--rm", "-o", "/dev/null", keep}, keep, false},
        {"-d -o /dev/null", {"-d", "--rm", "-o", "/dev/null", packed}, packed, false},
        {"-o /dev/stdout", {"--rm", "-o", "/dev/stdout", keep}, keep, false},
        {"-d -o /dev/stdout", {"-d", "--rm", "-o", "/dev/stdout", packed}, packed, false},
        {"-c", {"--rm", "-c", keep}, keep, false},
        {"-dc", {"-d", "--rm", "-c", packed}, packed, false},
        {"-t", {"-t", "--rm", packed}, packed, false},
        {"-o FIFO", {"--rm", "-o", fifo, keep}, keep, true},
        {"-d -o FIFO", {"-d", "--rm", "-o", fifo, packed}, packed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The output read from the FIFO, or from standard output on a pipe.
        std::string fromFifo;
        std::atomic<bool> fifoRead{false};
        std::thread reader;
        if (c.readFifo)
            reader = std::thread([&fifo, &fromFifo, &fifoRead] {
                fromFifo = readFile(fifo);
                fifoRead = true;
            });
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ProgramResult r;
        {
            PipeDrain drain(ends[0]);
            r = runPreparedProgram(c.args, [&ends] {
                dup2(ends[1], 1);
                close(ends[0]);
                close(ends[1]);
            });
            close(ends[1]);
            if (!c.readFifo) fromFifo = drain.join();
        }
        // A run that never opened the FIFO leaves the reader waiting for a
        // writer: be one.
        while (c.readFifo && !fifoRead) {
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
            usleep(1000);
        }
        if (reader.joinable()) reader.join();
        EXPECT_EQ(r.exitStatus, 0) << r.errors;
        EXPECT_EQ(r.errors,
                  "vesk: " + c.input +
                      ": not removed (--rm removes an input only once its output is a regular file)\n");
        EXPECT_TRUE(readFile(keep) == text);
        EXPECT_TRUE(readFile(packed) == packedBytes);
        EXPECT_EQ(listDirectory(dir.path), (std::vector<std::string>{"arch.vesk", "fifo", "keep.txt"}));
        const bool nowhere =
            c.args[0] == "-t" || std::find(c.args.begin(), c.args.end(), "/dev/null") != c.args.end();
        EXPECT_EQ(fromFifo.empty(), nowhere) << "the output was written";
    }
    // -q: the same, without the line.
    ProgramResult quiet = runVesk({"-q", "--rm", "-o", "/dev/null", keep});
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_EQ(quiet.errors, "");
    EXPECT_TRUE(fileExists(keep));
    // A regular output in place: the input goes, both ways.
    ASSERT_EQ(runVesk({"--rm", "-o", dir.file("out.vesk"), keep}).exitStatus, 0);
    EXPECT_FALSE(fileExists(keep));
    ASSERT_EQ(runVesk({"-d", "--rm", dir.file("out.vesk")}).exitStatus, 0);
    EXPECT_FALSE(fileExists(dir.file("out.vesk")));
    EXPECT_TRUE(readFile(dir.file("out")) == text);
}

TEST(DataLoss, AFailedRemovalIsReported) {
    // The input named through /proc/self/fd/N: a regular file to read, a
    // name the system will not unlink (for root too). The output is in
    // place; the run says why the input stayed and fails.
    TempDir dir;
    const std::string text = textLike(20000, 75);
    const std::string in = dir.file("in.txt"), out = dir.file("out.vesk");
    writeFile(in, text);
    ProgramResult r = runPreparedProgram({"--rm", "-o", out, "/proc/self/fd/3"}, [&in] {
        int descriptor = open(in.c_str(), O_RDONLY);
        if (descriptor != 3) {
            dup2(descriptor, 3);
            close(descriptor);
        }
    });
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.errors.find("vesk: /proc/self/fd/3: can not be removed: "), 0u) << r.errors;
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1);
    EXPECT_TRUE(readFile(in) == text);
    EXPECT_TRUE(restored(out) == text);
}

TEST(DataLoss, InputsThatAreNotRegularFiles) {
    // A device or a FIFO named as an input is skipped where its output would
    // be named after it (zero.vesk beside a link to /dev/zero, a file in
    // /dev), -f or not; -c and -o read it.
    TempDir dir;
    const std::string device = dir.file("nul"), packedDevice = dir.file("nul.vesk"), fifo = dir.file("fifo");
    ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", packedDevice.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> before = listDirectory(dir.path);
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string skipped;
    } refused[] = {
        {"a device", {device}, device},
        {"a device, -f", {"-f", device}, device},
        {"a device, --rm", {"--rm", device}, device},
        {"a device, -d", {"-d", packedDevice}, packedDevice},
        {"a device, -d -f", {"-d", "-f", packedDevice}, packedDevice},
        {"a FIFO", {fifo}, fifo},
        {"a FIFO, -f", {"-f", fifo}, fifo},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ProgramResult r = runVesk(c.args);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.errors,
                  "vesk: " + c.skipped + ": not a regular file, skipped (use -c or -o to read it)\n");
        EXPECT_EQ(listDirectory(dir.path), before);
    }
    {
        SCOPED_TRACE("-c and -o read a device");
        ProgramResult toStandardOutput = runVesk({"-c", device});
        EXPECT_EQ(toStandardOutput.exitStatus, 0) << toStandardOutput.errors;
        writeFile(dir.file("empty.vesk"), toStandardOutput.output);
        EXPECT_EQ(restored(dir.file("empty.vesk")), "");
        EXPECT_EQ(runVesk({"-o", dir.file("named.vesk"), device}).exitStatus, 0);
        EXPECT_EQ(restored(dir.file("named.vesk")), "");
    }
    {
        SCOPED_TRACE("--rm keeps a device read through -o");
        ProgramResult r = runVesk({"--rm", "-o", dir.file("rm.vesk"), device});
        EXPECT_EQ(r.exitStatus, 0) << r.errors;
        EXPECT_EQ(r.errors, "vesk: " + device + ": not removed (--rm removes regular files only)\n");
        EXPECT_TRUE(fileExists(device));
        unlink(dir.file("rm.vesk").c_str());
    }
    {
        SCOPED_TRACE("-c reads a FIFO");
        const std::string text = textLike(30000, 76);
        std::thread writer([&fifo, &text] { writeFile(fifo, text); });
        ProgramResult r = runVesk({"-c", fifo});
        writer.join();
        EXPECT_EQ(r.exitStatus, 0) << r.errors;
        writeFile(dir.file("fifo.out.vesk"), r.output);
        EXPECT_TRUE(restored(dir.file("fifo.out.vesk")) == text);
    }
}

TEST(DataLoss, StandardOutputThatIsTheInputIsRefused) {
    // `vesk -c f >> f` would read back what it appends.
    TempDir dir;
    const std::string text = textLike(40000, 77);
    const std::string in = dir.file("f"), packed = dir.file("f.vesk");
    writeFile(in, text);
    ASSERT_EQ(runVesk({"-k", in}).exitStatus, 0);
    const std::string packedBytes = readFile(packed);
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string file, bytes;
        bool standardInput;
    } cases[] = {
        {"-c f >> f", {"-c", in}, in, text, false},
        {"-c < f >> f", {"-c"}, in, text, true},
        {"-dc f.vesk >> f.vesk", {"-dc", packed}, packed, packedBytes, false},
        {"-dc < f.vesk >> f.vesk", {"-dc"}, packed, packedBytes, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramResult r = runPreparedProgram(c.args, [&c] {
            const int appended = open(c.file.c_str(), O_WRONLY | O_APPEND);
            dup2(appended, 1);
            if (c.standardInput) {
                const int input = open(c.file.c_str(), O_RDONLY);
                dup2(input, 0);
            }
        });
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.errors, "vesk: (stdout): is the input file itself\n");
        EXPECT_TRUE(readFile(c.file) == c.bytes);
        EXPECT_EQ(listDirectory(dir.path), (std::vector<std::string>{"f", "f.vesk"}));
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
