// End-to-end runs of the vesk program: round trips in every switch set and
// block size, the console lines, exit statuses, and refused runs that must
// leave no output file behind.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>

#include <dirent.h>

#include "held_runs.h"
#include "program_runner.h"

namespace vesk {
namespace test {
namespace {

const char* const SWITCH_SETS[] = {"", "-a", "-r", "-ar", "-m", "-f"};

// Compresses and decompresses bytes; expects both runs to succeed and the
// bytes to come back. Returns the compressed file.
std::string roundTrip(const TempDir& dir, const std::string& bytes, const std::string& switches,
                      const std::string& blockSize, const std::string& name = "input.bin") {
    const std::string in = dir.file(name), packed = dir.file("packed.vesk"), out = dir.file("restored.bin");
    writeFile(in, bytes);
    ProgramResult e = runVesk(compressArgs(switches, blockSize, in, packed));
    EXPECT_EQ(e.exitStatus, 0) << e.output;
    EXPECT_EQ(e.errors, "");
    ProgramResult d = runVesk({"d", packed, out});
    EXPECT_EQ(d.exitStatus, 0) << d.output;
    EXPECT_EQ(d.errors, "");
    EXPECT_TRUE(readFile(out) == bytes)
        << "switches '" << switches << "' block size '" << blockSize << "' length " << bytes.size();
    return readFile(packed);
}

std::string allByteValues(size_t n, uint32_t seed) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i);
    std::shuffle(bytes.begin(), bytes.end(), std::mt19937(seed));
    return bytes;
}

TEST(EndToEnd, RoundTripsInEverySwitchSetAndBlockSize) {
    TempDir dir;
    struct Input {
        const char* name;
        std::string bytes;
    };
    std::string runs;
    for (int i = 0; i < 300; ++i) runs += std::string(1 + i % 37, static_cast<char>('a' + i % 5));
    const Input inputs[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"two bytes", "ab"},
        {"text", textLike(150000, 1)},
        {"real text", readFile("/usr/share/common-licenses/GPL-3").substr(0, 40000)},
        {"random", randomBytes(70000, 2)},
        {"binary alphabet", randomBytes(50000, 3, 2)},
        {"all 256 values", allByteValues(256 * 40, 4)},
        {"runs", runs},
        {"zeros", std::string(100000, '\0')},
    };
    for (const Input& input : inputs) {
        for (const char* switches : SWITCH_SETS) {
            for (const char* blockSize : {"", "64k", "1000"}) {
                SCOPED_TRACE(std::string(input.name) + " " + switches + " " + blockSize);
                roundTrip(dir, input.bytes, switches, blockSize);
            }
        }
    }
}

TEST(EndToEnd, BlockBoundaries) {
    // Exactly B, 2 x B and 2 x B + 1 bytes, for each block size.
    TempDir dir;
    const struct {
        const char* argument;
        size_t size;
    } blockSizes[] = {{"1000", 1000}, {"64k", 65536}, {"", 8u << 20}};
    for (const auto& block : blockSizes) {
        const std::string text = textLike(2 * block.size + 1, 7);
        std::vector<size_t> lengths{block.size, 2 * block.size, 2 * block.size + 1};
        if (block.size > 65536) lengths = {block.size};  // keep the default size to one run
        for (size_t length : lengths) {
            for (const char* switches : SWITCH_SETS) {
                SCOPED_TRACE(std::string(switches) + " " + block.argument + " " + std::to_string(length));
                roundTrip(dir, text.substr(0, length), switches, block.argument);
                if (block.size > 65536) break;
            }
        }
    }
}

