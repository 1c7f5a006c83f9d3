// The conventional interface's independent segments, on by default: files
// larger than a segment end with a segment index and restore on all cores,
// pipes are compressed as they come, joined files restore one after the
// other, and --no-segments writes the one stream of `vesk e`.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "process_helpers.h"
#include "program_runner.h"

namespace vesk {
namespace test {
namespace {

ProgramResult runWithInput(const std::vector<std::string>& args, const std::string& input) {
    static int serial = 0;
    const std::string base = "/tmp/vesk-seg-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    int feed[2];
    if (pipe(feed) != 0) return ProgramResult();
    pid_t pid = startPreparedProgram(args, base + ".out", base + ".err", [&feed] {
        dup2(feed[0], 0);
        close(feed[0]);
        close(feed[1]);
    });
    close(feed[0]);
    { PipeFeeder feeder(feed[1], input); }
    return finishProgram(pid, base + ".out", base + ".err");
}

ProgramResult run(const std::vector<std::string>& args) { return runWithInput(args, ""); }

// The fields of the listing's line for a file (after the heading).
std::vector<std::string> listedFields(const std::string& listing) {
    std::vector<std::string> fields;
    const size_t line = listing.find('\n');
    std::istringstream row(line == std::string::npos ? "" : listing.substr(line + 1));
    for (std::string field; row >> field;) fields.push_back(field);
    return fields;
}

bool endsWithIndex(const std::string& packed) {
    return packed.size() > 28 && packed.compare(packed.size() - 4, 4, "VKSX") == 0;
}

TEST(ConventionalSegments, OnByDefaultForFilesLargerThanASegment) {
    TempDir dir;
    const std::string in = dir.file("big.txt");
    const std::string bytes = textLike(20 << 20, 31);  // three segments of 8 MiB
    writeFile(in, bytes);
    ASSERT_EQ(run({"-2", in}).exitStatus, 0);
    const std::string packed = readFile(in + ".vesk");
    EXPECT_TRUE(endsWithIndex(packed));
    // Compressed, uncompressed (the whole file's), ratio, switches, block,
    // kind, check, segments, name.
    const std::vector<std::string> listed = listedFields(run({"-l", in + ".vesk"}).output);
    ASSERT_EQ(listed.size(), 9u);
    EXPECT_EQ(listed[0], std::to_string(packed.size()));
    EXPECT_EQ(listed[1], "20971520");
    EXPECT_EQ(listed[3], "-r");
    EXPECT_EQ(listed[6], "CRC-32C");
    EXPECT_EQ(listed[7], "3");
    for (const char* threads : {"-T1", "-T4"}) {
        ProgramResult d = run({threads, "-dc", in + ".vesk"});
        EXPECT_EQ(d.exitStatus, 0) << d.errors;
        EXPECT_TRUE(d.output == bytes);
    }
    // --no-segments: the one stream `vesk e` writes.
    ASSERT_EQ(run({"-2", "--no-segments", "--no-check", "-o", dir.file("one.vesk"), in}).exitStatus, 0);
    ASSERT_EQ(run({"e", "-r", "4m", in, dir.file("letters.vesk")}).exitStatus, 0);
    EXPECT_TRUE(readFile(dir.file("one.vesk")) == readFile(dir.file("letters.vesk")));
    const std::vector<std::string> one = listedFields(run({"-l", dir.file("one.vesk")}).output);
    ASSERT_EQ(one.size(), 9u);
    EXPECT_EQ(one[6], "none");
    EXPECT_EQ(one[7], "no");
}

TEST(ConventionalSegments, LargeBlocksAreNotCutBySegments) {
    // -9 asks for 64 MiB blocks: its segments are as large.
    TempDir dir;
    const std::string in = dir.file("in.txt");
    writeFile(in, textLike(10 << 20, 32));
    ASSERT_EQ(run({"-9", in}).exitStatus, 0);
    const std::string packed = readFile(in + ".vesk");
    EXPECT_FALSE(endsWithIndex(packed));  // one segment: one stream
    EXPECT_TRUE(run({"-dc", in + ".vesk"}).output == readFile(in));
}

TEST(ConventionalSegments, PipesAreCompressedAsTheyComeAndJoinedFilesRestoreInTurn) {
    const std::string bytes = textLike(18 << 20, 33);
    ProgramResult c = runWithInput({"-1"}, bytes);
    ASSERT_EQ(c.exitStatus, 0) << c.errors;
    EXPECT_TRUE(endsWithIndex(c.output));
    ProgramResult d = runWithInput({"-d"}, c.output);
    EXPECT_EQ(d.exitStatus, 0) << d.errors;
    EXPECT_TRUE(d.output == bytes);

    TempDir dir;
    writeFile(dir.file("a"), textLike(5000, 34));
    writeFile(dir.file("b"), textLike(7000, 35));
    ProgramResult joined = run({"-c", dir.file("a"), dir.file("b")});
    ASSERT_EQ(joined.exitStatus, 0) << joined.errors;
    EXPECT_TRUE(runWithInput({"-d"}, joined.output).output == textLike(5000, 34) + textLike(7000, 35));
}

}  // namespace
}  // namespace test
}  // namespace vesk
