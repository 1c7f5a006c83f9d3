// The walk of a tar archive fed in pieces: every piece size gives the walk of
// the archive at offsets, and the frame walk cuts the same members.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "format/frame_walk.h"
#include "format/tar_walk.h"
#include "tar_archives.h"

namespace vesk {
namespace test {
namespace {

// Feeds the bytes in pieces of the sizes `pieceSize` gives in turn, checking
// every header record handed out against the bytes at its offset.
template <class PieceSize>
TarWalked feed(const TarBytes& bytes, bool lengthKnown, PieceSize pieceSize) {
    // A walk of unknown length cannot tell the archive's end from a pause between pieces, which is
    // what the End check after the loop relies on.
    TarWalk walk(lengthKnown ? bytes.size() : TarWalk::LENGTH_UNKNOWN);
    TarWalked walked;
    uint64_t at = 0;
    bool stopped = false;
    while (at < bytes.size() && !stopped) {
        size_t piece = pieceSize();
        // The last piece is cut to the bytes left, so a size larger than the archive, such as
        // size() + 1, feeds it whole.
        if (piece > bytes.size() - at) piece = bytes.size() - at;
        const uint8_t* data = bytes.data() + at;
        // One piece may need several steps, as a step ends early where a record or a member's data
        // does. The rest of the piece is offered again.
        while (piece != 0) {
            const TarWalk::Step step = walk.take(data, piece);
            if (step.kind == TarWalk::Step::Stopped) {
                EXPECT_EQ(step.taken, 0u);
                // The break leaves only the inner loop, so this flag ends the outer one. at stays
                // on the first byte the walk did not take.
                stopped = true;
                break;
            }
            EXPECT_GT(step.taken, 0u);
            EXPECT_LE(step.taken, piece);
            const uint64_t start = at;
            at += step.taken;
            data += step.taken;
            piece -= step.taken;
            if (step.kind == TarWalk::Step::Header) {
                // at is already past the step, so the record starts 512 bytes back even when it
                // came in several pieces. With pieces of 200, a record that ends 112 bytes into
                // the third piece puts at on 512 and the record at 0.
                EXPECT_EQ(std::memcmp(step.record, &bytes[at - 512], 512), 0) << "record at " << at - 512;
                walked.headers.push_back({at - 512, step.dataLength});
            } else if (step.kind == TarWalk::Step::Data) {
                // Data that continues the last run extends it, so the runs do not depend on the
                // piece size: {512, 88} followed by 200 bytes at 600 becomes {512, 288}.
                if (!walked.data.empty() && walked.data.back().first + walked.data.back().second == start)
                    walked.data.back().second += step.taken;
                else
                    walked.data.push_back({start, step.taken});
            }
        }
    }
    walked.walked = at;
    walked.broken = walk.expects() == TarWalk::Expect::Broken;
    walked.walks = walk.mayEnd();
    // With the length known, End is expected exactly when the walk may end. With it unknown, End
    // must not be reported even then, as more bytes could follow.
    EXPECT_EQ(walk.expects() == TarWalk::Expect::End, lengthKnown && walked.walks);
    return walked;
}

TEST(TarWalk, EveryPieceSizeWalksAsTheArchiveAtOffsets) {
    for (const TarCase& c : tarCases()) {
        for (bool lengthKnown : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (lengthKnown ? " (length known)" : " (length unknown)"));
            const TarWalked expected = referenceWalk(c.bytes, lengthKnown);
            const TarWalked whole = feed(c.bytes, lengthKnown, [&] { return c.bytes.size() + 1; });
            ASSERT_TRUE(whole == expected);
            // Going through each size puts a cut at every offset of the archive at least once.
            for (size_t size = 1; size <= c.bytes.size(); ++size)
                ASSERT_TRUE(feed(c.bytes, lengthKnown, [&] { return size; }) == expected)
                    << "pieces of " << size;
            // Seeding with the archive's size makes the uneven pieces the same on every run. Sizes
            // go from 1 to 1100, so one piece can hold two whole records.
            std::mt19937 random(static_cast<uint32_t>(c.bytes.size()));
            for (int round = 0; round < 8; ++round)
                ASSERT_TRUE(feed(c.bytes, lengthKnown, [&] { return 1 + random() % 1100; }) == expected)
                    << "uneven pieces, round " << round;
        }
    }
}

TEST(TarWalk, WalksAsTarArchiveGivesTheVerdictOfTheWalk) {
    for (const TarCase& c : tarCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walksAsTarArchive(c.bytes.data(), c.bytes.size()), referenceWalk(c.bytes, true).walks);
    }
}

// Stepping over member data unseen lands where taking it would.
TEST(TarWalk, SkippedDataLandsWhereTakenDataWould) {
    for (const TarCase& c : tarCases()) {
        SCOPED_TRACE(c.name);
        TarWalk walk(c.bytes.size());
        TarWalked walked;
        uint64_t at = 0;
        while (walk.expects() == TarWalk::Expect::Header) {
            // Guards the read of a whole record below: a walk that still expects a header at the
            // end of the bytes fails here.
            ASSERT_LE(at + 512, c.bytes.size());
            const TarWalk::Step step = walk.take(&c.bytes[at], 512);
            ASSERT_EQ(step.kind, TarWalk::Step::Header);
            walked.headers.push_back({at, step.dataLength});
            at += 512;
            const uint64_t left = walk.dataLeft();
            // Empty runs are left out, as feed records none either.
            if (left != 0) walked.data.push_back({at, left});
            // Asking for one byte too many shows that skip stops at the end of the data and does
            // not run into the next header.
            EXPECT_EQ(walk.skip(left + 1), left);
            at += left;
        }
        // Once no header is expected, whether the walk ended or broke, there is nothing to skip.
        EXPECT_EQ(walk.skip(1), 0u);
        const TarWalked expected = referenceWalk(c.bytes, true);
        EXPECT_TRUE(walked.headers == expected.headers);
        EXPECT_TRUE(walked.data == expected.data);
        EXPECT_EQ(walk.mayEnd(), expected.walks);
    }
}

// The frame walk hands out each header record where the walk finds it and
// cuts each member's data into blocks that end with it.
TEST(TarWalk, FrameWalkCutsTheMembersTheWalkFinds) {
    for (const TarCase& c : tarCases()) {
        if (c.bytes.size() % 512 != 0) continue;  // the frame walk requires whole records
        // Blocks of 1 byte, blocks that do not line up with records, blocks of two records, and
        // blocks of 1 MiB.
        for (uint32_t blockSize : {1u, 700u, 1024u, 1u << 20}) {
            SCOPED_TRACE(std::string(c.name) + " blocks of " + std::to_string(blockSize));
            FrameWalk frames(blockSize, static_cast<uint32_t>(c.bytes.size()), true);
            TarWalked walked;
            uint64_t at = 0;
            bool broken = false;
            while (!frames.done()) {
                const FrameUnit unit = frames.next();
                if (unit.record) {
                    ASSERT_EQ(unit.length, 512u);
                    ASSERT_LE(at + 512, c.bytes.size());
                    // The record goes on the list before advance judges it, so a record that
                    // breaks the walk is still compared with the expected headers.
                    walked.headers.push_back({at, referenceDataLength(&c.bytes[at])});
                    if (!frames.advance(&c.bytes[at])) {
                        broken = true;
                        break;
                    }
                    at += 512;
                    continue;
                }
                ASSERT_GT(unit.length, 0u);
                ASSERT_LE(unit.length, blockSize);
                ASSERT_LE(unit.number, unit.count);
                // Joins the blocks of one member again: with blocks of 700, data of 1000 bytes at
                // 512 comes as 700 and 300 and ends as {512, 1000}.
                if (!walked.data.empty() && walked.data.back().first + walked.data.back().second == at)
                    walked.data.back().second += unit.length;
                else
                    walked.data.push_back({at, unit.length});
                at += unit.length;
                frames.advance();
            }
            const TarWalked expected = referenceWalk(c.bytes, true);
            EXPECT_TRUE(walked.headers == expected.headers);
            EXPECT_TRUE(walked.data == expected.data);
            EXPECT_EQ(broken, expected.broken);
            // Together with the check above, this requires that an archive of whole records either
            // breaks or walks to its end, with no third outcome.
            EXPECT_EQ(!broken, expected.walks);
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
