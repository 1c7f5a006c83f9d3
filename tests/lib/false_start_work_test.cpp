// Decoding ahead on raw-mode files whose coded data is packed with false
// starts (false_start_file.h): each passes the block-start test, announces a
// whole block of one byte value and fails on its last bit, so that a false
// start costs a block of writes for a few coded bits. The work spent ahead of
// the serial stage is counted (coded bits read and block bytes written by the
// decodings that failed, bytes of the blocks decoded ahead) and held to that
// of a normal file of the same blocks, at every thread count, with the
// stream's length known and unknown (a pipe); the bytes are those of one
// thread. Plain files and tar archives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "false_start_file.h"
#include "format/raw_block_start.h"
#include "io/byte_channel.h"
#include "lib/decompressor.h"

namespace vesk {
namespace test {
namespace {

// Blocks of a quarter MiB, so that 16 blocks give 16 threads work.
constexpr uint32_t BLOCK = 1u << 18;
constexpr uint32_t BLOCKS = 16;

class UnknownLengthSource : public ByteSource {
public:
    explicit UnknownLengthSource(ByteSource* source) : source(source) {}
    size_t read(uint8_t* into, size_t size) override { return source->read(into, size); }

private:
    ByteSource* source;
};

struct Decoded {
    Status status = Status::Ok;
    std::vector<uint8_t> bytes;
    SpeculationCounts counts;
};

// patient: the serial stage also waits for regions not started yet (a test
// seam), so that blocks are decoded ahead whatever the machine's load.
Decoded decode(const std::string& packed, unsigned threads, bool lengthKnown, bool patient = false) {
    patientSpeculation = patient;
    MemorySource memory(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    UnknownLengthSource unknown(&memory);
    ByteSource& source = lengthKnown ? static_cast<ByteSource&>(memory) : unknown;
    Decoded out;
    VectorSink sink(&out.bytes);
    Decompressor decompressor(threads, ProgressReporter(), &source, &sink);
    out.status = decompressor.start();
    if (!failed(out.status)) out.status = decompressor.run();
    out.counts = decompressor.speculation();
    patientSpeculation = false;
    return out;
}

// What decoding ahead spent, in bits and bytes alike.
uint64_t workAhead(const SpeculationCounts& c) { return c.falseBits + c.falseBytes + c.decodedBytes; }

// The generator makes what it says: both files decode on one thread to the
// same length, and every false start of the crafted one is a candidate that
// the block-start decoder refuses only after writing a whole block.
TEST(FalseStartFiles, DecodeSoundlyAndHoldTheLookalikes) {
    for (uint32_t flags : {0u, 2u}) {
        SCOPED_TRACE(flags);
        const FalseStartFile crafted = falseStartFile(flags, 4096, 3, true);
        const FalseStartFile normal = falseStartFile(flags, 4096, 3, false);
        ASSERT_EQ(crafted.bytes.size(), normal.bytes.size());
        for (const FalseStartFile* file : {&crafted, &normal}) {
            const Decoded one = decode(file->bytes, 1, true);
            ASSERT_EQ(one.status, Status::Ok);
            EXPECT_EQ(one.bytes.size(), 3u * 4096);
        }
        ASSERT_GT(crafted.falseStarts, 3u * 10);

        const uint8_t* stream = reinterpret_cast<const uint8_t*>(crafted.bytes.data()) + 13;
        const size_t size = crafted.bytes.size() - 13;
        RawBlockStarts starts(flags, 4096, 4096);
        uint64_t refusedWhole = 0;
        std::vector<uint8_t> into(4096);
        for (uint64_t at = starts.nextCandidate(stream, size, 0, 8 * size); at != RawBlockStarts::NONE;
             at = starts.nextCandidate(stream, size, at + 1, 8 * size)) {
            RawBlockStarts::Block block;
            RawBlockStarts::Cost cost;
            if (starts.decodeAt(stream, size, at, into.data(), &block, &cost)) continue;  // a true start
            if (cost.bytes == 4096 && into[0] == 'z' && into[4095] == 'z') ++refusedWhole;
        }
        EXPECT_EQ(refusedWhole, crafted.falseStarts);
    }
}

// The work ahead of the serial stage on the crafted file stays within a small
// multiple of decoding the normal file of the same blocks (its coded bits and
// restored bytes), which a serial decoder does anyway. Before the budget
// counted the bytes a false start writes, each region tried every false start
// in its stretch: a block of writes for every 16 coded bytes.
TEST(FalseStartFiles, WorkAheadIsBoundedAsForANormalFile) {
    for (uint32_t flags : {0u, 2u}) {
        SCOPED_TRACE(flags);
        const FalseStartFile crafted = falseStartFile(flags, BLOCK, BLOCKS, true);
        const FalseStartFile normal = falseStartFile(flags, BLOCK, BLOCKS, false);
        const Decoded reference = decode(crafted.bytes, 1, true);
        ASSERT_EQ(reference.status, Status::Ok);
        ASSERT_EQ(reference.bytes.size(), uint64_t(BLOCK) * BLOCKS);
        EXPECT_EQ(workAhead(reference.counts), 0u);
        const uint64_t serialWork = 8ull * (normal.bytes.size() - 13) + uint64_t(BLOCK) * BLOCKS;
        uint64_t falseStartsTried = 0;
        for (unsigned threads : {3u, 16u}) {
            for (bool lengthKnown : {true, false}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, length known " +
                             std::to_string(lengthKnown));
                const Decoded craftedRun = decode(crafted.bytes, threads, lengthKnown, !lengthKnown);
                ASSERT_EQ(craftedRun.status, Status::Ok);
                EXPECT_TRUE(craftedRun.bytes == reference.bytes);
                const Decoded normalRun = decode(normal.bytes, threads, lengthKnown, true);
                ASSERT_EQ(normalRun.status, Status::Ok);
                EXPECT_GT(normalRun.counts.taken, 0u) << "nothing was decoded ahead";
                EXPECT_LE(workAhead(normalRun.counts), 3 * serialWork);
                EXPECT_LE(workAhead(craftedRun.counts), 3 * serialWork)
                    << "false bits " << craftedRun.counts.falseBits << ", false bytes "
                    << craftedRun.counts.falseBytes << ", false candidates "
                    << craftedRun.counts.falseCandidates;
                falseStartsTried += craftedRun.counts.falseCandidates;
            }
        }
        EXPECT_GT(falseStartsTried, 0u) << "no false start was ever decoded";
    }
}

// The tar kind: members of 4 KiB, each after its header record, in a stream
// of 256 KiB blocks, so that every false start announces 64 times the bytes
// of a member. A region's stretch holds a few members and says nothing of
// the bytes a start announces: before false starts took their bytes from the
// stream's allowance, each region spent a whole block on them, many times the
// serial work of its members.
TEST(FalseStartFiles, WorkAheadIsBoundedInATarArchive) {
    constexpr uint32_t BLOCK_SIZE = 1u << 18, MEMBER = 4096, MEMBERS = 900;  // 4 MiB: 16 threads' worth
    const uint64_t archiveBytes = uint64_t(MEMBERS) * (512 + MEMBER);
    for (uint32_t flags : {0u, 2u}) {
        SCOPED_TRACE(flags);
        const FalseStartFile crafted = falseStartTarFile(flags, BLOCK_SIZE, MEMBER, MEMBERS, true);
        const FalseStartFile normal = falseStartTarFile(flags, BLOCK_SIZE, MEMBER, MEMBERS, false);
        ASSERT_EQ(crafted.bytes.size(), normal.bytes.size());
        ASSERT_GT(crafted.falseStarts, 10u * MEMBERS);
        const Decoded reference = decode(crafted.bytes, 1, true);
        ASSERT_EQ(reference.status, Status::Ok);
        ASSERT_EQ(reference.bytes.size(), archiveBytes);
        const Decoded normalReference = decode(normal.bytes, 1, true);
        ASSERT_EQ(normalReference.status, Status::Ok);
        const uint64_t serialWork = 8ull * (normal.bytes.size() - 13) + archiveBytes;
        uint64_t falseStartsTried = 0;
        for (unsigned threads : {3u, 16u}) {
            for (bool lengthKnown : {true, false}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, length known " +
                             std::to_string(lengthKnown));
                const Decoded craftedRun = decode(crafted.bytes, threads, lengthKnown, true);
                ASSERT_EQ(craftedRun.status, Status::Ok);
                EXPECT_TRUE(craftedRun.bytes == reference.bytes);
                const Decoded normalRun = decode(normal.bytes, threads, lengthKnown, true);
                ASSERT_EQ(normalRun.status, Status::Ok);
                EXPECT_TRUE(normalRun.bytes == normalReference.bytes);
                EXPECT_GT(normalRun.counts.taken, 0u) << "nothing was decoded ahead";
                EXPECT_LE(workAhead(normalRun.counts), 3 * serialWork);
                EXPECT_LE(workAhead(craftedRun.counts), 3 * serialWork)
                    << "false bits " << craftedRun.counts.falseBits << ", false bytes "
                    << craftedRun.counts.falseBytes << ", false candidates "
                    << craftedRun.counts.falseCandidates;
                falseStartsTried += craftedRun.counts.falseCandidates;
            }
        }
        EXPECT_GT(falseStartsTried, 0u) << "no false start was ever decoded";
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