TEST(EndToEnd, HeaderBytesAndConsoleLines) {
    TempDir dir;
    std::string packed = roundTrip(dir, textLike(1000, 3), "-a", "");
    const uint8_t expected[] = {0x00, 0x00, 0x80, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    ASSERT_GE(packed.size(), 13u);
    EXPECT_EQ(0, std::memcmp(packed.data(), expected, 13));

    // 1 MiB in blocks of 64 KiB: 16 blocks and a memory line of 0 MB.
    const std::string in = dir.file("in.bin"), out = dir.file("out.vesk");
    writeFile(in, textLike(1 << 20, 4));
    ProgramResult e = runVesk({"e", "64k", in, out});
    ASSERT_EQ(e.exitStatus, 0);
    EXPECT_NE(e.output.find("Max Blocksize: 65536 bytes\n"), std::string::npos) << e.output;
    EXPECT_NE(e.output.find("Memory Usage: Approx. 0 MB\n"), std::string::npos);
    EXPECT_NE(e.output.find("Transforming block 16 of 16" + std::string(13, ' ') + "\r"), std::string::npos);
    EXPECT_NE(e.output.find("Encoding block 1 of 16" + std::string(12, ' ') + "\r"), std::string::npos);
    EXPECT_NE(e.output.find(std::string(37, ' ') + "\r"), std::string::npos);
    EXPECT_NE(e.output.find("Elapsed time : "), std::string::npos);
    const std::string summary = "Compression: 1048576 -> " + std::to_string(readFile(out).size()) + "\n\n";
    ASSERT_GE(e.output.size(), summary.size());
    EXPECT_EQ(e.output.substr(e.output.size() - summary.size()), summary);

    ProgramResult d = runVesk({"d", out, dir.file("back.bin")});
    ASSERT_EQ(d.exitStatus, 0);
    EXPECT_NE(d.output.find("Decoding block 3 of 16" + std::string(15, ' ') + "\r"), std::string::npos);
    EXPECT_NE(d.output.find("Reversing transform block 16 of 16" + std::string(15, ' ') + "\r"),
              std::string::npos);
    EXPECT_NE(d.output.find(std::string(54, ' ') + "\r"), std::string::npos);
    EXPECT_NE(d.output.find(std::string(17, ' ') + "\n"), std::string::npos);
}

// The elapsed time varies; everything else is fixed to the byte.
std::string maskElapsed(const std::string& console) {
    return std::regex_replace(console, std::regex("Elapsed time : [0-9.e+-]+"), "Elapsed time : T");
}

TEST(EndToEnd, ExactConsoleOutput) {
    TempDir dir;
    const std::string in = dir.file("in.txt"), packed = dir.file("in.vesk"), out = dir.file("out.txt");
    writeFile(in, textLike(1000, 21));
    ProgramResult e = runVesk({"e", in, packed});
    ASSERT_EQ(e.exitStatus, 0);
    const std::string size = std::to_string(readFile(packed).size());
    EXPECT_EQ(maskElapsed(e.output),
              "Max Blocksize: 1000 bytes\n"
              "Memory Usage: Approx. 0 MB\n"
              "Transforming block 1 of 1" +
                  std::string(13, ' ') + "\r" + "Encoding block 1 of 1" + std::string(12, ' ') + "\r" +
                  std::string(37, ' ') + "\r" + "Elapsed time : T" + std::string(20, ' ') + "\n" +
                  "Compression: 1000 -> " + size + "\n\n");
    ProgramResult d = runVesk({"d", packed, out});
    ASSERT_EQ(d.exitStatus, 0);
    EXPECT_EQ(maskElapsed(d.output), "Decoding block 1 of 1" + std::string(15, ' ') + "\r" +
                                         "Reversing transform block 1 of 1" + std::string(15, ' ') + "\r" +
                                         std::string(54, ' ') + "\r" + "Elapsed time : T" +
                                         std::string(17, ' ') + "\n");
}

TEST(EndToEnd, EmptyInputInRawModeIsTheHeaderAlone) {
    TempDir dir;
    std::string packed = roundTrip(dir, "", "", "");
    ASSERT_EQ(packed.size(), 13u);
    EXPECT_EQ(packed.substr(4, 4), std::string(4, '\0'));
    // With the range coder the empty stream is its five finishing bytes.
    EXPECT_EQ(roundTrip(dir, "", "-a", "").size(), 18u);
}

TEST(EndToEnd, CommandLineFailuresExitWithStatusOne) {
    TempDir dir;
    const std::string in = dir.file("in.txt"), out = dir.file("out.vesk");
    writeFile(in, "hello hello hello");
    const struct {
        std::vector<std::string> args;
        const char* message;
        int status;
    } cases[] = {
        {{"e", in}, "Usage: \n", 1},
        {{"e", "-a", in}, "Usage: \n", 1},
        {{"d", "-a", in, out}, "Too many paramaters\n", 1},
        {{"x", in, out}, "Invalid command\n", 1},
        {{"e", "0", in, out}, "Error: block size must be at least 1 byte\n", 1},
        {{"e", "4g", in, out}, "Error: block size '4g' does not fit in 32 bits\n", 1},
        {{"e", "abc", in, out}, "Error: block size 'abc' is not a number", 1},
        {{"e", dir.file("missing"), out}, "Error: can not locate input file\n", 1},
        {{"d", dir.file("missing"), out}, "Error: can not locate input file\n", 1},
        {{"e", in, dir.file("no/such/dir/out")}, "Error: can not create output file\n", 1},
        {{"e", in, in}, "Error: input and output are the same file\n", 1},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const std::string& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        ProgramResult r = runVesk(c.args);
        EXPECT_EQ(r.exitStatus, c.status);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.errors, "");
        EXPECT_FALSE(fileExists(out));
    }
    EXPECT_EQ(readFile(in), "hello hello hello");
}

