// The container header's bytes, the block arithmetic, and the tar header fields.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "format/container_header.h"
#include "format/tar_record.h"

namespace vesk {
namespace {

// Feeds fixed inputs to the header conversion, the block arithmetic and the tar field readers and
// compares the results with literal values. A header goes to its 13 bytes and back, its 32-bit
// fields little-endian: 1000 is 0x3E8 and is stored as E8 03 00 00. The tar tests place fields in
// a zeroed record, and the size read there then feeds tarDataLength.
TEST(ContainerHeader, ExampleBytes) {
    // A 1000-byte plain file, default block size, switch -a.
    ContainerHeader header;
    header.maxBlockSize = 8388608;
    header.uncompressedLength = 1000;
    header.flags = 1;
    header.archiveKind = ARCHIVE_PLAIN;
    uint8_t bytes[CONTAINER_HEADER_SIZE];
    header.toBytes(bytes);
    const uint8_t expected[] = {0x00, 0x00, 0x80, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof expected));

    ContainerHeader back = ContainerHeader::fromBytes(bytes);
    EXPECT_EQ(back.maxBlockSize, 8388608u);
    EXPECT_EQ(back.uncompressedLength, 1000u);
    EXPECT_EQ(back.flags, 1u);
    EXPECT_EQ(back.archiveKind, ARCHIVE_PLAIN);
}

// The effective size is the smaller of the maximum and the length, and the count rounds up: 2 *
// 65536 + 1 bytes need 3 blocks. An empty input has block size 0 and must still give a count, 0.
TEST(ContainerHeader, EffectiveBlockSizeAndCount) {
    EXPECT_EQ(effectiveBlockSize(8388608, 1000), 1000u);
    EXPECT_EQ(effectiveBlockSize(65536, 1u << 20), 65536u);
    EXPECT_EQ(effectiveBlockSize(8388608, 0), 0u);
    EXPECT_EQ(blockCount(0, 0), 0u);
    EXPECT_EQ(blockCount(1u << 20, 65536), 16u);
    EXPECT_EQ(blockCount(2 * 65536, 65536), 2u);
    EXPECT_EQ(blockCount(2 * 65536 + 1, 65536), 3u);
    EXPECT_EQ(blockCount(0xFFFFFFFFu, 1), 0xFFFFFFFFu);
}

std::array<uint8_t, TAR_BLOCK> recordWithSize(const char* field, size_t length) {
    std::array<uint8_t, TAR_BLOCK> record{};
    // The length is passed apart because the fields hold NUL bytes, at which a string copy would
    // stop.
    std::memcpy(record.data() + 124, field, length);
    return record;
}

TEST(TarHeader, SizeField) {
    const struct {
        const char* field;
        size_t length;
        uint32_t size;
        uint32_t dataLength;
    } cases[] = {
        {"00000001750\0", 12, 1000, 1024},
        {"           \0", 12, 0, 0},
        {"\0\0\0\0\0\0\0\0\0\0\0\0", 12, 0, 0},
        {"00000001000 ", 12, 512, 512},
        {"     1 0   1", 12, 65, 512},                // blanks are skipped anywhere
        {"00000000009\0", 12, 9, 512},                // digits 8 and 9 weigh like octal digits
        {"77777777777\0", 12, 81915177u, 81915392u},  // read as decimal, 77777777777 wraps
        {"37777777777\0", 12, 473973513u, 473973760u},
        {"01777777777\0", 12, 268435455u, 268435456u},
        {"07777777777\0", 12, 487330113u, 487330304u},
        {"/\0\0\0\0\0\0\0\0\0\0\0", 12, 590671565u, 590671872u},  // '/' weighs -1
    };
    // The wrapped sizes come out as if digits were gathered in decimal modulo 2^32 and the decimal
    // digits of that number then weighed by powers of 8: 77777777777 becomes 468366449, and 4 *
    // 8^8 + 6 * 8^7 + ... + 9 is 81915177.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field, c.length));
        auto record = recordWithSize(c.field, c.length);
        uint32_t size = tarMemberSize(record.data());
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(tarDataLength(size), c.dataLength);
    }
    EXPECT_EQ(tarDataLength(0xFFFFFFFFu), 0u);  // rounding wraps modulo 2^32
}

TEST(TarHeader, MemberName) {
    std::array<uint8_t, TAR_BLOCK> record{};
    std::memcpy(record.data(), "a.txt\0junk", 10);
    EXPECT_EQ(tarMemberName(record.data()), "a.txt");
    std::memset(record.data(), 'n', 100);
    record[100] = 'X';  // the mode field follows: not part of the name
    EXPECT_EQ(tarMemberName(record.data()), std::string(100, 'n'));
    // Control bytes and bytes above ASCII never reach the terminal.
    std::memcpy(record.data(), "a\x1b[2Jb\r\x7f\xc3\xa9\0", 11);
    // The NUL copied to index 10 ends the name; 'n' bytes from the step before still follow it.
    EXPECT_EQ(tarMemberName(record.data()), "a?[2Jb????");
}

}  // namespace
}  // namespace vesk
