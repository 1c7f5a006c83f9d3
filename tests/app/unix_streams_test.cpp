// End-to-end runs of the vesk program with the standard descriptors closed
// or carrying the data, and with inputs that are not plain regular files:
// pipes, FIFOs, devices, files of /proc, directories, files that grow while
// they are read, and inputs too large for the format.
#include <gtest/gtest.h>

#include <cstring>

#include "held_runs.h"
#include "process_helpers.h"
#include "program_runner.h"

namespace vesk {
namespace test {
namespace {

// The container's uncompressedLength field.
uint32_t recordedLength(const std::string& packed) {
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<uint8_t>(packed.at(4 + i));
    return length;
}

TEST(StandardStreams, ClosedDescriptorsNeverReceiveTheData) {
    // `vesk e in out >&-`: without care the output becomes descriptor 1 and
    // the console lines land in it.
    TempDir dir;
    const std::string in = dir.file("in.txt"), out = dir.file("out.vesk");
    const std::string bytes = textLike(100000, 41);
    writeFile(in, bytes);
    const struct {
        const char* name;
        std::vector<int> closed;
    } cases[] = {
        {"standard input", {0}},
        {"standard output", {1}},
        {"standard error", {2}},
        {"all three", {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> closed = c.closed;
        // Blocks of 1000 bytes: more console text than a stdio buffer holds.
        ProgramResult r = runPreparedProgram({"e", "1000", in, out}, [closed] {
            for (int fd : closed) close(fd);
        });
        EXPECT_EQ(r.exitStatus, 0);
        ProgramResult d = runVesk({"d", out, dir.file("back")});
        EXPECT_EQ(d.exitStatus, 0) << d.output;
        EXPECT_TRUE(readFile(dir.file("back")) == bytes);
        EXPECT_EQ(listDirectory(dir.path), (std::vector<std::string>{"back", "in.txt", "out.vesk"}));
        unlink(out.c_str());
        unlink(dir.file("back").c_str());
    }
}

TEST(StandardStreams, DataOnStandardOutputSendsTheConsoleToStandardError) {
    TempDir dir;
    const std::string in = dir.file("in.txt"), packed = dir.file("in.vesk");
    const std::string bytes = textLike(300000, 42);
    writeFile(in, bytes);
    ASSERT_EQ(runVesk({"e", "64k", in, packed}).exitStatus, 0);
    const std::string packedBytes = readFile(packed);

    // `vesk d in.vesk /dev/stdout | tar x`, and the same for compression.
    const struct {
        std::vector<std::string> args;
        const std::string& expected;
        const char* consoleLine;
    } cases[] = {
        {{"d", packed, "/dev/stdout"}, bytes, "Elapsed time : "},
        {{"d", packed, "/proc/self/fd/1"}, bytes, "Elapsed time : "},
        {{"e", "64k", in, "/dev/stdout"}, packedBytes, "Compression: 300000 -> "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back() + " " + c.args[0]);
        int data[2];
        ASSERT_EQ(pipe(data), 0);
        pid_t pid = startPreparedProgram(c.args, dir.file("o"), dir.file("e"), [&data] {
            dup2(data[1], 1);
            close(data[0]);
            close(data[1]);
        });
        close(data[1]);
        PipeDrain drain(data[0]);
        ProgramResult r = finishProgram(pid, dir.file("o"), dir.file("e"));
        EXPECT_EQ(r.exitStatus, 0) << r.errors;
        EXPECT_TRUE(drain.join() == c.expected);
        EXPECT_NE(r.errors.find(c.consoleLine), std::string::npos) << r.errors;
    }

    // Standard output redirected to a file opened for appending (`>> log`):
    // the data goes after what the file held, and the console text elsewhere.
    const std::string log = dir.file("log");
    writeFile(log, "head:");
    ProgramResult r = runPreparedProgram({"d", packed, "/dev/stdout"}, [&log] {
        int fd = open(log.c_str(), O_WRONLY | O_APPEND);
        dup2(fd, 1);
        close(fd);
    });
    EXPECT_EQ(r.exitStatus, 0) << r.errors;
    EXPECT_TRUE(readFile(log) == "head:" + bytes);
    EXPECT_NE(r.errors.find("Elapsed time : "), std::string::npos);
    EXPECT_EQ(listDirectory(dir.path), (std::vector<std::string>{"in.txt", "in.vesk", "log"}));
}

// Runs `vesk e <args> NAME packed` with the input given through the named
// descriptor or path, fed by `bytes` through a pipe on descriptor `fd`
// (0 for /dev/stdin), and TMPDIR set to `tmpdir`.
ProgramResult compressFromPipe(const std::vector<std::string>& args, int fd, const std::string& bytes,
                               const std::string& tmpdir, const TempDir& dir) {
    int feed[2];
    if (pipe(feed) != 0) return ProgramResult();
    pid_t pid = startPreparedProgram(args, dir.file("o"), dir.file("e"), [&feed, fd, &tmpdir] {
        setenv("TMPDIR", tmpdir.c_str(), 1);
        close(feed[1]);
        if (feed[0] != fd) {
            dup2(feed[0], fd);
            close(feed[0]);
        }
    });
    close(feed[0]);
    { PipeFeeder feeder(feed[1], bytes); }
    return finishProgram(pid, dir.file("o"), dir.file("e"));
}

TEST(InputKinds, PipesAreReadToTheirEndFirst) {
    // `cat big.txt | vesk e /dev/stdin big.vesk`, and a process substitution
    // (/dev/fd/N); past 16 MiB the input is held in a temporary file.
    TempDir dir;
    const std::string tmpdir = dir.file("tmp"), packed = dir.file("packed.vesk");
    ASSERT_EQ(mkdir(tmpdir.c_str(), 0700), 0);
    const struct {
        const char* name;
        size_t length;
    } sizes[] = {{"empty", 0}, {"small", 1000}, {"3 MiB", 3 << 20}, {"beyond memory", 21 << 20}};
    for (const auto& size : sizes) {
        for (const auto& source : {std::make_pair(0, "/dev/stdin"), std::make_pair(7, "/dev/fd/7")}) {
            SCOPED_TRACE(std::string(size.name) + " through " + source.second);
            const std::string bytes = textLike(size.length, 43);
            ProgramResult r =
                compressFromPipe({"e", source.second, packed}, source.first, bytes, tmpdir, dir);
            EXPECT_EQ(r.exitStatus, 0) << r.output;
            EXPECT_NE(r.output.find("Compression: " + std::to_string(bytes.size()) + " -> "),
                      std::string::npos)
                << r.output;
            EXPECT_EQ(recordedLength(readFile(packed)), bytes.size());
            ASSERT_EQ(runVesk({"d", packed, dir.file("back")}).exitStatus, 0);
            EXPECT_TRUE(readFile(dir.file("back")) == bytes);
            EXPECT_EQ(listDirectory(tmpdir), std::vector<std::string>{});
            EXPECT_EQ(listDirectory(dir.path), (std::vector<std::string>{"back", "packed.vesk", "tmp"}));
            unlink(dir.file("back").c_str());
        }
    }
}

TEST(InputKinds, FifoNamedLikeATarArchiveIsTakenWhole) {
    // A FIFO is never opened to check for a tar archive: that would take its data.
    TempDir dir;
    const std::string fifo = dir.file("stream.tar"), packed = dir.file("packed.vesk");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string archive(512, '\0');
    std::memcpy(&archive[0], "member.txt", 10);
    std::snprintf(&archive[124], 12, "%011o", 1000u);
    archive += textLike(1024, 44) + std::string(1024, '\0');
    pid_t pid = startProgram({"e", fifo, packed}, dir.file("o"), dir.file("e"));
    int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    { PipeFeeder feeder(writer, archive); }
    ProgramResult r = finishProgram(pid, dir.file("o"), dir.file("e"));
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    const std::string bytes = readFile(packed);
    ASSERT_GE(bytes.size(), 13u);
    EXPECT_EQ(bytes[12], 0);  // the plain kind
    EXPECT_EQ(recordedLength(bytes), archive.size());
    ASSERT_EQ(runVesk({"d", packed, dir.file("back")}).exitStatus, 0);
    EXPECT_TRUE(readFile(dir.file("back")) == archive);
}

TEST(InputKinds, DevicesAndProcFilesGiveTheirBytes) {
    TempDir dir;
    const std::string packed = dir.file("packed.vesk"), back = dir.file("back");
    // /proc/version reports a size of 0 and delivers a line; /dev/null is empty.
    for (const char* device : {"/proc/version", "/dev/null"}) {
        SCOPED_TRACE(device);
        const std::string expected = readFile(device);
        ProgramResult r = runVesk({"e", device, packed});
        EXPECT_EQ(r.exitStatus, 0) << r.output;
        EXPECT_NE(r.output.find("Compression: " + std::to_string(expected.size()) + " -> "),
                  std::string::npos)
            << r.output;
        ASSERT_EQ(runVesk({"d", packed, back}).exitStatus, 0);
        EXPECT_EQ(readFile(back), expected);
    }
}

TEST(InputKinds, RefusedInputsLeaveTheOutputAlone) {
    TempDir dir;
    const std::string tmpdir = dir.file("tmp"), out = dir.file("out.vesk");
    ASSERT_EQ(mkdir(tmpdir.c_str(), 0700), 0);
    // A 4 GiB archive (sparse: zeros, which walk as tar members of size 0) is
    // refused before it is walked, like any other name.
    const std::string bigTar = dir.file("big.tar");
    int fd = open(bigTar.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4294967296ll), 0);
    close(fd);
    const struct {
        std::string input;
        const char* message;
    } cases[] = {
        // Endless: read up to the format's limit, then refused.
        {"/dev/zero", "Error: input file is 4 GiB or larger, which the file format cannot record\n"},
        {bigTar, "Error: input file is 4 GiB or larger, which the file format cannot record\n"},
        {tmpdir, "Error: input file is a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        writeFile(out, "precious");
        ProgramResult r =
            runPreparedProgram({"e", c.input, out}, [&tmpdir] { setenv("TMPDIR", tmpdir.c_str(), 1); });
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.output, c.message);
        EXPECT_EQ(readFile(out), "precious");
        EXPECT_EQ(listDirectory(tmpdir), std::vector<std::string>{});
        EXPECT_EQ(listDirectory(dir.path), (std::vector<std::string>{"big.tar", "out.vesk", "tmp"}));
    }
}

TEST(InputKinds, InputThatGrowsWhileReadIsRefused) {
    TempDir dir;
    const std::string in = dir.file("in.bin"), out = dir.file("out.vesk");
    writeFile(in, randomBytes(3 << 20, 45));
    // Once the run writes (it has measured the input), the input grows. One
    // thread codes each MiB read before it reads the next, and the run is
    // held by its console (held_runs.h) within the first.
    HeldRun run({"e", "1000", in, out}, [] { setenv("VESK_THREADS", "1", 1); });
    ASSERT_TRUE(waitForTemporaryOf(run, out));
    {
        std::ofstream more(in, std::ios::binary | std::ios::app);
        more << randomBytes(1 << 20, 46);
    }
    ProgramResult r = run.finish();
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.output.find("Error: input file changed while it was being read\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(listDirectory(dir.path), std::vector<std::string>{"in.bin"});
}

}  // namespace
}  // namespace test
}  // namespace vesk
