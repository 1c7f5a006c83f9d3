// The program's decompression memory limit, VESK_MEMLIMIT: bad values are
// refused before any file is touched, like VESK_THREADS; a file whose blocks
// would take more memory than the limit is refused with one line, exit
// status 1 and no output, and one that fits decodes as without a limit.
#include <gtest/gtest.h>

#include "program_runner.h"
#include "threaded_runs.h"

namespace vesk {
namespace test {
namespace {

// A valid 36-byte file whose header announces one block of 959 MiB: the
// decoder would ask for about 6 GB before it finds the block damaged.
std::string hugeBlockFile() {
    // The braced list keeps the zero bytes, where a string literal would end at the first one.
    // Bytes 0 to 3 and 4 to 7 each hold 0x3BF00000 in little-endian order, which is 959 << 20. The
    // casts are needed because 0xF0 does not fit a signed char, and braces reject narrowing.
    std::string file = {0, 0, static_cast<char>(0xF0), 0x3B, 0, 0, static_cast<char>(0xF0), 0x3B, 0, 0, 0,
                        0, 0};
    // Pads the 13 bytes above to the full 36.
    file += std::string(23, '\0');
    return file;
}

// Holds the whole line with its newline, for an exact comparison; the conventional interface words
// the same refusal differently.
const char* const LIMIT_LINE =
    "Error: decompressing this file would take more memory than the limit allows\n";

// The last two values overflow 64 bits by different routes: 18446744073709551616 is 2^64 as
// written, while 17179869184g is 2^34, which fits until the suffix multiplies it by 2^30.
TEST(MemoryLimitSetting, BadValuesAreRefusedBeforeAnyFileIsTouched) {
    TempDir dir;
    const std::string in = dir.file("in.txt"), packed = dir.file("in.vesk"), out = dir.file("out"),
                      existing = dir.file("existing");
    writeFile(in, textLike(50000, 91));
    ASSERT_EQ(runVesk({"e", "1000", in, packed}).exitStatus, 0);
    writeFile(existing, "precious");
    // Taken once every fixture exists, so any later difference in the listing comes from a refused
    // run.
    const std::vector<std::string> before = listDirectory(dir.path);
    for (const char* value :
         {"-1", "abc", "2x", " 2", "+3", "1.5", "k", "10kb", "18446744073709551616", "17179869184g"}) {
        // Compression is refused too, though the limit concerns decompression. With the missing
        // input, the expected line still names the variable, which shows that the value is checked
        // before the input is looked for.
        for (const auto& args : std::vector<std::vector<std::string>>{{"d", packed, out},
                                                                      {"d", packed, existing},
                                                                      {"e", in, out},
                                                                      {"d", dir.file("missing"), out}}) {
            SCOPED_TRACE(std::string("VESK_MEMLIMIT='") + value + "' " + args[0] + " " + args.back());
            ProgramResult r = runVeskWithEnvironment(args, {{"VESK_MEMLIMIT", value}});
            EXPECT_EQ(r.exitStatus, 1);
            // The whole output is compared, so nothing else may be printed before the refusal.
            EXPECT_EQ(r.output,
                      "Error: VESK_MEMLIMIT must be a byte count, optionally ending in k, m or g\n");
            EXPECT_EQ(r.errors, "");
            EXPECT_EQ(listDirectory(dir.path), before);
            EXPECT_EQ(readFile(existing), "precious");
        }
    }
}

// The block alone, 959 MiB, would fit in 1g (1024 MiB), so that case passes only if the decoder's
// other memory is counted as well.
TEST(MemoryLimitSetting, AFileBeyondTheLimitIsRefusedWithNoOutput) {
    TempDir dir;
    const std::string huge = dir.file("huge.vesk"), out = dir.file("out"), existing = dir.file("existing");
    writeFile(huge, hugeBlockFile());
    writeFile(existing, "precious");
    const std::vector<std::string> before = listDirectory(dir.path);
    for (const char* value : {"1g", "100m", "4096k", "1000000"}) {
        for (const char* threads : {"1", "4"}) {
            // One target does not exist and must not appear; the other must keep its contents.
            for (const std::string& target : {out, existing}) {
                SCOPED_TRACE(std::string("VESK_MEMLIMIT=") + value + " VESK_THREADS=" + threads + " " +
                             target);
                ProgramResult r = runVeskWithEnvironment(
                    {"d", huge, target}, {{"VESK_MEMLIMIT", value}, {"VESK_THREADS", threads}});
                EXPECT_EQ(r.exitStatus, 1);
                EXPECT_EQ(errorLine(r.output), LIMIT_LINE) << r.output;
                EXPECT_EQ(r.errors, "");
                EXPECT_EQ(listDirectory(dir.path), before);
                EXPECT_EQ(readFile(existing), "precious");
            }
        }
    }
}

TEST(MemoryLimitSetting, FilesWithinTheLimitDecodeAsWithout) {
    TempDir dir;
    const std::string in = dir.file("in.txt"), packed = dir.file("in.vesk"), out = dir.file("out");
    // 3 MiB in blocks of 256 KiB makes 12 blocks, enough to give each of eight threads work.
    const std::string input = textLike(3 << 20, 92);
    writeFile(in, input);
    ASSERT_EQ(runVesk({"e", "256k", in, packed}).exitStatus, 0);
    // 256 KiB blocks take under 5 MB on one thread; 20m is too little for
    // eight threads, so the run goes on fewer.
    for (const char* value : {"", "0", "20m", "20M", "1g", "18446744073709551615"}) {
        // With 20m shared by eight threads, each would have 2.5 MB, below what one block takes.
        // The largest value, 2^64 - 1, is the last one accepted: one more is refused in the
        // bad-value test.
        for (const char* threads : {"1", "8"}) {
            SCOPED_TRACE(std::string("VESK_MEMLIMIT='") + value + "' VESK_THREADS=" + threads);
            ProgramResult r = runVeskWithEnvironment({"d", packed, out},
                                                     {{"VESK_MEMLIMIT", value}, {"VESK_THREADS", threads}});
            EXPECT_EQ(r.exitStatus, 0) << r.output;
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing 3 MiB of text.
            EXPECT_TRUE(readFile(out) == input);
        }
    }
}

// Here the messages are expected in r.errors, where the letter commands leave it empty and report
// in r.output.
TEST(MemoryLimitSetting, TheConventionalInterfaceTakesItToo) {
    TempDir dir;
    const std::string huge = dir.file("huge.vesk");
    writeFile(huge, hugeBlockFile());
    const std::vector<std::string> before = listDirectory(dir.path);
    {
        SCOPED_TRACE("a file beyond the limit");
        // No output name is given, so the unchanged listing below is what shows that none was
        // created.
        ProgramResult r = runVeskWithEnvironment({"-d", huge}, {{"VESK_MEMLIMIT", "100m"}});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.errors.find("decompression would take more memory than the limit set"), std::string::npos)
            << r.errors;
        EXPECT_EQ(listDirectory(dir.path), before) << "no output, the input kept";
    }
    {
        SCOPED_TRACE("a bad value");
        ProgramResult r = runVeskWithEnvironment({"-d", huge}, {{"VESK_MEMLIMIT", "12q"}});
        EXPECT_EQ(r.exitStatus, 1);
        // An exact match, with the program's name as prefix where the letter commands print
        // "Error: ". The file is the oversized one again, yet the bad value is what gets reported.
        EXPECT_EQ(r.errors, "vesk: VESK_MEMLIMIT must be a byte count, optionally ending in k, m or g\n");
        EXPECT_EQ(listDirectory(dir.path), before);
    }
}

TEST(MemoryLimitSetting, TheOptionAndTheVariableTakeTheSameValues) {
    // `--memlimit=V` and `VESK_MEMLIMIT=V` on one file: the same outcome for
    // every V. A file of 1000-byte blocks on one thread needs a few MiB, so
    // the sizes from 1m to 8m cross its need: Nm must read as N * 1024 KiB
    // and N * 1048576 bytes.
    TempDir dir;
    const std::string in = dir.file("in.txt"), packed = dir.file("in.txt.vesk");
    const std::string input = textLike(20000, 93);
    writeFile(in, input);
    ASSERT_EQ(runVesk({"--block-size=1000", in}).exitStatus, 0);
    // 0: accepted and restored; 1: refused by the limit; 2: a bad value.
    const auto outcomes = [&packed, &input](const std::string& value) {
        ProgramResult byOption = runVeskWithEnvironment({"-dc", "-T1", "--memlimit=" + value, packed}, {});
        ProgramResult byVariable = runVeskWithEnvironment({"-dc", "-T1", packed}, {{"VESK_MEMLIMIT", value}});
        const auto outcome = [&input](const ProgramResult& r) {
            if (r.exitStatus == 0 && r.output == input) return 0;
            if (r.exitStatus == 1 && r.output.empty() &&
                r.errors.find("more memory than the limit") != std::string::npos)
                return 1;
            if (r.exitStatus == 1 && r.output.empty() && r.errors.find("memory limit") != std::string::npos &&
                r.errors.find("VESK_MEMLIMIT") == std::string::npos)
                return 2;
            if (r.exitStatus == 1 && r.output.empty() &&
                r.errors == "vesk: VESK_MEMLIMIT must be a byte count, optionally ending in k, m or g\n")
                return 2;
            return -1;
        };
        return std::make_pair(outcome(byOption), outcome(byVariable));
    };
    bool someRefused = false, someAccepted = false;
    for (uint64_t mebibytes = 1; mebibytes <= 8; ++mebibytes) {
        const std::string values[] = {std::to_string(mebibytes) + "m", std::to_string(mebibytes) + "M",
                                      std::to_string(mebibytes * 1024) + "k",
                                      std::to_string(mebibytes << 20)};
        const auto expected = outcomes(values[0]);
        SCOPED_TRACE(values[0]);
        EXPECT_EQ(expected.first, expected.second);
        EXPECT_TRUE(expected.first == 0 || expected.first == 1) << expected.first;
        someRefused |= expected.first == 1;
        someAccepted |= expected.first == 0;
        for (const std::string& value : values) EXPECT_EQ(outcomes(value), expected) << value;
    }
    EXPECT_TRUE(someRefused && someAccepted) << "1m to 8m do not cross the file's need";
    EXPECT_EQ(outcomes("1m").first, 1);
    EXPECT_EQ(outcomes("8m").first, 0);
    // 0 is no limit; a count beyond 2^64 - 1 bytes is refused, never wrapped
    // (17179869185g would wrap to 1 GiB, 16777217t is no size).
    EXPECT_EQ(outcomes("0"), std::make_pair(0, 0));
    EXPECT_EQ(outcomes("0k"), std::make_pair(0, 0));
    for (const char* value : {"17179869184g", "17179869185g", "18014398509481984k", "18446744073709551616",
                              "99999999999999999999", "m", "1.5m", "-1"})
        EXPECT_EQ(outcomes(value), std::make_pair(2, 2)) << "'" << value << "'";
    EXPECT_EQ(outcomes("18446744073709551615"), std::make_pair(0, 0));
    // Empty: an option without its value, a variable as if unset.
    EXPECT_EQ(outcomes(""), std::make_pair(2, 0));
    EXPECT_EQ(outcomes("17179869183g"), std::make_pair(0, 0));
}

}  // namespace
}  // namespace test
}  // namespace vesk
