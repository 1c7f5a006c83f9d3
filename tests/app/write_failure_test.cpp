// Output that cannot be written, in the middle of a run and at its very end
// (the last buffer, the final flush, the close): every such run exits with
// status 1 and one error line, and leaves no output file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "output_sinks.h"
#include "program_runner.h"

namespace vesk {
namespace test {
namespace {

const std::string WRITE_FAILED = "Error: can not write output file (disk full?)\n";

std::string tarArchiveOf(const std::string& name, const std::string& data) {
    std::string record(512, '\0');
    std::memcpy(&record[0], name.data(), name.size());
    std::snprintf(&record[124], 12, "%011o", static_cast<unsigned>(data.size()));
    std::string archive = record + data;
    archive.resize((archive.size() + 511) / 512 * 512 + 1024, '\0');
    return archive;
}

std::vector<std::string> args(const std::string& command, const std::string& options, const std::string& in,
                              const std::string& out) {
    std::vector<std::string> all{command};
    for (size_t at = 0; at < options.size();) {
        size_t blank = options.find(' ', at);
        if (blank == std::string::npos) blank = options.size();
        if (blank > at) all.push_back(options.substr(at, blank - at));
        at = blank + 1;
    }
    all.push_back(in);
    all.push_back(out);
    return all;
}

// Every write to a full device fails. Small outputs stay in the file's
// buffer until the close, so there the close alone meets the full disk;
// large ones fail at their first buffer.
TEST(WriteFailure, FullDeviceInTheMiddleAndOnlyAtTheClose) {
    TempDir dir;
    const std::string device = dir.file("full");
    const std::string why = makeFullDevice(device);
    if (!why.empty()) GTEST_SKIP() << why;

    const std::string big = randomBytes(1200 << 10, 5), small = textLike(3000, 6);
    const std::string bigIn = dir.file("big.bin"), smallIn = dir.file("small.bin"),
                      tarIn = dir.file("small.tar");
    writeFile(bigIn, big);
    writeFile(smallIn, small);
    writeFile(tarIn, tarArchiveOf("a.txt", small));
    const std::string bigPacked = dir.file("big.vesk"), smallPacked = dir.file("small.vesk"),
                      tarPacked = dir.file("tar.vesk");
    ASSERT_EQ(runVesk({"e", bigIn, bigPacked}).exitStatus, 0);
    ASSERT_EQ(runVesk({"e", "-a", smallIn, smallPacked}).exitStatus, 0);
    ASSERT_EQ(runVesk({"e", tarIn, tarPacked}).exitStatus, 0);

    const struct {
        const char* command;
        const char* options;
        std::string in;
    } cases[] = {
        {"e", "", bigIn},     {"e", "-a", bigIn},      {"e", "", smallIn},
        {"e", "-a", smallIn}, {"e", "-m 1k", smallIn}, {"e", "", tarIn},
        {"d", "", bigPacked}, {"d", "", smallPacked},  {"d", "", tarPacked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.options + " " + c.in);
        ProgramResult r = runVesk(args(c.command, c.options, c.in, device));
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_TRUE(endsWithTheOneErrorLine(r.output, WRITE_FAILED)) << r.output;
        EXPECT_EQ(r.errors, "");
        EXPECT_TRUE(isCharacterDevice(device));  // a device is never removed
    }
}

// A limit on the size of the files the run writes, placed so that only the
// last buffer fails: one byte short of the whole output, and short by the
// whole of the last buffer (but never below CONSOLE_ROOM, which the console
// file needs under the same limit). At the exact size the same run
// succeeds, so the failure is the limit's.
constexpr uint64_t CONSOLE_ROOM = 1024;

TEST(WriteFailure, FileSizeLimitHitByTheLastBuffer) {
    TempDir dir;
    // The small input compresses to a few KiB: more than the console needs,
    // less than the file's own buffer holds until the close.
    const std::string big = randomBytes(1200 << 10, 7), small = randomBytes(3000, 8) + textLike(3000, 8);
    const struct {
        const char* name;
        std::string bytes;
        const char* options;
    } inputs[] = {
        // Compressed through the stream's 1 MiB buffer: the last buffer is
        // the rest after the full ones (from offset 13, after the header).
        {"big.bin", big, ""},
        {"big.bin", big, "-a"},
        {"small.bin", small, ""},
        {"small.bin", small, "-m"},
        {"small.tar", tarArchiveOf("a.txt", small), "-a"},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(std::string(input.name) + " " + input.options);
        const std::string in = dir.file(input.name), out = dir.file("out.vesk");
        writeFile(in, input.bytes);
        ASSERT_EQ(runVesk(args("e", input.options, in, out)).exitStatus, 0);
        const std::string packed = readFile(out);
        unlink(out.c_str());
        const uint64_t size = packed.size();
        const uint64_t lastBuffer = (size - 13) % (1u << 20) == 0 ? 1u << 20 : (size - 13) % (1u << 20);
        for (uint64_t limit : {size - 1, std::max(size - lastBuffer, CONSOLE_ROOM), size}) {
            SCOPED_TRACE("limit " + std::to_string(limit) + " of " + std::to_string(size));
            ProgramResult r = runVesk(args("e", input.options, in, out), fileSizeLimit(limit));
            if (limit == size) {
                EXPECT_EQ(r.exitStatus, 0) << r.output;
                EXPECT_TRUE(readFile(out) == packed);
                unlink(out.c_str());
                continue;
            }
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_TRUE(endsWithTheOneErrorLine(r.output, WRITE_FAILED)) << r.output;
            EXPECT_EQ(r.errors, "");
            EXPECT_FALSE(fileExists(out));
        }
    }

    // Decompression writes each block straight to the file: a last block of
    // 256 KiB goes out in its own write, a last block of 1 byte or a tar end
    // record waits in the file's buffer until the close.
    const std::string blocks = randomBytes(768 << 10, 9);
    const struct {
        const char* name;
        std::string bytes;
        const char* options;
        uint64_t lastBlock;
    } restored[] = {
        {"blocks.bin", blocks, "256k", 256u << 10},
        {"one-more.bin", blocks + "x", "-a 256k", 1},
        {"archive.tar", tarArchiveOf("big", blocks), "256k", 512},  // the last end record
    };
    for (const auto& input : restored) {
        SCOPED_TRACE(std::string(input.name) + " " + input.options);
        const std::string in = dir.file(input.name), packed = dir.file("packed.vesk"),
                          out = dir.file("restored.bin");
        writeFile(in, input.bytes);
        ASSERT_EQ(runVesk(args("e", input.options, in, packed)).exitStatus, 0);
        const uint64_t size = input.bytes.size();
        for (uint64_t limit : {size - 1, size - input.lastBlock, size}) {
            SCOPED_TRACE("limit " + std::to_string(limit) + " of " + std::to_string(size));
            ProgramResult r = runVesk({"d", packed, out}, fileSizeLimit(limit));
            if (limit == size) {
                EXPECT_EQ(r.exitStatus, 0) << r.output;
                EXPECT_TRUE(readFile(out) == input.bytes);
                unlink(out.c_str());
                continue;
            }
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_TRUE(endsWithTheOneErrorLine(r.output, WRITE_FAILED)) << r.output;
            EXPECT_EQ(r.errors, "");
            EXPECT_FALSE(fileExists(out));
        }
    }
}

// The highest block number the progress lines show ("block 17 of 128").
unsigned lastBlockShown(const std::string& console) {
    unsigned last = 0;
    for (size_t at = console.find("block "); at != std::string::npos; at = console.find("block ", at + 1)) {
        const unsigned block = static_cast<unsigned>(std::strtoul(console.c_str() + at + 6, nullptr, 10));
        last = std::max(last, block);
    }
    return last;
}

// A write that fails stops the run then and there, not at its end: with
// the file-size limit met within the first MiB of output, a run of 128
// blocks of 64 KiB shows progress for the first blocks only, at one thread
// and at eight (whose window holds a few MiB of blocks in flight).
TEST(WriteFailure, FailedWriteStopsTheRunAtOnce) {
    TempDir dir;
    const std::string in = dir.file("in.bin"), packed = dir.file("in.vesk"), out = dir.file("out");
    writeFile(in, randomBytes(8 << 20, 10));
    ASSERT_EQ(runVesk({"e", "64k", in, packed}).exitStatus, 0);
    const std::vector<std::vector<std::string>> runs = {
        {"e", "64k", in, out}, {"e", "-a", "64k", in, out}, {"d", packed, out}};
    for (const char* threads : {"1", "8"}) {
        for (const auto& args : runs) {
            SCOPED_TRACE(std::string("VESK_THREADS=") + threads + ", " + args[0] + " " + args[1]);
            const auto limited = fileSizeLimit(256 << 10);
            ProgramResult r = runVesk(args, [&limited, threads] {
                limited();
                setenv("VESK_THREADS", threads, 1);
            });
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_TRUE(endsWithTheOneErrorLine(r.output, WRITE_FAILED)) << r.output;
            EXPECT_FALSE(fileExists(out));
            EXPECT_LE(lastBlockShown(r.output), 64u) << "the run went on after the failed write";
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
