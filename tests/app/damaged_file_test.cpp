// Decompression of damaged and truncated files: every such file either
// decodes or is refused with one line and exit status 1, leaving no output;
// the program never crashes or hangs.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <sstream>

#include "app/drivers.h"
#include "program_runner.h"

namespace vesk {
namespace test {
namespace {

const char* const SWITCH_SETS[] = {"", "-a", "-r", "-ar", "-m"};

std::string compress(const TempDir& dir, const std::string& bytes, const std::string& switches,
                     const std::string& blockSize = "") {
    const std::string in = dir.file("original.bin"), packed = dir.file("original.vesk");
    writeFile(in, bytes);
    std::vector<std::string> args{"e"};
    if (!switches.empty()) args.push_back(switches);
    if (!blockSize.empty()) args.push_back(blockSize);
    args.push_back(in);
    args.push_back(packed);
    EXPECT_EQ(runVesk(args).exitStatus, 0);
    return readFile(packed);
}

// Decompresses `packed` in this process (so that the sanitizers watch the
// decoder); a refusal must print one error line and leave no output file, a
// success must produce a file. Returns the exit status the program would.
int decompressChecked(const TempDir& dir, const std::string& packed, std::string* restored) {
    const std::string damaged = dir.file("damaged.vesk"), out = dir.file("out.bin");
    writeFile(damaged, packed);
    unlink(out.c_str());
    std::ostringstream console;
    std::streambuf* saved = std::cout.rdbuf(console.rdbuf());
    bool ok = decompressFile(damaged, out);
    std::cout.rdbuf(saved);
    const std::string text = console.str();
    if (!ok) {
        EXPECT_FALSE(fileExists(out));
        size_t error = text.find("Error: ");
        EXPECT_NE(error, std::string::npos) << text;
        EXPECT_EQ(text.find('\n', error), text.size() - 1) << "one line, at the end";
        return 1;
    }
    EXPECT_TRUE(fileExists(out));
    if (restored != nullptr) *restored = readFile(out);
    return 0;
}

std::string headerBytes(uint32_t maxBlockSize, uint32_t length, uint32_t flags, uint8_t kind) {
    std::string h(13, '\0');
    for (int i = 0; i < 4; ++i) {
        h[i] = static_cast<char>(maxBlockSize >> (8 * i));
        h[4 + i] = static_cast<char>(length >> (8 * i));
        h[8 + i] = static_cast<char>(flags >> (8 * i));
    }
    h[12] = static_cast<char>(kind);
    return h;
}

TEST(DamagedFile, EveryTruncationIsRefused) {
    TempDir dir;
    const std::string original = textLike(3000, 11);
    for (const char* switches : SWITCH_SETS) {
        SCOPED_TRACE(switches);
        const std::string packed = compress(dir, original, switches, "1000");
        std::string restored;
        ASSERT_EQ(decompressChecked(dir, packed, &restored), 0);
        ASSERT_EQ(restored, original);
        // The last byte of a stream always holds coded bits, so every cut
        // is noticed.
        for (size_t cut = 0; cut < packed.size(); ++cut) {
            SCOPED_TRACE(cut);
            EXPECT_EQ(decompressChecked(dir, packed.substr(0, cut), nullptr), 1);
        }
    }
}

TEST(DamagedFile, CorruptedBytesDecodeOrAreRefused) {
    TempDir dir;
    std::mt19937 random(12);
    const std::string original = textLike(20000, 13) + randomBytes(3000, 14);
    for (const char* switches : SWITCH_SETS) {
        SCOPED_TRACE(switches);
        const std::string packed = compress(dir, original, switches, "8k");
        for (int trial = 0; trial < 200; ++trial) {
            std::string damaged = packed;
            int flips = 1 + random() % 4;
            for (int f = 0; f < flips; ++f) {
                size_t at = 13 + random() % (damaged.size() - 13);
                damaged[at] = static_cast<char>(damaged[at] ^ (1 + random() % 255));
            }
            decompressChecked(dir, damaged, nullptr);
        }
    }
}

TEST(DamagedFile, ImpossibleHeaders) {
    TempDir dir;
    const std::string body = compress(dir, textLike(2000, 15), "").substr(13);
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"shorter than a header", std::string("\x00\x00\x80\x00\xE8\x03", 6)},
        {"twelve bytes", headerBytes(8388608, 1000, 0, 0).substr(0, 12)},
        {"block size 0 with data", headerBytes(0, 2000, 0, 0) + body},
        {"block larger than supported", headerBytes(0xFFFFFFFFu, 0xF0000000u, 0, 0) + body},
        {"length without data", headerBytes(8388608, 2000, 0, 0)},
        {"length without data, range coder", headerBytes(8388608, 2000, 1, 0)},
        {"flags differ from the blocks", headerBytes(8388608, 2000, 2, 0) + body},
        {"tar kind, length not whole records", headerBytes(8388608, 1000, 0, 1) + body},
        {"tar kind, plain body", headerBytes(8388608, 2048, 0, 1) + body},
        {"huge length, tiny block", headerBytes(1, 0xFFFFFFFFu, 0, 0) + body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decompressChecked(dir, c.file, nullptr), 1);
    }
}

TEST(DamagedFile, CompressedEmptyFileDecodesToEmptyFile) {
    TempDir dir;
    for (const char* switches : SWITCH_SETS) {
        std::string restored = "x";
        EXPECT_EQ(decompressChecked(dir, compress(dir, "", switches), &restored), 0);
        EXPECT_EQ(restored, "");
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
