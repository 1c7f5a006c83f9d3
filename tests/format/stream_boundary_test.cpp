// The stream boundary on its own, fed crafted bytes: the cases a compressor
// cannot be made to write (a coded stream that ran on into its trailer, an
// index whose count is damaged), and a stream alone against joined streams.
// (Bytes that come in pieces are the feeders' to gather: stream_endings_test
// in tests/lib.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "format/segment_index.h"
#include "format/stream_boundary.h"
#include "io/little_endian.h"

namespace vesk {
namespace {

constexpr uint32_t CRC = 0xA1B2C3D4u;

std::string trailerOf(uint32_t crc) {
    std::string t = "VKCS";
    uint8_t value[4];
    putLittleEndian32(value, crc);
    return t + std::string(value, value + 4);
}

struct Verdict {
    BoundaryStep::Kind kind;
    Status status;
    uint64_t at;        // where it stopped (the next stream's first byte)
    size_t mostWanted;  // the largest look it asked for
};

// Feeds `after` (the bytes after a stream's coded end at offset 100) to a
// boundary until it decides, each look whole or cut by the input's end.
Verdict feed(bool alone, const std::string& lastCoded, const std::string& after,
             std::vector<std::pair<uint64_t, uint32_t>> streamsBefore = {}) {
    StreamBoundary boundary(alone);
    ContainerHeader header;
    // Earlier streams, each with its trailer, then the one whose end is fed.
    for (const auto& stream : streamsBefore) {
        header.uncompressedLength = stream.second;
        EXPECT_EQ(boundary.streamStarted(header), Status::Ok);
        boundary.streamEnded(stream.first - 8, nullptr, 1);
        const std::string t = trailerOf(1);
        EXPECT_EQ(boundary.take(reinterpret_cast<const uint8_t*>(t.data()), 8).kind, BoundaryStep::Look);
        // Then the next stream.
        const std::string next(4, '\x01');
        EXPECT_EQ(boundary.take(reinterpret_cast<const uint8_t*>(next.data()), 4).kind,
                  BoundaryStep::NextStream);
    }
    header.uncompressedLength = 10;
    EXPECT_EQ(boundary.streamStarted(header), Status::Ok);
    boundary.streamEnded(
        100, lastCoded.empty() ? nullptr : reinterpret_cast<const uint8_t*>(lastCoded.data()), CRC);
    Verdict verdict{BoundaryStep::Look, Status::Ok, 0, 0};
    for (;;) {
        const size_t wanted = boundary.wanted();
        verdict.mostWanted = std::max(verdict.mostWanted, wanted);
        const uint64_t from = boundary.at() - 100;
        const size_t held = after.size() > from ? after.size() - from : 0;
        const size_t got = std::min(wanted, held);
        const BoundaryStep step =
            boundary.take(reinterpret_cast<const uint8_t*>(after.data()) + (held ? from : 0), got);
        if (step.kind != BoundaryStep::Look) {
            verdict.kind = step.kind;
            verdict.status = step.status;
            verdict.at = boundary.at();
            return verdict;
        }
    }
}

TEST(StreamBoundary, DecidesEveryEnding) {
    const std::string good = trailerOf(CRC), bad = trailerOf(CRC ^ 0x100);
    const std::string coded = "\x11\x22\x33\x44\x55\x66\x77\x88";
    const std::string header = std::string("\x00\x00\x80\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00", 13);
    struct Case {
        const char* name;
        bool alone;
        std::string lastCoded;  // empty: the coded bytes are too few to have eight
        std::string after;
        BoundaryStep::Kind kind;
        Status status;
        uint64_t at;  // for NextStream
    };
    using K = BoundaryStep;
    const Case cases[] = {
        {"end", false, coded, "", K::End, Status::Ok, 0},
        {"end alone", true, coded, "", K::End, Status::Ok, 0},
        {"trailer", false, coded, good, K::End, Status::Ok, 0},
        {"trailer alone", true, coded, good, K::End, Status::Ok, 0},
        {"wrong trailer", false, coded, bad, K::Refused, Status::ChecksumMismatch, 0},
        {"wrong trailer alone", true, coded, bad, K::Refused, Status::ChecksumMismatch, 0},
        {"trailer cut", false, coded, good.substr(0, 6), K::Refused, Status::Damaged, 0},
        {"trailer cut alone", true, coded, good.substr(0, 6), K::Refused, Status::Damaged, 0},
        // Damage ran the coded stream on into its trailer: its last eight
        // bytes are taken as the trailer.
        {"ran on into a good trailer", false, good, "", K::End, Status::Ok, 0},
        {"ran on into a bad trailer", false, bad, "", K::Refused, Status::ChecksumMismatch, 0},
        {"ran on into a bad trailer alone", true, bad, "", K::Refused, Status::ChecksumMismatch, 0},
        {"ran on into a bad trailer, a stream after", false, bad, header, K::Refused,
         Status::ChecksumMismatch, 0},
        // Alone, that view is taken only where the input ends.
        {"ran on, then bytes, alone", true, bad, "x", K::Refused, Status::Damaged, 0},
        {"too short to have run on", false, "", "", K::End, Status::Ok, 0},
        {"next stream", false, coded, header, K::NextStream, Status::Ok, 100},
        {"trailer, next stream", false, coded, good + header, K::NextStream, Status::Ok, 108},
        {"next stream alone", true, coded, header, K::Refused, Status::Damaged, 0},
        {"trailer, next stream alone", true, coded, good + header, K::Refused, Status::Damaged, 0},
        {"a byte after the trailer alone", true, coded, good + "x", K::Refused, Status::Damaged, 0},
        // Anything that is not a tag is the next stream's to refuse.
        {"one byte", false, coded, "x", K::NextStream, Status::Ok, 100},
        {"index magic cut", false, coded, "VKSX\x01", K::Refused, Status::Damaged, 0},
        {"index of more streams than came", false, coded, std::string("VKSX\x02\0\0\0", 8), K::Refused,
         Status::Damaged, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict v = feed(c.alone, c.lastCoded, c.after);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.status, c.status);
        if (c.kind == K::NextStream) {
            EXPECT_EQ(v.at, c.at);
        }
    }
}

TEST(StreamBoundary, AnIndexMustDescribeTheStreamsJustBeforeIt) {
    // Two earlier streams of 40 and 50 coded bytes, then the one fed, of
    // 100 coded bytes and its trailer: 108.
    const std::vector<std::pair<uint64_t, uint32_t>> before = {{40, 3}, {50, 4}};
    const auto index = [](const std::vector<SegmentEntry>& entries) {
        const std::vector<uint8_t> bytes = encodeSegmentIndex(entries);
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string good = trailerOf(CRC);
    const std::string header = std::string("\x00\x00\x80\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00", 13);
    struct Case {
        const char* name;
        std::string after;
        BoundaryStep::Kind kind;
    };
    const Case cases[] = {
        {"all three", good + index({{40, 3}, {50, 4}, {108, 10}}), BoundaryStep::End},
        {"the last two", good + index({{50, 4}, {108, 10}}), BoundaryStep::End},
        {"the last one", good + index({{108, 10}}), BoundaryStep::End},
        {"then a stream", good + index({{108, 10}}) + header, BoundaryStep::NextStream},
        {"coded length without the trailer", good + index({{100, 10}}), BoundaryStep::Refused},
        {"wrong restored length", good + index({{108, 11}}), BoundaryStep::Refused},
        {"out of order", good + index({{50, 4}, {40, 3}, {108, 10}}), BoundaryStep::Refused},
        {"one stream too many", good + index({{1, 1}, {40, 3}, {50, 4}, {108, 10}}), BoundaryStep::Refused},
        {"not the last ones", good + index({{40, 3}, {50, 4}}), BoundaryStep::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict v = feed(false, "", c.after, before);
        EXPECT_EQ(v.kind, c.kind);
        if (c.kind == BoundaryStep::Refused) {
            EXPECT_EQ(v.status, Status::Damaged);
        }
    }
}

TEST(StreamBoundary, ADamagedIndexCountAsksForNoMoreThanTheStreamsSeen) {
    // A count of 2^32 - 1 after one stream: refused on its eight bytes,
    // never a look at the 32 GiB it announces.
    const std::string head = std::string("VKSX\xFF\xFF\xFF\xFF", 8) + std::string(100, '\0');
    const Verdict v = feed(false, "", head);
    EXPECT_EQ(v.kind, BoundaryStep::Refused);
    EXPECT_LE(v.mostWanted, SEGMENT_INDEX_HEAD_SIZE);
    // With two streams seen, an index of two is read whole: 36 bytes.
    const Verdict two = feed(false, "", std::string("VKSX\x02\0\0\0", 8) + std::string(28, '\0'), {{40, 3}});
    EXPECT_EQ(two.kind, BoundaryStep::Refused);
    EXPECT_EQ(two.mostWanted, segmentIndexSize(2));
}

TEST(StreamBoundary, OnlyTheFirstStreamMayBeEmpty) {
    StreamBoundary boundary(false);
    ContainerHeader empty;
    EXPECT_EQ(boundary.streamStarted(empty), Status::Ok);
    EXPECT_EQ(boundary.streamStarted(empty), Status::Ok) << "a start tried again is the same stream";
    boundary.streamEnded(18, nullptr, 0);
    const uint8_t zeros[4] = {};
    EXPECT_EQ(boundary.take(zeros, 4).kind, BoundaryStep::Look);  // no trailer
    EXPECT_EQ(boundary.take(zeros, 4).kind, BoundaryStep::NextStream);
    EXPECT_EQ(boundary.at(), 18u);
    // Zero padding reads as an empty stream.
    EXPECT_EQ(boundary.streamStarted(empty), Status::Damaged);
}

}  // namespace
}  // namespace vesk