TEST(EndToEnd, UnknownSwitchPrintsUsageAndStillRuns) {
    TempDir dir;
    const std::string in = dir.file("in.txt"), out = dir.file("out.vesk");
    writeFile(in, textLike(5000, 9));
    ProgramResult r = runVesk({"e", "-xq", in, out});
    EXPECT_EQ(r.exitStatus, 0);
    size_t first = r.output.find("Usage: \n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(r.output.find("Usage: \n", first + 1), std::string::npos);  // once per letter
    std::string packed = readFile(out);
    ASSERT_GE(packed.size(), 13u);
    EXPECT_EQ(packed.substr(8, 4), std::string(4, '\0'));  // flags 0
}

TEST(EndToEnd, RefusedRunsLeaveAnExistingOutputUntouched) {
    TempDir dir;
    const std::string in = dir.file("in.txt"), out = dir.file("out.vesk");
    writeFile(in, "some text");
    writeFile(out, "precious");
    EXPECT_EQ(runVesk({"e", "0", in, out}).exitStatus, 1);
    EXPECT_EQ(runVesk({"e", dir.file("missing"), out}).exitStatus, 1);
    EXPECT_EQ(readFile(out), "precious");

    // The same file through a hard link is still the same file.
    const std::string link = dir.file("link.txt");
    ASSERT_EQ(::link(in.c_str(), link.c_str()), 0);
    ProgramResult r = runVesk({"e", in, link});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.output.find("same file"), std::string::npos);
    EXPECT_EQ(readFile(in), "some text");
}

TEST(EndToEnd, InputsOfFourGibibytesAreRefused) {
    TempDir dir;
    const std::string in = dir.file("huge.bin"), out = dir.file("out.vesk");
    int fd = open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4294967296ll), 0);  // sparse
    close(fd);
    ProgramResult r = runVesk({"e", in, out});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.output.find("4 GiB"), std::string::npos) << r.output;
    EXPECT_FALSE(fileExists(out));
}

TEST(EndToEnd, BlockLargerThanSupportedIsRefused) {
    TempDir dir;
    const std::string in = dir.file("in.bin"), out = dir.file("out.vesk");
    // A sparse input of 1 GiB with a 1 GiB block: refused before the output exists.
    int fd = open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 1ll << 30), 0);
    close(fd);
    ProgramResult r = runVesk({"e", "1g", in, out});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.output.find("largest supported block size"), std::string::npos) << r.output;
    EXPECT_FALSE(fileExists(out));
}

TEST(EndToEnd, FailedAllocationIsReportedAndLeavesNoOutput) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit allows";
#endif
    TempDir dir;
    const std::string in = dir.file("in.bin"), out = dir.file("out.vesk");
    int fd = open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 200ll << 20), 0);  // sparse: a 200 MiB block needs 1.2 GB
    close(fd);
    ProgramResult r = runVesk({"e", "200m", in, out}, [] {
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = 400000ull * 1024;  // address space
        setrlimit(RLIMIT_AS, &limit);
    });
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.output.find("Error: not enough memory\n"), std::string::npos) << r.output;
    EXPECT_FALSE(fileExists(out));
}

// A run held by its console (held_runs.h) cannot end before the test lets
// it go on: 1 MiB in blocks of 1000 bytes makes far more console text than
// a stdio buffer holds.
TEST(EndToEnd, InterruptRemovesThePartialOutput) {
    TempDir dir;
    const std::string in = dir.file("in.bin"), packed = dir.file("in.vesk"), out = dir.file("out");
    writeFile(in, randomBytes(1 << 20, 6));
    ASSERT_EQ(runVesk({"e", "1000", in, packed}).exitStatus, 0);
    const std::vector<std::string> before = listDirectory(dir.path);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"e", "-m", "1000", in, out}, std::vector<std::string>{"d", packed, out}}) {
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(args[0] + ", signal " + std::to_string(signalNumber));
            HeldRun run(args);
            // Once the run has created its output, it is interrupted.
            ASSERT_TRUE(waitForTemporaryOf(run, out));
            kill(run.pid, signalNumber);
            ProgramResult r = run.finish();
            EXPECT_EQ(r.signalNumber, signalNumber);  // ended as the signal would end it
            EXPECT_FALSE(fileExists(out));
            EXPECT_EQ(listDirectory(dir.path), before);
        }
    }
}

// A signal the parent ignored (nohup, a background job) stays ignored: the
// run goes on to the end and its output is right.
TEST(EndToEnd, SignalsIgnoredByTheParentStayIgnored) {
    TempDir dir;
    const std::string original = randomBytes(1 << 20, 10);
    const std::string in = dir.file("in.bin"), packed = dir.file("in.vesk"),
                      restored = dir.file("restored.bin");
    writeFile(in, original);
    auto ignoreAll = [] {
        for (int signalNumber : {SIGHUP, SIGINT, SIGTERM}) signal(signalNumber, SIG_IGN);
    };
    const struct {
        std::vector<std::string> args;
        std::string out;
    } runs[] = {{{"e", "-m", "1000", in, packed}, packed}, {{"d", packed, restored}, restored}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.args[0]);
        HeldRun held(run.args, ignoreAll);
        // While the run is held with its output created, it is sent each
        // signal; then it goes on.
        ASSERT_TRUE(waitForTemporaryOf(held, run.out));
        for (int signalNumber : {SIGHUP, SIGINT, SIGTERM}) kill(held.pid, signalNumber);
        ProgramResult r = held.finish();
        EXPECT_EQ(r.signalNumber, 0);
        EXPECT_EQ(r.exitStatus, 0) << r.output;
    }
    EXPECT_TRUE(readFile(restored) == original);
}

