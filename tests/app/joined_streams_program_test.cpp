// The program restores files of many tiny streams joined one after another,
// and of many tiny segments with their index, from a file (read at offsets)
// and from a pipe (read front to back), on one thread and on several; a
// damaged stream among them still fails the run.
// (What each stream costs is counted in tests/lib/joined_streams_work_test.cpp,
// through the same library calls.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "process_helpers.h"
#include "program_runner.h"
#include "sanitized_build.h"
#include "vesk.h"
#include "string_callbacks.h"

namespace vesk {
namespace test {
namespace {

std::string packOne(const std::string& data) {
    std::string out(vesk_compress_bound(data.size(), VESK_CHECKSUM, VESK_DEFAULT_BLOCK_SIZE), '\0');
    size_t size = 0;
    EXPECT_EQ(vesk_compress(&out[0], out.size(), &size, data.data(), data.size(), VESK_CHECKSUM,
                            VESK_DEFAULT_BLOCK_SIZE),
              VESK_OK);
    out.resize(size);
    return out;
}

std::string packSegmented(const std::string& data, uint32_t segmentSize) {
    std::string out;
    vesk_cctx* ctx = vesk_cctx_create();
    vesk_cctx_set_writer(ctx, appendToString, &out);
    vesk_cctx_set_segment_size(ctx, segmentSize);
    EXPECT_EQ(vesk_compress_begin(ctx, data.size(), VESK_CHECKSUM | VESK_FLAG_RLE, VESK_DEFAULT_BLOCK_SIZE),
              VESK_OK);
    EXPECT_EQ(vesk_compress_write(ctx, data.data(), data.size()), VESK_OK);
    EXPECT_EQ(vesk_compress_finish(ctx), VESK_OK);
    vesk_cctx_free(ctx);
    return out;
}

// vesk -d -c on `packed` given as a file, or through a pipe.
ProgramResult restore(const TempDir& dir, const std::string& packed, const std::string& threads,
                      bool pipeIt) {
    static int serial = 0;
    const std::string base = dir.file("run" + std::to_string(serial++));
    if (!pipeIt) {
        writeFile(base + ".vesk", packed);
        return runVesk({"-d", "-c", "-q", "-T", threads, base + ".vesk"});
    }
    int feed[2];
    if (pipe(feed) != 0) return ProgramResult();
    pid_t pid =
        startPreparedProgram({"-d", "-c", "-q", "-T", threads}, base + ".out", base + ".err", [&feed] {
            dup2(feed[0], 0);
            close(feed[0]);
            close(feed[1]);
        });
    close(feed[0]);
    { PipeFeeder feeder(feed[1], packed); }
    return finishProgram(pid, base + ".out", base + ".err");
}

TEST(JoinedStreamsProgram, ManyTinyStreamsAndSegmentsRestoreFromFilesAndPipes) {
    TempDir dir;
    std::string pieces, joined;
    size_t middleEnd = 0;
    const int count = 3000 / static_cast<int>(caseStep(3));
    for (int i = 0; i < count; ++i) {
        const std::string piece = randomBytes(1 + i % 23, static_cast<uint32_t>(i));
        pieces += piece;
        joined += packOne(piece);
        if (i == count / 2) middleEnd = joined.size();
    }
    const std::string data = randomBytes(static_cast<size_t>(count) * 16, 3);
    const std::string segmented = packSegmented(data, 16);
    // A damaged stream in the middle: a byte of its checksum trailer.
    std::string damaged = joined;
    damaged[middleEnd - 2] ^= 0x40;
    const struct {
        const char* name;
        const std::string& packed;
        const std::string& restored;
    } cases[] = {{"joined streams", joined, pieces}, {"segments", segmented, data}};
    for (const auto& c : cases) {
        for (const char* threads : {"1", "4"}) {
            for (bool pipeIt : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", " + threads + " threads, " +
                             (pipeIt ? "pipe" : "file"));
                const ProgramResult r = restore(dir, c.packed, threads, pipeIt);
                EXPECT_EQ(r.exitStatus, 0) << r.errors;
                EXPECT_TRUE(r.output == c.restored);
            }
        }
    }
    for (const char* threads : {"1", "4"}) {
        for (bool pipeIt : {false, true}) {
            SCOPED_TRACE(std::string("damaged, ") + threads + " threads, " + (pipeIt ? "pipe" : "file"));
            const ProgramResult r = restore(dir, damaged, threads, pipeIt);
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_NE(r.errors, "");
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
