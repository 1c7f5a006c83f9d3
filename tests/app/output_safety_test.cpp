// End-to-end runs of the vesk program against existing outputs: a failed or
// interrupted run leaves the final name (and the file behind a link to it)
// as it was and no temporary file behind; a successful one replaces it whole,
// with the input's permission bits and times; devices, FIFOs and inherited
// descriptors are written directly and never removed.
#include <grp.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "held_runs.h"
#include "process_helpers.h"
#include "program_runner.h"

namespace vesk {
namespace test {
namespace {

ino_t inodeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

mode_t modeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::string linkText(const std::string& path) {
    char text[4096];
    ssize_t n = readlink(path.c_str(), text, sizeof text);
    return n < 0 ? std::string() : std::string(text, static_cast<size_t>(n));
}

// A valid compressed file of 200 KB of text in 64 KiB blocks, and the same
// file cut after half its bytes, which fails only after the output holds
// restored blocks.
struct PackedFiles {
    std::string text, packed, truncated;
};

PackedFiles makePacked(const TempDir& dir) {
    PackedFiles files;
    files.text = textLike(200000, 31);
    const std::string in = dir.file("source.txt"), packed = dir.file("source.vesk");
    writeFile(in, files.text);
    EXPECT_EQ(runVesk({"e", "64k", in, packed}).exitStatus, 0);
    files.packed = readFile(packed);
    files.truncated = files.packed.substr(0, files.packed.size() / 2);
    unlink(in.c_str());
    unlink(packed.c_str());
    return files;
}

TEST(OutputSafety, FailedRunsLeaveTheFinalNameAndItsLinksUntouched) {
    TempDir dir;
    const PackedFiles files = makePacked(dir);
    ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0700), 0);
    writeFile(dir.file("garbage.vesk"), "this is not a compressed file at all");
    writeFile(dir.file("truncated.vesk"), files.truncated);

    const struct {
        const char* name;
        std::vector<std::string> args;  // "OUT" stands for the output name
    } runs[] = {
        {"damaged header", {"d", dir.file("garbage.vesk"), "OUT"}},
        {"truncated stream", {"d", dir.file("truncated.vesk"), "OUT"}},
        {"missing input", {"e", dir.file("missing"), "OUT"}},
        {"directory as input", {"e", dir.path, "OUT"}},
    };
    const char* const namings[] = {"plain name", "symbolic link", "hard link"};
    for (const auto& run : runs) {
        for (const char* naming : namings) {
            SCOPED_TRACE(std::string(run.name) + ", " + naming);
            const std::string target = dir.file("elsewhere/important.txt");
            const std::string out = dir.file("important-name");
            writeFile(target, "precious");
            std::string expectedLink;
            if (std::string(naming) == "plain name") {
                ASSERT_EQ(rename(target.c_str(), out.c_str()), 0);
            } else if (std::string(naming) == "symbolic link") {
                expectedLink = "elsewhere/important.txt";
                ASSERT_EQ(symlink(expectedLink.c_str(), out.c_str()), 0);
            } else {
                ASSERT_EQ(link(target.c_str(), out.c_str()), 0);
            }
            const std::vector<std::string> before = listDirectory(dir.path);
            const std::vector<std::string> beforeElsewhere = listDirectory(dir.file("elsewhere"));
            const ino_t inode = inodeOf(out);

            std::vector<std::string> args = run.args;
            for (std::string& a : args)
                if (a == "OUT") a = out;
            ProgramResult r = runVesk(args);
            EXPECT_EQ(r.exitStatus, 1) << r.output;
            EXPECT_NE(r.output.find("Error: "), std::string::npos) << r.output;
            EXPECT_EQ(readFile(out), "precious");
            EXPECT_EQ(inodeOf(out), inode);
            EXPECT_EQ(linkText(out), expectedLink);
            if (std::string(naming) != "plain name") {
                EXPECT_EQ(readFile(target), "precious");
            }
            EXPECT_EQ(listDirectory(dir.path), before);
            EXPECT_EQ(listDirectory(dir.file("elsewhere")), beforeElsewhere);
            unlink(out.c_str());
            unlink(target.c_str());
        }
    }
}

TEST(OutputSafety, SuccessReplacesTheFileALinkLeadsTo) {
    TempDir dir;
    const PackedFiles files = makePacked(dir);
    const std::string packed = dir.file("in.vesk");
    writeFile(packed, files.packed);
    ASSERT_EQ(mkdir(dir.file("other").c_str(), 0700), 0);

    // A link to an existing file, and a dangling link whose target the run creates.
    for (bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "existing target" : "dangling link");
        const std::string link = dir.file("link"), target = dir.file("other/target");
        if (targetExists) writeFile(target, "old contents");
        ASSERT_EQ(symlink("other/target", link.c_str()), 0);
        ProgramResult r = runVesk({"d", packed, link});
        EXPECT_EQ(r.exitStatus, 0) << r.output;
        EXPECT_EQ(linkText(link), "other/target");  // still a link
        EXPECT_TRUE(readFile(target) == files.text);
        EXPECT_EQ(listDirectory(dir.path), (std::vector<std::string>{"in.vesk", "link", "other"}));
        EXPECT_EQ(listDirectory(dir.file("other")), std::vector<std::string>{"target"});
        unlink(link.c_str());
        unlink(target.c_str());
    }