// The figures the console shows: the memory line for blocks of a few MiB is
// floor(6 x B / 1048576) for the effective block size B, and the elapsed
// time lies between 0 and the wall time measured around the whole run.
double elapsedSeconds(const std::string& console) {
    std::smatch match;
    if (!std::regex_search(console, match, std::regex("Elapsed time : ([0-9.e+-]+) *\n"))) return -1.0;
    return std::stod(match[1].str());
}

TEST(EndToEnd, ConsoleFigures) {
    TempDir dir;
    std::string tar(512, '\0');
    std::memcpy(&tar[0], "big", 3);
    std::snprintf(&tar[124], 12, "%011o", 3u << 20);
    tar += textLike(3 << 20, 12) + std::string(1024, '\0');
    const struct {
        const char* name;
        std::string bytes;
        const char* blockSize;
        const char* memoryLine;
    } cases[] = {
        // B = L = 3000000: 17.17 MiB.
        {"in.bin", textLike(3000000, 11), "", "Memory Usage: Approx. 17 MB\n"},
        // B = 2500 KiB: 14.65 MiB.
        {"in.bin", textLike(3000000, 11), "2500k", "Memory Usage: Approx. 14 MB\n"},
        // B = 1 MiB exactly, of a longer input: 6 MiB.
        {"in.bin", textLike(3000000, 11), "1m", "Memory Usage: Approx. 6 MB\n"},
        // The tar-aware driver: B = L = 3 MiB + 1536, just above 18 MiB.
        {"in.tar", tar, "", "Memory Usage: Approx. 18 MB\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.blockSize);
        const std::string in = dir.file(c.name), packed = dir.file("packed.vesk"), out = dir.file("restored");
        writeFile(in, c.bytes);
        std::vector<std::string> args{"e"};
        if (*c.blockSize) args.push_back(c.blockSize);
        args.push_back(in);
        args.push_back(packed);
        for (const std::vector<std::string>& run : {args, std::vector<std::string>{"d", packed, out}}) {
            SCOPED_TRACE(run[0]);
            const auto before = std::chrono::steady_clock::now();
            ProgramResult r = runVesk(run);
            const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
            ASSERT_EQ(r.exitStatus, 0) << r.output;
            if (run[0] == "e") {
                EXPECT_NE(r.output.find(c.memoryLine), std::string::npos) << r.output;
            }
            // Each run codes megabytes: its block loop takes some milliseconds.
            const double elapsed = elapsedSeconds(r.output);
            EXPECT_GT(elapsed, 0.0) << r.output;
            EXPECT_LE(elapsed, wall) << r.output;
        }
        EXPECT_TRUE(readFile(out) == c.bytes);
    }
}

TEST(EndToEnd, InputThatShrinksWhileReadIsRefused) {
    TempDir dir;
    const std::string in = dir.file("in.bin"), out = dir.file("out.vesk");
    for (const char* name : {"in.bin", "in.tar"}) {
        SCOPED_TRACE(name);
        const std::string input = dir.file(name);
        // A tar archive of one big member, or plain bytes: 32 MiB read in 64 KiB blocks.
        std::string bytes = randomBytes(32 << 20, 8);
        if (std::string(name) == "in.tar") {
            std::string header(512, '\0');
            std::memcpy(&header[0], "big", 3);
            std::snprintf(&header[124], 12, "%011o", (32u << 20) - 1024);
            bytes.replace(0, 512, header);
            bytes.replace(bytes.size() - 512, 512, std::string(512, '\0'));
        }
        writeFile(input, bytes);
        // One thread reads the input block by block as it codes it, and the
        // run is held by its console (held_runs.h) after some 50 of its 512
        // blocks, so the cut comes while most of it is still unread.
        ScopedEnvironment oneThread("VESK_THREADS", "1");
        HeldRun run({"e", "64k", input, out});
        ASSERT_TRUE(waitForTemporaryOf(run, out));
        ASSERT_EQ(truncate(input.c_str(), 3 << 20), 0);
        ProgramResult r = run.finish();
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.output.find("Error: input file changed while it was being read"), std::string::npos)
            << r.output;
        EXPECT_FALSE(fileExists(out));
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
