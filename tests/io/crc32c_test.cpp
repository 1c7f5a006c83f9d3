// CRC-32C: published check values, both implementations against a bitwise
// reference on every length and alignment, and pieces summed incrementally.
#include "io/crc32c.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "io/crc32c_internal.h"

namespace vesk {
namespace {

// One bit at a time, straight from the definition.
uint32_t bitwiseReference(const uint8_t* p, size_t n) {
    // The register starts as all ones and is inverted on return, so an empty input gives
    // ~0xFFFFFFFF = 0, the value CheckValues expects for "empty".
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // `0u - (c & 1)` is all ones when the bit about to be shifted out is 1 and zero otherwise,
        // so the reflected polynomial is XORed in without a branch: c = 2 becomes 1, c = 1 becomes
        // 0x82F63B78.
        for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1)));
    }
    return ~c;
}

std::string sequence(int first, int step) {
    std::string bytes;
    for (int i = 0; i < 32; ++i) bytes += static_cast<char>(first + step * i);
    return bytes;
}

TEST(Crc32c, CheckValues) {
    const struct {
        const char* name;
        // A std::string keeps its own length, so the 32 zero bytes count in full where a C string
        // would end at the first.
        std::string bytes;
        uint32_t crc;
    } cases[] = {
        {"empty", "", 0x00000000u},
        {"a", "a", 0xC1D04330u},
        {"123456789", "123456789", 0xE3069283u},
        {"fox", "The quick brown fox jumps over the lazy dog", 0x22620404u},
        // iSCSI (RFC 3720, B.4)
        {"32 zeros", std::string(32, '\0'), 0x8A9136AAu},
        {"32 x FF", std::string(32, '\xFF'), 0x62A8AB43u},
        {"0 to 31", sequence(0, 1), 0x46DD794Eu},
        {"31 to 0", sequence(31, -1), 0x113FDB5Cu},
    };
    const bool hardware = crc32c_internal::hardwareAvailable();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crc32c(c.bytes.data(), c.bytes.size()), c.crc);
        // Starting from 0, the CRC of no bytes, makes an update over the whole input equal the
        // one-shot result.
        EXPECT_EQ(crc32c_internal::updateBySoftware(0, c.bytes.data(), c.bytes.size()), c.crc);
        if (hardware) {
            EXPECT_EQ(crc32c_internal::updateByHardware(0, c.bytes.data(), c.bytes.size()), c.crc);
        }
    }
}

TEST(Crc32c, BothWaysAgreeWithTheReferenceOnEveryLengthAndAlignment) {
    // The fixed seed repeats the same bytes and lengths on each run, so a reported offset and
    // length can be reproduced.
    std::mt19937 random(11);
    std::vector<uint8_t> bytes(70000);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    const bool hardware = crc32c_internal::hardwareAvailable();
    if (!hardware) std::cout << "[ NOTE     ] no crc32 instruction: the table loop alone is checked\n";
    // A failed ASSERT returns from this lambda only; the loops below go on to their next case.
    auto check = [&](size_t offset, size_t length) {
        const uint32_t expected = bitwiseReference(&bytes[offset], length);
        ASSERT_EQ(crc32c_internal::updateBySoftware(0, &bytes[offset], length), expected)
            << "offset " << offset << " length " << length;
        if (hardware) {
            ASSERT_EQ(crc32c_internal::updateByHardware(0, &bytes[offset], length), expected)
                << "offset " << offset << " length " << length;
        }
    };
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t length = 0; length <= 300; ++length) check(offset, length);
    // Around the lengths where the instruction's loop runs three chains of 256
    // and of 8192 bytes side by side.
    for (size_t base : {768u, 1536u, 24576u, 24576u + 768u, 2 * 24576u})
        for (size_t length = base - 9; length <= base + 9; ++length)
            for (size_t offset = 0; offset < 9; ++offset) check(offset, length);
    for (int i = 0; i < 200; ++i) {
        // Offset is at most 63 and length at most 69935, so the range ends by byte 69998 of 70000.
        const size_t offset = random() % 64, length = random() % (bytes.size() - 64);
        check(offset, length);
    }
}

TEST(Crc32c, PiecesSumToTheWhole) {
    std::mt19937 random(12);
    std::vector<uint8_t> bytes(5000);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    const uint32_t whole = crc32c(bytes.data(), bytes.size());
    // Cut 0 gives an empty head; steps of 7 end at 4998, leaving a two-byte tail.
    for (size_t cut = 0; cut <= bytes.size(); cut += 7) {
        const uint32_t head = crc32cUpdate(0, bytes.data(), cut);
        // The finished CRC of the head serves directly as the start value for the tail, with no
        // separate finalizing step between pieces.
        EXPECT_EQ(crc32cUpdate(head, bytes.data() + cut, bytes.size() - cut), whole) << "cut " << cut;
    }
    // Many small pieces of random lengths.
    uint32_t crc = 0;
    for (size_t at = 0; at < bytes.size();) {
        // A piece may be 0 bytes long, which must leave the CRC unchanged and only repeats the
        // loop; the minimum keeps the last piece inside the buffer.
        const size_t piece = std::min<size_t>(random() % 20, bytes.size() - at);
        crc = crc32cUpdate(crc, bytes.data() + at, piece);
        at += piece;
    }
    EXPECT_EQ(crc, whole);
    // With length 0 a null pointer is accepted and the CRC comes back as it was.
    EXPECT_EQ(crc32cUpdate(whole, nullptr, 0), whole);
}

}  // namespace
}  // namespace vesk
