// The program with -s: round trips in every switch set, the same bytes at
// every thread count, input of unknown length from a FIFO compressed as it
// comes (to the bytes of the same input from a file), tar archives cut at
// member boundaries, and joined files restored whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "output_sinks.h"
#include "process_helpers.h"
#include "program_runner.h"
#include "threaded_runs.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

// Two segments and a bit at the default segment size: the smallest input
// that shows segments.
std::string twoSegmentsOfText() { return textLike(VESK_DEFAULT_SEGMENT_SIZE + 300000, 91); }

// Gives the segment count the library reads from the file's bytes, or 0 when it reports an error
// or leaves the info not marked complete. A 0 therefore has more than one cause, so callers check
// that the program succeeded before they look at the count.
uint32_t indexCount(const std::string& packed) {
    vesk_info info;
    if (vesk_read_info(packed.data(), packed.size(), &info) != VESK_OK || !info.complete) return 0;
    return static_cast<uint32_t>(info.segments);
}

class SegmentsProgramSwitches : public ::testing::TestWithParam<const char*> {};

// The one-thread file is the reference: the runs with 2 and 16 threads must reproduce it byte for
// byte, and it is also the file both decompressions read. Switches go in as a single argument, as
// a user would type them.
TEST_P(SegmentsProgramSwitches, RoundTripWithTheSameBytesAtEveryThreadCount) {
    TempDir dir;
    const std::string data = twoSegmentsOfText(), in = dir.file("in.txt");
    writeFile(in, data);
    const char* switches = GetParam();
    const std::string one = dir.file("one.vesk");
    ProgramResult r = runVeskWithThreads("1", {"e", switches, in, one});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    const std::string packed = readFile(one);
    // The input is one default segment plus 300000 bytes, so the first segment is full and the
    // remainder makes the second.
    EXPECT_EQ(indexCount(packed), 2u);
    for (const char* threads : {"2", "16"}) {
        const std::string many = dir.file("many.vesk");
        ProgramResult t = runVeskWithThreads(threads, {"e", switches, in, many});
        ASSERT_EQ(t.exitStatus, 0) << t.output;
        EXPECT_TRUE(readFile(many) == packed) << threads << " threads";
    }
    for (const char* threads : {"1", "8"}) {
        const std::string back = dir.file("back.txt");
        ProgramResult d = runVeskWithThreads(threads, {"d", one, back});
        ASSERT_EQ(d.exitStatus, 0) << d.output;
        EXPECT_TRUE(readFile(back) == data) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(EverySwitchSet, SegmentsProgramSwitches,
                         ::testing::Values("-s", "-as", "-rs", "-ms", "-cs", "-mcs"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Skips the dash, so "-mcs" becomes "mcs": GoogleTest allows only
                             // letters, digits and underscores in a parameter's name, and each
                             // name must be unique within the suite.
                             std::string name = info.param + 1;
                             return name;
                         });

TEST(SegmentsProgram, WithoutTheSwitchOneStreamAsBefore) {
    TempDir dir;
    const std::string in = dir.file("in.txt");
    writeFile(in, twoSegmentsOfText());
    // Success is asserted before the count is taken, since a file that could not be read would
    // also count as 0.
    ASSERT_EQ(runVesk({"e", in, dir.file("plain.vesk")}).exitStatus, 0);
    EXPECT_EQ(indexCount(readFile(dir.file("plain.vesk"))), 0u);
}

TEST(SegmentsProgram, FifoInputIsCompressedAsItComesToTheBytesOfAFile) {
    TempDir dir;
    const std::string data = twoSegmentsOfText(), in = dir.file("in.txt");
    writeFile(in, data);
    // The file made from a regular input, whose size can be known beforehand, is what the FIFO run
    // is compared with further down.
    ASSERT_EQ(runVesk({"e", "-s", in, dir.file("file.vesk")}).exitStatus, 0);
    const std::string fifo = dir.file("stream"), packed = dir.file("fifo.vesk");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The program has to be started before the FIFO is opened for writing: that open blocks until
    // a reader has the other end, so in the opposite order the test would wait for itself.
    pid_t pid = startProgram({"e", "-s", fifo, packed}, dir.file("o"), dir.file("e"));
    int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    { PipeFeeder feeder(writer, data); }
    // The feeder's own block has ended before this wait. The program meets the end of its input
    // only when no write end of the FIFO is open any more.
    ProgramResult r = finishProgram(pid, dir.file("o"), dir.file("e"));
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    // A FIFO has no size to ask for, so the total in this message has to come from the bytes that
    // were read.
    EXPECT_NE(r.output.find("Compression: " + std::to_string(data.size()) + " -> "), std::string::npos)
        << r.output;
    EXPECT_TRUE(readFile(packed) == readFile(dir.file("file.vesk")));
    // And decompressed from a FIFO, front to back.
    const std::string back = dir.file("back.txt");
    const std::string fifo2 = dir.file("packed-stream");
    ASSERT_EQ(mkfifo(fifo2.c_str(), 0600), 0);
    pid = startProgram({"d", fifo2, back}, dir.file("o2"), dir.file("e2"));
    writer = open(fifo2.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    { PipeFeeder feeder(writer, readFile(packed)); }
    r = finishProgram(pid, dir.file("o2"), dir.file("e2"));
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_TRUE(readFile(back) == data);
}

// A tar archive of `count` members of `size` bytes of text each.
std::string tarOf(int count, size_t size) {
    // Each member is a 512-byte header, its data and zeros up to the next multiple of 512. Only
    // the name and size fields are filled in; the rest of the header stays zero.
    std::string archive;
    for (int i = 0; i < count; ++i) {
        std::string header(512, '\0');
        const std::string name = "part" + std::to_string(i) + ".txt";
        std::memcpy(&header[0], name.data(), name.size());
        // Eleven octal digits and the terminating null fill the 12-byte size field exactly. A size
        // of 3 MiB, 3145728, is written as 00014000000.
        std::snprintf(&header[124], 12, "%011o", static_cast<unsigned>(size));
        archive += header + textLike(size, 100 + i);
        // Rounding the whole archive pads just this member, because everything before it already
        // ends on a multiple of 512. With a size of 3000, the first member ends at 3512 and is
        // extended to 3584; a size that is a multiple of 512 gets no padding.
        archive.resize((archive.size() + 511) / 512 * 512, '\0');
    }
    return archive + std::string(1024, '\0');
}

TEST(SegmentsProgram, TarArchivesAreCutAtMemberBoundaries) {
    TempDir dir;
    const std::string archive = tarOf(5, 3u << 20), in = dir.file("in.tar"), packed = dir.file("in.vesk");
    writeFile(in, archive);
    ProgramResult r = runVesk({"e", "-s", in, packed});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    const std::string bytes = readFile(packed);
    EXPECT_EQ(bytes[12], VESK_ARCHIVE_TAR);
    // Two members of 3 MiB fit in a segment of 8 MiB, a third does not.
    EXPECT_EQ(indexCount(bytes), 3u);
    for (const char* threads : {"1", "6"}) {
        ProgramResult d = runVeskWithThreads(threads, {"d", packed, dir.file("back.tar")});
        ASSERT_EQ(d.exitStatus, 0) << d.output;
        EXPECT_TRUE(readFile(dir.file("back.tar")) == archive);
    }
}

TEST(SegmentsProgram, JoinedFilesRestoreWholeAndPaddingIsRefused) {
    TempDir dir;
    const std::string a = textLike(30000, 5), b = twoSegmentsOfText();
    writeFile(dir.file("a"), a);
    writeFile(dir.file("b"), b);
    ASSERT_EQ(runVesk({"e", "-m", dir.file("a"), dir.file("a.vesk")}).exitStatus, 0);
    ASSERT_EQ(runVesk({"e", "-s", dir.file("b"), dir.file("b.vesk")}).exitStatus, 0);
    // Files made without and with -s are mixed, and one follows the segmented file, so
    // decompression has to carry on past the end of each kind.
    const std::string joined =
        readFile(dir.file("a.vesk")) + readFile(dir.file("b.vesk")) + readFile(dir.file("a.vesk"));
    writeFile(dir.file("joined.vesk"), joined);
    for (const char* threads : {"1", "8"}) {
        ProgramResult d = runVeskWithThreads(threads, {"d", dir.file("joined.vesk"), dir.file("back")});
        ASSERT_EQ(d.exitStatus, 0) << d.output;
        EXPECT_TRUE(readFile(dir.file("back")) == a + b + a);
    }
    // All three joined files are intact here; the 13 zero bytes after them are enough to have the
    // input refused as a whole, with status 1 and no output file left behind.
    writeFile(dir.file("padded.vesk"), joined + std::string(13, '\0'));
    ProgramResult d = runVesk({"d", dir.file("padded.vesk"), dir.file("never")});
    EXPECT_EQ(d.exitStatus, 1);
    EXPECT_NE(d.output.find("Error: damaged or truncated input file\n"), std::string::npos) << d.output;
    EXPECT_FALSE(fileExists(dir.file("never")));
}

}  // namespace
}  // namespace test
}  // namespace vesk