    // A name with a second hard link: the name gets the new file, the other
    // name keeps the old one.
    const std::string first = dir.file("first"), second = dir.file("second");
    writeFile(first, "old contents");
    ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
    EXPECT_EQ(runVesk({"d", packed, first}).exitStatus, 0);
    EXPECT_TRUE(readFile(first) == files.text);
    EXPECT_EQ(readFile(second), "old contents");
}

// A run caught while it writes: held by its console (held_runs.h), 1 MiB in
// blocks of 1000 bytes with -m.
TEST(OutputSafety, TemporaryFileIsPrivateAndRemovedOnEverySignal) {
    TempDir dir;
    const std::string in = dir.file("in.bin"), out = dir.file("out.vesk");
    writeFile(in, randomBytes(1 << 20, 32));
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        writeFile(out, "precious");
        const std::vector<std::string> before = listDirectory(dir.path);
        HeldRun run({"e", "-m", "1000", in, out});
        ASSERT_TRUE(waitForTemporaryOf(run, out));
        const std::string temporary = temporaryNameOf(out);
        EXPECT_EQ(temporary.compare(0, 9, "out.vesk."), 0) << temporary;  // beside its final name
        EXPECT_EQ(modeOf(dir.file(temporary)), 0600u);
        EXPECT_EQ(readFile(out), "precious");
        kill(run.pid, signalNumber);
        ProgramResult r = run.finish();
        EXPECT_EQ(r.signalNumber, signalNumber);  // ended as the signal would end it
        EXPECT_EQ(readFile(out), "precious");
        EXPECT_EQ(listDirectory(dir.path), before);
    }
}

TEST(OutputSafety, SignalIgnoredByTheParentStaysIgnored) {
    TempDir dir;
    const std::string in = dir.file("in.bin"), out = dir.file("out.vesk");
    const std::string bytes = randomBytes(1 << 20, 33);
    writeFile(in, bytes);
    HeldRun run({"e", "-m", "1000", in, out}, [] { signal(SIGHUP, SIG_IGN); });
    ASSERT_TRUE(waitForTemporaryOf(run, out));
    kill(run.pid, SIGHUP);
    ProgramResult r = run.finish();
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(runVesk({"d", out, dir.file("back")}).exitStatus, 0);
    EXPECT_TRUE(readFile(dir.file("back")) == bytes);
}

TEST(OutputSafety, StandardOutputClosedEarlyEndsTheRunBySigpipe) {
    // `vesk e in out | head -c 10`: the console lines meet a closed pipe.
    TempDir dir;
    const std::string in = dir.file("in.bin"), out = dir.file("out.vesk");
    writeFile(in, randomBytes(3 << 20, 34));
    int console[2];
    ASSERT_EQ(pipe(console), 0);
    // 3000 blocks of 1000 bytes: far more console text than a pipe buffer.
    pid_t pid = startPreparedProgram({"e", "1000", in, out}, dir.file("o"), dir.file("e"), [&console] {
        dup2(console[1], 1);
        close(console[0]);
        close(console[1]);
    });
    close(console[1]);
    char first[10];
    EXPECT_EQ(read(console[0], first, sizeof first), 10);
    close(console[0]);
    ProgramResult r = finishProgram(pid, dir.file("o"), dir.file("e"));
    EXPECT_EQ(r.signalNumber, SIGPIPE);
    EXPECT_EQ(listDirectory(dir.path), std::vector<std::string>{"in.bin"});
}

