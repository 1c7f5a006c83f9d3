// The segment index trailer: its bytes, and the checks that find it from the
// end of a file and read it whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/segment_index.h"

namespace vesk {
namespace {

// The index of docs/format.md, section 16.3: two segments of 30 coded and 6
// restored bytes.
const std::vector<uint8_t> EXAMPLE = {0x56, 0x4b, 0x53, 0x58, 0x02, 0x00, 0x00, 0x00, 0x1e, 0x00, 0x00, 0x00,
                                      0x06, 0x00, 0x00, 0x00, 0x1e, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
                                      0x24, 0x00, 0x00, 0x00, 0xeb, 0x5a, 0x15, 0x25, 0x56, 0x4b, 0x53, 0x58};

TEST(SegmentIndex, BytesOfTheDocumentedExample) {
    const std::vector<SegmentEntry> entries = {{30, 6}, {30, 6}};
    EXPECT_EQ(encodeSegmentIndex(entries), EXAMPLE);
    std::vector<SegmentEntry> read;
    ASSERT_TRUE(decodeSegmentIndex(EXAMPLE.data(), 2, &read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].codedLength, 30u);
    EXPECT_EQ(read[1].restoredLength, 6u);
    EXPECT_EQ(segmentIndexCount(EXAMPLE.data(), EXAMPLE.size() - 8), 2);
    EXPECT_EQ(segmentIndexSizeFromEnd(EXAMPLE.data() + EXAMPLE.size() - 12, 96), 36u);
}

TEST(SegmentIndex, EveryChangedByteIsRefused) {
    for (size_t i = 0; i < EXAMPLE.size(); ++i) {
        std::vector<uint8_t> damaged = EXAMPLE;
        damaged[i] ^= 0x01;
        std::vector<SegmentEntry> read;
        EXPECT_FALSE(decodeSegmentIndex(damaged.data(), 2, &read)) << "byte " << i;
    }
}

TEST(SegmentIndex, SizesFromTheEnd) {
    struct Case {
        const char* name;
        uint32_t size;
        uint64_t fileSize;
        uint64_t expected;
    } cases[] = {
        {"one entry", 28, 100, 28},        {"no entries", 20, 100, 0},
        {"not whole entries", 30, 100, 0}, {"larger than the file", 36, 35, 0},
        {"the whole file", 36, 36, 36},    {"huge", 0xFFFFFFFCu, 1u << 20, 0},
    };
    for (const Case& c : cases) {
        uint8_t foot[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0x56, 0x4b, 0x53, 0x58};
        for (int i = 0; i < 4; ++i) foot[i] = static_cast<uint8_t>(c.size >> (8 * i));
        EXPECT_EQ(segmentIndexSizeFromEnd(foot, c.fileSize), c.expected) << c.name;
    }
    uint8_t noMagic[12] = {28, 0, 0, 0, 0, 0, 0, 0, 0x56, 0x4b, 0x43, 0x53};
    EXPECT_EQ(segmentIndexSizeFromEnd(noMagic, 100), 0u);
    // A count that could not fit in what follows, or 0, is no index start.
    const uint8_t head[8] = {0x56, 0x4b, 0x53, 0x58, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(segmentIndexCount(head, 1000), -1);
    const uint8_t empty[8] = {0x56, 0x4b, 0x53, 0x58, 0, 0, 0, 0};
    EXPECT_EQ(segmentIndexCount(empty, 1000), -1);
}

}  // namespace
}  // namespace vesk
