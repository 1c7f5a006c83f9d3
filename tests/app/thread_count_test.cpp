// Runs of the program at several thread counts (VESK_THREADS): the same
// compressed bytes and console text as a one-thread run in every switch set,
// block size and in tar-aware mode; damaged files, a full device and an
// interrupt handled as a one-thread run handles them; values of VESK_THREADS
// that are not a positive integer refused before any file is touched.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "held_runs.h"
#include "sanitized_build.h"
#include "threaded_runs.h"

namespace vesk {
namespace test {
namespace {

// -c: blocks decoded ahead (raw modes) must enter the checksum too.
const char* const SWITCH_SETS[] = {"", "-a", "-r", "-ar", "-m", "-c", "-rc"};
// Each is compared with a run at VESK_THREADS=1.
const std::vector<const char*> THREAD_COUNTS =
    THREAD_SANITIZED ? std::vector<const char*>{"2", "8"} : std::vector<const char*>{"2", "3", "8"};

// About 2 MB of text, random bytes, runs and a small alphabet: 2000 blocks
// of 1000 bytes, 32 of 64 KiB.
std::string mixedInput() {
    std::string runs;
    for (int i = 0; i < 6000; ++i) runs += std::string(1 + i % 61, static_cast<char>('a' + i % 3));
    return textLike(900000, 51) + randomBytes(300000, 52) + runs.substr(0, 200000) +
           randomBytes(300000, 53, 4) + textLike(300000, 54);
}

// ---- Same bytes, same console, round trips -------------------------------

struct RunCase {
    bool tar;
    const char* blockSize;  // "" for the default
    const char* switches;
};

class ThreadedRuns : public ::testing::TestWithParam<std::tuple<bool, const char*, const char*>> {};

std::string caseName(const ::testing::TestParamInfo<ThreadedRuns::ParamType>& info) {
    std::string name = std::get<0>(info.param) ? "tar_" : "plain_";
    name += *std::get<1>(info.param) ? std::get<1>(info.param) : "default";
    name += "_";
    const std::string switches = std::get<2>(info.param);
    name += switches.empty() ? "none" : switches.substr(1);
    return name;
}

TEST_P(ThreadedRuns, SameBytesAndConsoleAsOneThreadAndRoundTrips) {
    const RunCase c{std::get<0>(GetParam()), std::get<1>(GetParam()), std::get<2>(GetParam())};
    TempDir dir;
    std::string input;
    if (c.tar) {
        input = makeTarArchive(dir.path);
        ASSERT_FALSE(input.empty()) << "tar failed";
    } else if (*c.blockSize) {
        input = mixedInput();
    } else {
        // Two blocks of the default 8 MiB.
        input = textLike((8u << 20) + 300000, 55);
    }
    const std::string in = dir.file(c.tar ? "archive.tar" : "input.bin"), packed = dir.file("packed.vesk"),
                      restored = dir.file("restored");
    writeFile(in, input);

    ProgramResult e1 = runVeskWithThreads("1", compressArgs(c.switches, c.blockSize, in, packed));
    ASSERT_EQ(e1.exitStatus, 0) << e1.output;
    EXPECT_EQ(e1.errors, "");
    const std::string reference = readFile(packed);
    ASSERT_GE(reference.size(), 13u);
    EXPECT_EQ(reference[12], c.tar ? 1 : 0) << "archive kind";
    if (c.tar) {
        EXPECT_NE(e1.output.find("sub/random.bin"), std::string::npos) << e1.output;
    }
    const std::string compressConsole = maskElapsedTime(e1.output);

    ProgramResult d1 = runVeskWithThreads("1", {"d", packed, restored});
    ASSERT_EQ(d1.exitStatus, 0) << d1.output;
    ASSERT_TRUE(readFile(restored) == input);
    const std::string decompressConsole = maskElapsedTime(d1.output);

    for (const char* threads : THREAD_COUNTS) {
        SCOPED_TRACE(std::string("VESK_THREADS=") + threads);
        unlink(packed.c_str());
        unlink(restored.c_str());
        ProgramResult e = runVeskWithThreads(threads, compressArgs(c.switches, c.blockSize, in, packed));
        EXPECT_EQ(e.exitStatus, 0) << e.output;
        EXPECT_EQ(e.errors, "");
        const std::string file = readFile(packed);
        EXPECT_EQ(file.size(), reference.size());
        EXPECT_TRUE(file == reference) << "compressed bytes differ from the one-thread file";
        EXPECT_EQ(maskElapsedTime(e.output), compressConsole);

        // The one-thread file, restored at this thread count.
        writeFile(packed, reference);
        ProgramResult d = runVeskWithThreads(threads, {"d", packed, restored});
        EXPECT_EQ(d.exitStatus, 0) << d.output;
        EXPECT_EQ(d.errors, "");
        EXPECT_TRUE(readFile(restored) == input) << "restored bytes differ";
        EXPECT_EQ(maskElapsedTime(d.output), decompressConsole);
    }
}

INSTANTIATE_TEST_SUITE_P(EverySwitchSetAndBlockSize, ThreadedRuns,
                         ::testing::Combine(::testing::Bool(), ::testing::Values("1000", "4k", "64k", ""),
                                            ::testing::ValuesIn(SWITCH_SETS)),
                         caseName);

// ---- Damaged and truncated files -----------------------------------------

class ThreadedDamagedFiles : public ::testing::TestWithParam<const char*> {};

// Decompresses `file` at one thread, then at each other count: the same
// exit status, the same error line or the same restored bytes, and no output
// left by a refused run. Returns the one-thread exit status.
int expectSameOutcomeAtEveryThreadCount(const TempDir& dir, const std::string& file) {
    const std::string damaged = dir.file("damaged.vesk"), out = dir.file("out.bin");
    writeFile(damaged, file);
    unlink(out.c_str());
    ProgramResult one = runVeskWithThreads("1", {"d", damaged, out});
    const std::string oneRestored = readFile(out);
    const bool oneLeftOutput = fileExists(out);
    if (one.exitStatus != 0) {
        EXPECT_EQ(one.exitStatus, 1);
        EXPECT_FALSE(oneLeftOutput);
        EXPECT_NE(errorLine(one.output), "") << one.output;
    }
    for (const char* threads : THREAD_COUNTS) {
        SCOPED_TRACE(std::string("VESK_THREADS=") + threads);
        unlink(out.c_str());
        ProgramResult r = runVeskWithThreads(threads, {"d", damaged, out});
        EXPECT_EQ(r.exitStatus, one.exitStatus) << r.output;
        EXPECT_EQ(r.signalNumber, 0);
        EXPECT_EQ(r.errors, "");
        if (one.exitStatus != 0) {
            EXPECT_EQ(errorLine(r.output), errorLine(one.output));
            EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n') -
                          std::count(one.output.begin(), one.output.end(), '\n'),
                      0);
            EXPECT_FALSE(fileExists(out));
        } else {
            EXPECT_TRUE(readFile(out) == oneRestored);
        }
    }
    return one.exitStatus;
}

TEST_P(ThreadedDamagedFiles, RefusedWithTheSameLineAndNoOutputAtEveryThreadCount) {
    const std::string switches = GetParam();
    TempDir dir;
    // 600 KB in blocks of 4 KiB: damage early, in the middle and near the
    // end, while other blocks are in flight.
    const std::string original = textLike(400000, 61) + randomBytes(200000, 62, 8);
    const std::string in = dir.file("original.bin"), packed = dir.file("original.vesk");
    writeFile(in, original);
    ASSERT_EQ(runVeskWithThreads("1", compressArgs(switches, "4k", in, packed)).exitStatus, 0);
    const std::string file = readFile(packed);
    ASSERT_GT(file.size(), 2000u);

    const size_t n = file.size();
    const size_t cuts[] = {0, 12, 13, 14, n / 10, n / 2, n - 40, n - 1};
    for (size_t k = 0; k < sizeof cuts / sizeof cuts[0]; k += caseStep(2)) {
        SCOPED_TRACE("cut to " + std::to_string(cuts[k]) + " of " + std::to_string(n));
        EXPECT_EQ(expectSameOutcomeAtEveryThreadCount(dir, file.substr(0, cuts[k])), 1);
    }
    const size_t changes[] = {20, n / 7, n / 2, n - 3 * n / 10, n - 30};
    for (size_t k = 0; k < sizeof changes / sizeof changes[0]; k += caseStep(2)) {
        const size_t at = changes[k];
        SCOPED_TRACE("bytes changed at " + std::to_string(at));
        std::string damaged = file;
        for (size_t i = at; i < at + 4; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
        expectSameOutcomeAtEveryThreadCount(dir, damaged);
    }
    // The header announces more data than the blocks hold.
    std::string longer = file;
    longer[6] = static_cast<char>(longer[6] + 1);
    EXPECT_EQ(expectSameOutcomeAtEveryThreadCount(dir, longer), 1);
    // Stray bytes after the stream.
    EXPECT_EQ(expectSameOutcomeAtEveryThreadCount(dir, file + std::string(9, '\x7F')), 1);
}

INSTANTIATE_TEST_SUITE_P(EverySwitchSet, ThreadedDamagedFiles, ::testing::ValuesIn(SWITCH_SETS),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const std::string s = info.param;
                             return s.empty() ? std::string("none") : s.substr(1);
                         });

// ---- A full device and an interrupt at eight threads ----------------------

TEST(ThreadedFailures, WriteFailureOnAFullDeviceAtEightThreads) {
    TempDir dir;
    const std::string device = dir.file("full");
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "mknod not permitted: " << std::strerror(errno);
    const std::string in = dir.file("in.bin"), archive = dir.file("in.tar"), packed = dir.file("in.vesk");
    writeFile(in, mixedInput());
    const std::string tar = makeTarArchive(dir.path);
    ASSERT_FALSE(tar.empty());
    writeFile(archive, tar);
    ASSERT_EQ(runVeskWithThreads("8", {"e", "64k", in, packed}).exitStatus, 0);
    const std::vector<std::string> before = listDirectory(dir.path);

    const std::vector<std::vector<std::string>> runs = {
        {"e", "4k", in, device}, {"e", "-a", "4k", in, device}, {"e", "-m", "64k", in, device},
        {"e", "-r", in, device}, {"e", "4k", archive, device},  {"e", "-ar", archive, device},
        {"d", packed, device},
    };
    for (const auto& args : runs) {
        std::string name;
        for (const std::string& a : args) name += a + " ";
        SCOPED_TRACE(name);
        ProgramResult r = runVeskWithThreads("8", args);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(errorLine(r.output), "Error: can not write output file (disk full?)\n") << r.output;
        EXPECT_EQ(r.errors, "");
        struct stat info;
        ASSERT_EQ(stat(device.c_str(), &info), 0) << "a device is never removed";
        EXPECT_TRUE(S_ISCHR(info.st_mode));
        EXPECT_EQ(listDirectory(dir.path), before) << "nothing left beside the device";
    }
}

// The size of the temporary file a run writing `out` keeps beside it (the
// final name appears only when the run succeeds), or -1 while there is none.
long long temporarySizeOf(const std::string& dir, const std::string& out) {
    const std::string prefix = out.substr(out.rfind('/') + 1) + ".vesk-";
    for (const std::string& name : listDirectory(dir)) {
        struct stat info;
        if (name.compare(0, prefix.size(), prefix) == 0 && stat((dir + "/" + name).c_str(), &info) == 0)
            return static_cast<long long>(info.st_size);
    }
    return -1;
}

// Starts the run, held by its console (held_runs.h) some 40 blocks in, waits
// until it has written some of its output (which it has before it is held:
// blocks are written in order as their progress is shown, with at most a
// few MiB in flight), sends SIGINT; the run must end by the signal and
// leave no output.
void expectInterruptLeavesNoOutput(const TempDir& dir, const std::vector<std::string>& args,
                                   const std::string& out, size_t writtenBeforeSignal) {
    const std::vector<std::string> before = listDirectory(dir.path);
    HeldRun run(args, [] { setenv("VESK_THREADS", "8", 1); });
    EXPECT_TRUE(waitWhileRunning(run, "it wrote " + std::to_string(writtenBeforeSignal) + " bytes", [&] {
        return temporarySizeOf(dir.path, out) >= static_cast<long long>(writtenBeforeSignal);
    }));
    kill(run.pid, SIGINT);
    ProgramResult r = run.finish();
    EXPECT_EQ(r.signalNumber, SIGINT) << "exit status " << r.exitStatus << ": " << r.output;
    EXPECT_FALSE(fileExists(out));
    EXPECT_EQ(listDirectory(dir.path), before);
}

TEST(ThreadedFailures, InterruptAtEightThreadsRemovesThePartialOutput) {
    TempDir dir;
    // 24 MiB of random bytes in blocks of 256 KiB, plain and as a tar
    // archive; the signal comes once the first blocks are out.
    const std::string in = dir.file("in.bin"), packed = dir.file("in.vesk"), out = dir.file("out");
    writeFile(in, randomBytes(24 << 20, 71));
    {
        SCOPED_TRACE("compressing, -m");
        expectInterruptLeavesNoOutput(dir, {"e", "-m", "256k", in, out}, out, 600000);
    }
    {
        SCOPED_TRACE("compressing, raw");
        expectInterruptLeavesNoOutput(dir, {"e", "256k", in, out}, out, 600000);
    }
    ASSERT_EQ(runVeskWithThreads("8", {"e", "256k", in, packed}).exitStatus, 0);
    {
        SCOPED_TRACE("decompressing");
        expectInterruptLeavesNoOutput(dir, {"d", packed, out}, out, 2 << 20);
    }

    // The same bytes as the one member of a tar archive, in tar-aware mode.
    const std::string archive = dir.file("in.tar");
    const std::string command = "tar --format=gnu -cf '" + archive + "' -C '" + dir.path + "' in.bin";
    ASSERT_EQ(std::system(command.c_str()), 0);
    unlink(in.c_str());
    unlink(packed.c_str());
    {
        SCOPED_TRACE("compressing a tar archive");
        expectInterruptLeavesNoOutput(dir, {"e", "256k", archive, out}, out, 600000);
    }
    ASSERT_EQ(runVeskWithThreads("8", {"e", "256k", archive, packed}).exitStatus, 0);
    ASSERT_EQ(static_cast<uint8_t>(readFile(packed)[12]), 1) << "tar-aware";
    {
        SCOPED_TRACE("decompressing a tar archive");
        expectInterruptLeavesNoOutput(dir, {"d", packed, out}, out, 2 << 20);
    }
}

// ---- VESK_THREADS ----------------------------------------------------------

TEST(ThreadSetting, NotAPositiveIntegerIsRefusedBeforeAnyFileIsTouched) {
    TempDir dir;
    const std::string in = dir.file("in.txt"), packed = dir.file("in.vesk"), out = dir.file("out"),
                      existing = dir.file("existing");
    writeFile(in, textLike(50000, 81));
    ASSERT_EQ(runVeskWithThreads("1", {"e", "1000", in, packed}).exitStatus, 0);
    writeFile(existing, "precious");
    const std::vector<std::string> before = listDirectory(dir.path);
    for (const char* value : {"0", "-1", "abc", "2x", " 2", "+3", "1.5", "00"}) {
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"e", in, out},
                 {"e", "-m", "1000", in, existing},
                 {"d", packed, out},
                 {"d", packed, existing},
                 {"e", dir.file("missing"), out},  // refused for the setting, not the file
                 {"d", dir.file("missing"), out}}) {
            std::string name = std::string("VESK_THREADS='") + value + "' ";
            for (const std::string& a : args) name += a + " ";
            SCOPED_TRACE(name);
            ProgramResult r = runVeskWithThreads(value, args);
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_EQ(r.output, "Error: VESK_THREADS must be a positive integer\n");
            EXPECT_EQ(r.errors, "");
            EXPECT_EQ(listDirectory(dir.path), before);
            EXPECT_EQ(readFile(existing), "precious");
        }
    }
}

TEST(ThreadSetting, EmptyAndHugeValuesRunAsUsual) {
    TempDir dir;
    const std::string in = dir.file("in.txt"), reference = dir.file("one.vesk"), out = dir.file("out.vesk");
    const std::string input = textLike(300000, 82);
    writeFile(in, input);
    ASSERT_EQ(runVeskWithThreads("1", {"e", "-m", "4k", in, reference}).exitStatus, 0);
    for (const char* value : {"", "16", "100000", "99999999999999999999"}) {
        SCOPED_TRACE(std::string("VESK_THREADS='") + value + "'");
        unlink(out.c_str());
        ProgramResult e = runVeskWithThreads(value, {"e", "-m", "4k", in, out});
        EXPECT_EQ(e.exitStatus, 0) << e.output;
        EXPECT_TRUE(readFile(out) == readFile(reference));
        const std::string restored = dir.file("restored");
        ProgramResult d = runVeskWithThreads(value, {"d", out, restored});
        EXPECT_EQ(d.exitStatus, 0) << d.output;
        EXPECT_TRUE(readFile(restored) == input);
        unlink(restored.c_str());
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