TEST(OutputSafety, FileSizeLimitIsAWriteFailure) {
    // `ulimit -f`: the write beyond the limit fails instead of killing the run.
    TempDir dir;
    const std::string in = dir.file("in.bin"), packed = dir.file("packed.vesk"), out = dir.file("out");
    const std::string bytes = randomBytes(1 << 20, 35);
    writeFile(in, bytes);
    ASSERT_EQ(runVesk({"e", in, packed}).exitStatus, 0);
    const auto limitTo64KiB = [] {
        struct rlimit limit = {64 << 10, 64 << 10};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    for (const char* command : {"e", "d"}) {
        SCOPED_TRACE(command);
        writeFile(out, "precious");
        const std::vector<std::string> before = listDirectory(dir.path);
        ProgramResult r =
            runPreparedProgram({command, std::string(command) == "e" ? in : packed, out}, limitTo64KiB);
        EXPECT_EQ(r.signalNumber, 0);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.output.find("Error: can not write output file (disk full?)\n"), std::string::npos)
            << r.output;
        EXPECT_EQ(readFile(out), "precious");
        EXPECT_EQ(listDirectory(dir.path), before);
    }
}

TEST(OutputSafety, RunsWritingOneNameNeverMixTheirFiles) {
    // A slow run, and a quick one started and finished while the slow one
    // writes: the name ends up holding the whole file of one of them.
    TempDir dir;
    const std::string slow = dir.file("slow.bin"), quick = dir.file("quick.txt"), out = dir.file("out.vesk");
    writeFile(slow, randomBytes(16 << 20, 36));
    writeFile(quick, textLike(200000, 37));
    // 256 blocks of 64 KiB: the slow run is held by its console
    // (held_runs.h) some 50 blocks in, with about 3 MiB written (its
    // progress lines and its output come block by block, in order).
    const std::vector<std::string> slowArgs{"e", "64k", slow, out}, quickArgs{"e", quick, out};
    ASSERT_EQ(runVesk(slowArgs).exitStatus, 0);
    const std::string slowPacked = readFile(out);
    ASSERT_EQ(runVesk(quickArgs).exitStatus, 0);
    const std::string quickPacked = readFile(out);
    unlink(out.c_str());

    HeldRun first(slowArgs);
    ASSERT_TRUE(waitWhileRunning(first, "its temporary output beside out.vesk held 1 MiB", [&out] {
        const std::string name = temporaryNameOf(out);
        struct stat info;
        return !name.empty() && stat((out.substr(0, out.rfind('/') + 1) + name).c_str(), &info) == 0 &&
               info.st_size >= (1 << 20);
    }));
    ProgramResult second = runVesk(quickArgs);
    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_EQ(first.finish().exitStatus, 0);
    EXPECT_EQ(listDirectory(dir.path), (std::vector<std::string>{"out.vesk", "quick.txt", "slow.bin"}));
    const std::string packed = readFile(out);
    EXPECT_TRUE(packed == slowPacked || packed == quickPacked);
}

TEST(OutputSafety, FailedRenameIsReportedAndRemovesTheTemporaryFile) {
    // The final name turns into a directory while the run writes (held by
    // its console, held_runs.h): the rename at its end fails.
    TempDir dir;
    const std::string in = dir.file("in.bin"), out = dir.file("out.vesk");
    writeFile(in, randomBytes(1 << 20, 38));
    HeldRun run({"e", "-m", "1000", in, out});
    ASSERT_TRUE(waitForTemporaryOf(run, out));
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    writeFile(out + "/inside", "precious");
    ProgramResult r = run.finish();
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.output.find("Error: can not create output file\n"), std::string::npos) << r.output;
    EXPECT_EQ(listDirectory(dir.path), (std::vector<std::string>{"in.bin", "out.vesk"}));
    EXPECT_EQ(readFile(out + "/inside"), "precious");
}

