// The conventional interface's independent segments, on by default: files
// larger than a segment end with a segment index and restore on all cores,
// pipes are compressed as they come, joined files restore one after the
// other, and --no-segments writes the one stream of `vesk e`.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "vesk.h"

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

// A stream of `bytes` made by the library; segmentSize 0: one stream.
std::string packedBy(const std::string& bytes, unsigned flags, uint32_t segmentSize) {
    vesk_params params;
    vesk_params_init(&params);
    params.segment_size = segmentSize;
    std::string packed(vesk_compress_bound(bytes.size(), flags, VESK_DEFAULT_BLOCK_SIZE) + 4096, '\0');
    size_t size = 0;
    EXPECT_EQ(vesk_compress_ex(&packed[0], packed.size(), &size, bytes.data(), bytes.size(), flags,
                               VESK_DEFAULT_BLOCK_SIZE, &params),
              VESK_OK);
    packed.resize(size);
    return packed;
}

// The meter's total when restoring is the whole file's length: from the
// index when one covers the file (a segmented file's header counts its first
// segment alone), else the header's; so the meter ends at 100% either way.
// A pipe shows bytes, and so do streams joined with no index over them once
// the first stream's length is passed (never a percentage above 100).
TEST(ConventionalSegments, TheRestoringMeterEndsAtTheWholeLength) {
    const std::string bytes = textLike(11000, 44);
    const std::string firstPart = bytes.substr(0, 3000), secondPart = bytes.substr(3000);
    const struct {
        const char* name;
        std::string file;
        bool joined;
    } cases[] = {
        {"segmented", packedBy(bytes, VESK_CHECKSUM, 4000), false},
        {"one stream", packedBy(bytes, VESK_CHECKSUM, 0), false},
        {"joined streams", packedBy(firstPart, VESK_CHECKSUM, 0) + packedBy(secondPart, 0, 0), true},
    };
    TempDir dir;
    const std::string path = dir.file("m.vesk");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.file);
        const ProgramResult r = run({"-dv", "-f", "-o", dir.file("m"), path});
        ASSERT_EQ(r.exitStatus, 0) << r.errors;
        EXPECT_TRUE(readFile(dir.file("m")) == bytes);
        // Every percentage drawn, in order; the last is the end.
        std::vector<int> percents;
        for (size_t at = r.errors.find("%"); at != std::string::npos; at = r.errors.find("%", at + 1)) {
            size_t from = at;
            while (from > 0 && r.errors[from - 1] >= '0' && r.errors[from - 1] <= '9') --from;
            if (from < at) percents.push_back(std::stoi(r.errors.substr(from, at - from)));
        }
        ASSERT_FALSE(percents.empty()) << r.errors;
        EXPECT_LE(*std::max_element(percents.begin(), percents.end()), 100) << r.errors;
        if (c.joined)
            EXPECT_NE(r.errors.find(": 0.0 MB"), std::string::npos) << r.errors;
        else
            EXPECT_EQ(percents.back(), 100) << r.errors;
    }
    const ProgramResult pipe = runWithInput({"-dv"}, packedBy(bytes, 0, 4000));
    EXPECT_EQ(pipe.exitStatus, 0);
    EXPECT_NE(pipe.errors.find(": 0.0 MB"), std::string::npos) << pipe.errors;
}

TEST(ConventionalSegments, ListCountsEveryStreamOfAJoinedFile) {
    // -l lists the whole file: from its index when one covers it (nothing
    // decoded), else by decoding it, since only decoding finds where a
    // stream ends. The switches, block and kind are the first stream's, the
    // check the last's.
    const std::string a = textLike(30000, 41), b = textLike(7000, 42), c = textLike(11000, 43);
    const std::string plainA = packedBy(a, VESK_FLAGS_MAX_COMPRESSION | VESK_CHECKSUM, 0);
    const std::string plainB = packedBy(b, 0, 0);
    const std::string segmented = packedBy(c, VESK_FLAG_RANGE_CODER | VESK_CHECKSUM, 4000);
    ASSERT_TRUE(endsWithIndex(segmented));
    const struct {
        const char* name;
        std::string file;
        uint64_t restored;
        const char* switches;
        const char* check;
        const char* segments;
    } cases[] = {
        {"one stream", plainA, 30000, "-m", "CRC-32C", "no"},
        {"segmented", segmented, 11000, "-a", "CRC-32C", "3"},
        {"two streams", plainA + plainB, 37000, "-m", "none", "joined"},
        {"stream then segmented", plainB + segmented, 18000, "none", "CRC-32C", "joined"},
        {"segmented then stream", segmented + plainA, 41000, "-a", "CRC-32C", "joined"},
        {"segmented twice", segmented + segmented, 22000, "-a", "CRC-32C", "joined"},
        {"three streams", plainB + plainA + plainB, 44000, "none", "none", "joined"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("joined.vesk");
        writeFile(path, c.file);
        std::vector<std::vector<std::string>> listings;
        for (const char* threads : {"-T1", "-T4"})
            listings.push_back(listedFields(run({threads, "-l", path}).output));
        listings.push_back(listedFields(runWithInput({"-l"}, c.file).output));  // a pipe
        for (const std::vector<std::string>& listed : listings) {
            ASSERT_EQ(listed.size(), 9u);
            EXPECT_EQ(listed[0], std::to_string(c.file.size()));
            EXPECT_EQ(listed[1], std::to_string(c.restored));
            char ratio[32];
            std::snprintf(ratio, sizeof ratio, "%.3f", static_cast<double>(c.restored) / c.file.size());
            EXPECT_EQ(listed[2], ratio);
            EXPECT_EQ(listed[3], c.switches);
            EXPECT_EQ(listed[6], c.check);
            EXPECT_EQ(listed[7], c.segments);
        }
        EXPECT_EQ(run({"-dc", path}).output.size(), c.restored);
    }
    // A joined file whose second stream is cut is refused by -l as by -t:
    // one line, exit status 1, nothing listed.
    const std::string path = dir.file("cut.vesk");
    writeFile(path, plainA + segmented.substr(0, segmented.size() / 2));
    ProgramResult r = run({"-l", path});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.errors, "vesk: " + path + ": damaged or truncated compressed data\n");
}

}  // namespace
}  // namespace test
}  // namespace vesk
