// The one file job of both command lines, called directly: the outcome it
// returns at each stage (a struct the command lines word, not a line), the
// order in which it tells its console what happens, and the header it reads
// once and hands to the library from memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "compressed_reader.h"
#include "file_job.h"
#include "program_runner.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

// Records the console calls in order.
class RecordingConsole : public JobConsole {
public:
    LibraryProgress opened(std::FILE*, std::FILE*, const FileJobOutcome&) override {
        calls += "opened ";
        return {};
    }
    void begun() override { calls += "begun "; }
    void progress(uint64_t done) override { last = done; }
    void ran(bool ok, const FileJobOutcome&) override { calls += ok ? "ran " : "failed "; }
    void beforeCommit(const FileJobOutcome&) override { calls += "commit "; }
    std::string calls;
    uint64_t last = 0;
};

FileJobRequest request(JobDirection direction, const std::string& in, const std::string& out) {
    FileJobRequest r;
    r.direction = direction;
    r.inputName = in;
    r.output.name = out;
    r.threads = 1;
    r.maxBlockSize = 1u << 16;
    r.options = VESK_CHECKSUM;
    return r;
}

TEST(FileJob, OutcomesAndConsoleCallsAtEachStage) {
    TempDir dir;
    const std::string data = textLike(200000, 7);
    writeFile(dir.file("data"), data);

    // A round trip: the sizes and the console calls, in order.
    RecordingConsole packing;
    const FileJobOutcome packed =
        runFileJob(request(JobDirection::Compress, dir.file("data"), dir.file("p")), packing);
    ASSERT_TRUE(packed.ok());
    EXPECT_EQ(packing.calls, "opened begun ran commit ");
    EXPECT_EQ(packed.inputLength, data.size());
    EXPECT_EQ(packed.inputBytes, data.size());
    EXPECT_EQ(packed.outputBytes, readFile(dir.file("p")).size());
    EXPECT_TRUE(packed.outputInPlace);
    RecordingConsole restoring;
    const FileJobOutcome restored =
        runFileJob(request(JobDirection::Decompress, dir.file("p"), dir.file("r")), restoring);
    ASSERT_TRUE(restored.ok());
    EXPECT_EQ(restoring.calls, "opened begun ran commit ");
    EXPECT_EQ(restoring.last, data.size());
    EXPECT_EQ(restored.outputBytes, data.size());
    EXPECT_EQ(restored.header.uncompressed_length, data.size());
    EXPECT_EQ(readFile(dir.file("r")), data);

    // Testing (no output): checked, nothing written, not in place.
    FileJobRequest testing = request(JobDirection::Decompress, dir.file("p"), "");
    testing.output.kind = JobOutput::Kind::None;
    RecordingConsole checking;
    const FileJobOutcome tested = runFileJob(testing, checking);
    EXPECT_TRUE(tested.ok());
    EXPECT_EQ(checking.calls, "opened begun ran commit ");
    EXPECT_FALSE(tested.outputInPlace);

    // Failures: the stage, errno and status, the console told only as far
    // as the job got, and no output left.
    std::string damaged = readFile(dir.file("p"));
    damaged[damaged.size() / 2] ^= 0x55;
    writeFile(dir.file("damaged"), damaged);
    writeFile(dir.file("short"), damaged.substr(0, 5));
    writeFile(dir.file("taken"), "kept");
    mkdir(dir.file("folder").c_str(), 0755);
    struct Case {
        const char* what;
        FileJobRequest request;
        JobStage stage;
        int error;
        const char* calls;
    };
    FileJobRequest keep = request(JobDirection::Compress, dir.file("data"), dir.file("data"));
    const Case cases[] = {
        {"missing input", request(JobDirection::Compress, dir.file("none"), dir.file("o")), JobStage::Input,
         ENOENT, ""},
        {"directory to compress", request(JobDirection::Compress, dir.file("folder"), dir.file("o")),
         JobStage::Input, 0, ""},
        {"directory to restore", request(JobDirection::Decompress, dir.file("folder"), dir.file("o")),
         JobStage::Header, EISDIR, ""},
        {"short header", request(JobDirection::Decompress, dir.file("short"), dir.file("o")),
         JobStage::Header, 0, ""},
        {"output is the input", keep, JobStage::Output, 0, ""},
        {"damaged data", request(JobDirection::Decompress, dir.file("damaged"), dir.file("o")),
         JobStage::Library, 0, "opened begun failed "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingConsole console;
        const FileJobOutcome outcome = runFileJob(c.request, console);
        EXPECT_EQ(static_cast<int>(outcome.stage), static_cast<int>(c.stage));
        if (c.error != 0) {
            EXPECT_EQ(outcome.error, c.error);
        }
        EXPECT_EQ(console.calls, c.calls);
        EXPECT_FALSE(fileExists(dir.file("o")));
    }
    EXPECT_EQ(readFile(dir.file("data")), data);

    // A file that appeared under a name the job may not replace is kept.
    FileJobRequest exclusive = request(JobDirection::Compress, dir.file("data"), dir.file("taken"));
    exclusive.output.existing = ExistingOutput::Keep;
    RecordingConsole console;
    const FileJobOutcome refused = runFileJob(exclusive, console);
    EXPECT_EQ(static_cast<int>(refused.stage), static_cast<int>(JobStage::Commit));
    EXPECT_EQ(refused.error, EEXIST);
    EXPECT_EQ(readFile(dir.file("taken")), "kept");
}

TEST(FileJob, TheHeaderReadOnceIsWhatTheLibraryIsGiven) {
    // The file's first bytes differ from the header held in memory: every
    // read, at offsets or front to back, takes those bytes from memory and
    // the rest from the file, whatever way a read straddles them.
    TempDir dir;
    std::string bytes(64, 'f');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    writeFile(dir.file("c"), bytes);
    std::string expected = bytes;
    CompressedInput input;
    for (size_t i = 0; i < VESK_HEADER_SIZE; ++i) {
        input.header[i] = static_cast<uint8_t>('A' + i);
        expected[i] = static_cast<char>('A' + i);
    }
    std::FILE* file = std::fopen(dir.file("c").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    input.descriptor = fileno(file);
    const struct {
        uint64_t offset;
        size_t size;
    } reads[] = {{0, 13}, {0, 5}, {4, 9}, {12, 1}, {12, 2}, {0, 64}, {13, 51}, {10, 20}, {40, 24}};
    for (const auto& r : reads) {
        SCOPED_TRACE(r.offset);
        std::string got(r.size, '\0');
        ASSERT_EQ(readCompressedAt(&input, &got[0], r.size, r.offset), 0);
        EXPECT_EQ(got, expected.substr(r.offset, r.size));
    }
    std::string beyond(2, '\0');
    EXPECT_NE(readCompressedAt(&input, &beyond[0], 2, 63), 0);

    // Front to back: the header's bytes, then the file's from where its own
    // header ends.
    ASSERT_EQ(std::fseek(file, VESK_HEADER_SIZE, SEEK_SET), 0);
    input.file = file;
    std::string streamed;
    char piece[5];
    for (long got; (got = readCompressed(&input, piece, sizeof piece)) > 0;) streamed.append(piece, got);
    EXPECT_EQ(streamed, expected);
    std::fclose(file);
}

}  // namespace
}  // namespace test
}  // namespace vesk