TEST(OutputSafety, OutputsThatCannotBeReplacedAreRefusedBeforeTheRun) {
    // A read-only output, and a writable one in a directory that is not: the
    // first is not replaced behind its owner's back, the second cannot get a
    // temporary file beside it. Run as an unprivileged user when the tests
    // run as root, for whom permission bits do not count.
    TempDir dir;
    const uid_t nobody = 65534;
    const bool root = geteuid() == 0;
    ASSERT_EQ(chmod(dir.path.c_str(), 0711), 0);
    const std::string jail = dir.file("jail"), in = dir.file("jail/in.txt");
    ASSERT_EQ(mkdir(jail.c_str(), 0755), 0);
    writeFile(in, textLike(10000, 40));
    if (root) {
        ASSERT_EQ(chown(jail.c_str(), nobody, nobody), 0);
    }
    // The unprivileged user runs a copy of the program in the test's own
    // directory, which all may enter: the build's may lie below one they
    // may not (a clone in a directory made by mktemp -d).
    const std::string copy = dir.file("vesk");
    if (root) {
        writeFile(copy, readFile(VESK_BINARY));
        ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    }
    const auto unprivileged = [root, &copy] {
        if (!root) return;
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody, nobody, nobody) != 0)
            _exit(126);
        if (access(copy.c_str(), X_OK) != 0) _exit(125);
    };
    const struct {
        const char* name;
        mode_t fileMode, directoryMode;
    } cases[] = {{"read-only output", 0444, 0755}, {"read-only directory", 0666, 0555}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file("jail/out.vesk");
        ASSERT_EQ(chmod(jail.c_str(), 0755), 0);
        writeFile(out, "precious");
        ASSERT_EQ(chmod(out.c_str(), c.fileMode), 0);
        ASSERT_EQ(chmod(jail.c_str(), c.directoryMode), 0);
        ProgramResult r = runPreparedProgram({"e", in, out}, [&unprivileged, &copy, &in, &out, root] {
            unprivileged();
            if (!root) return;
            const char* argv[] = {"vesk", "e", in.c_str(), out.c_str(), nullptr};
            execv(copy.c_str(), const_cast<char* const*>(argv));
            _exit(127);
        });
        ASSERT_NE(r.exitStatus, 126) << "cannot become an unprivileged user";
        if (r.exitStatus == 125 || r.exitStatus == 127)
            GTEST_SKIP() << "the unprivileged user cannot execute a copy of the program in " << dir.path
                         << " (exit status " << r.exitStatus << ")";
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.output.find("Error: can not create output file\n"), std::string::npos) << r.output;
        EXPECT_EQ(readFile(out), "precious");
        EXPECT_EQ(listDirectory(jail), (std::vector<std::string>{"in.txt", "out.vesk"}));
        ASSERT_EQ(chmod(jail.c_str(), 0755), 0);
        unlink(out.c_str());
    }
}

TEST(OutputSafety, PermissionsAndTimesComeFromTheInput) {
    TempDir dir;
    const std::string in = dir.file("in.txt"), packed = dir.file("in.vesk"), out = dir.file("out.txt");
    const std::string bytes = textLike(20000, 39);
    const struct timespec past[2] = {{1500000000, 123456789}, {1600000000, 987654321}};
    for (mode_t mode : {0600, 0640, 0444, 0751, 0700}) {
        SCOPED_TRACE(std::to_string(mode));
        writeFile(in, bytes);
        ASSERT_EQ(chmod(in.c_str(), mode), 0);
        ASSERT_EQ(utimensat(AT_FDCWD, in.c_str(), past, 0), 0);
        writeFile(packed, "old output, readable by all");
        ASSERT_EQ(chmod(packed.c_str(), 0666), 0);
        ASSERT_EQ(runVesk({"e", in, packed}).exitStatus, 0);
        ASSERT_EQ(runVesk({"d", packed, out}).exitStatus, 0);
        EXPECT_TRUE(readFile(out) == bytes);
        for (const std::string& path : {packed, out}) {
            SCOPED_TRACE(path);
            struct stat info;
            ASSERT_EQ(stat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, mode);
            EXPECT_EQ(info.st_mtim.tv_sec, past[1].tv_sec);
            EXPECT_EQ(info.st_mtim.tv_nsec, past[1].tv_nsec);
        }
        unlink(in.c_str());
        unlink(packed.c_str());
        unlink(out.c_str());
    }

    // Write bits for group and others come through too, whatever the umask.
    for (mode_t mask : {0, 022}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        writeFile(in, bytes);
        ASSERT_EQ(chmod(in.c_str(), 0666), 0);
        const auto underTheMask = [mask] { umask(mask); };
        ASSERT_EQ(runPreparedProgram({"e", in, packed}, underTheMask).exitStatus, 0);
        EXPECT_EQ(modeOf(packed), 0666u);
        ASSERT_EQ(chmod(packed.c_str(), 0666), 0);  // restored from a 0666 file too
        ASSERT_EQ(runPreparedProgram({"d", packed, out}, underTheMask).exitStatus, 0);
        EXPECT_EQ(modeOf(out), 0666u);
        EXPECT_TRUE(readFile(out) == bytes);
        unlink(in.c_str());
        unlink(packed.c_str());
        unlink(out.c_str());
    }

    // An input without permission bits of its own (a pipe): those of a new
    // file under the umask.
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    pid_t pid = startPreparedProgram({"e", "/dev/stdin", packed}, dir.file("o"), dir.file("e"), [&feed] {
        umask(027);
        dup2(feed[0], 0);
        close(feed[0]);
        close(feed[1]);
    });
    close(feed[0]);
    { PipeFeeder feeder(feed[1], bytes); }
    EXPECT_EQ(finishProgram(pid, dir.file("o"), dir.file("e")).exitStatus, 0);
    EXPECT_EQ(modeOf(packed), 0640u);
}

TEST(OutputSafety, DevicesFifosAndDescriptorsAreWrittenDirectlyAndKept) {
    TempDir dir;
    const PackedFiles files = makePacked(dir);
    const std::string packed = dir.file("in.vesk"), truncated = dir.file("cut.vesk");
    writeFile(packed, files.packed);
    writeFile(truncated, files.truncated);

    // The null device.
    EXPECT_EQ(runVesk({"d", packed, "/dev/null"}).exitStatus, 0);
    struct stat info;
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));

    // A FIFO, on success and on failure.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing run" : "successful run");
        pid_t pid = startProgram({"d", fails ? truncated : packed, fifo}, dir.file("o"), dir.file("e"));
        int reader = open(fifo.c_str(), O_RDONLY);
        ASSERT_GE(reader, 0);
        PipeDrain drain(reader);
        ProgramResult r = finishProgram(pid, dir.file("o"), dir.file("e"));
        const std::string received = drain.join();
        EXPECT_EQ(r.exitStatus, fails ? 1 : 0);
        if (!fails) {
            EXPECT_TRUE(received == files.text);
        }
        ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
    }

    // An inherited descriptor on a file opened for appending, named three
    // ways: written through the descriptor (not reopened, so not truncated),
    // and the file is neither replaced nor removed.
    for (const std::string name : {"/proc/self/fd/5", "/dev/fd/5", "/proc/thread-self/fd/5"}) {
        SCOPED_TRACE(name);
        const std::string sink = dir.file("sink");
        writeFile(sink, "head:");
        const ino_t inode = inodeOf(sink);
        for (bool fails : {false, true}) {
            ProgramResult r = runPreparedProgram({"d", fails ? truncated : packed, name}, [&sink] {
                int fd = open(sink.c_str(), O_WRONLY | O_APPEND);
                dup2(fd, 5);
                close(fd);
            });
            EXPECT_EQ(r.exitStatus, fails ? 1 : 0) << r.output;
        }
        EXPECT_EQ(inodeOf(sink), inode);
        const std::string data = readFile(sink);
        ASSERT_GE(data.size(), 5 + files.text.size());
        EXPECT_EQ(data.substr(0, 5), "head:");
        EXPECT_TRUE(data.substr(5, files.text.size()) == files.text);
        unlink(sink.c_str());
    }
    EXPECT_EQ(listDirectory(dir.path), (std::vector<std::string>{"cut.vesk", "fifo", "in.vesk"}));
}

}  // namespace
}  // namespace test
}  // namespace vesk
