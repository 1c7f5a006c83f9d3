// Decompression of damaged and truncated files: every such file either
// decodes or is refused with one line and exit status 1, leaving no output;
// the program never crashes or hangs.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <sstream>

#include "drivers.h"
#include "vesk.h"
#include "output_sinks.h"
#include "program_runner.h"
#include "sanitized_build.h"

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
        for (size_t cut = 0; cut < packed.size(); cut = nextCase(cut, packed.size(), 3)) {
            SCOPED_TRACE(cut);
            EXPECT_EQ(decompressChecked(dir, packed.substr(0, cut), nullptr), 1);
        }
    }
}

// Compresses in this process, without console output; returns the file.
std::string compressQuietly(const TempDir& dir, const std::string& bytes, uint32_t flags,
                            const std::string& name = "quiet.bin") {
    const std::string in = dir.file(name), packed = dir.file("quiet.vesk");
    writeFile(in, bytes);
    std::ostringstream console;
    std::streambuf* saved = std::cout.rdbuf(console.rdbuf());
    const bool tar = name.size() > 4 && name.compare(name.size() - 4, 4, ".tar") == 0;
    bool ok = tar ? compressTarFile(in, packed, 8u << 20, flags) : compressFile(in, packed, 8u << 20, flags);
    std::cout.rdbuf(saved);
    EXPECT_TRUE(ok) << console.str();
    return readFile(packed);
}

// A tar archive of one member of the given bytes and the two end records.
std::string tarOf(const std::string& data) {
    std::string record(512, '\0');
    std::memcpy(&record[0], "member", 6);
    std::snprintf(&record[124], 12, "%011o", static_cast<unsigned>(data.size()));
    std::string archive = record + data;
    archive.resize((archive.size() + 511) / 512 * 512 + 1024, '\0');
    return archive;
}

// The last byte of a range-coded file is the low byte of the trailer's byte
// count. Cut off where it is 0, the file still ends in a trailer that counts
// right, read past the end as a 0: only the count of bytes read past the end
// shows the cut, at the block that reads the last byte or, when the range
// coder's finish reads it, at the very end. Such files are found among
// random inputs, whose coded size grows by about a byte per input byte.
constexpr int FILES_PER_MODE = 6;

TEST(DamagedFile, RangeCodedFileCutByALastByteOfZero) {
    TempDir dir;
    const struct {
        const char* name;
        uint32_t flags;
        bool tar;
    } modes[] = {{"range coder", VESK_FLAG_RANGE_CODER, false},
                 {"max", VESK_FLAGS_MAX_COMPRESSION, false},
                 {"tar, range coder and run lengths", VESK_FLAG_RANGE_CODER | VESK_FLAG_RLE, true}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        int found = 0;
        for (size_t n = 1000, tries = 0; found < FILES_PER_MODE && tries < 400; ++tries) {
            std::string original = randomBytes(n, 17);
            if (mode.tar) original = tarOf(original);
            const std::string packed =
                compressQuietly(dir, original, mode.flags, mode.tar ? "quiet.tar" : "quiet.bin");
            ASSERT_GE(packed.size(), 18u);
            const size_t last = static_cast<uint8_t>(packed.back());
            if (last != 0) {  // about 256 - last input bytes more give a last byte of 0
                n += 256 - last < 8 ? 1 : 256 - last;
                continue;
            }
            SCOPED_TRACE("input of " + std::to_string(n) + " bytes");
            ++found;
            n += 100;
            ASSERT_EQ(static_cast<uint8_t>(packed[12]), mode.tar ? 1 : 0);
            std::string restored;
            ASSERT_EQ(decompressChecked(dir, packed, &restored), 0);
            EXPECT_TRUE(restored == original);
            EXPECT_EQ(decompressChecked(dir, packed.substr(0, packed.size() - 1), nullptr), 1);
        }
        EXPECT_EQ(found, FILES_PER_MODE) << "too few files ending in a 0 found";
    }
}

// The three trailer bytes hold the stream's byte count: a flipped bit in any
// of them is refused, whatever the symbols decoded.
TEST(DamagedFile, EveryBitOfTheRangeCoderTrailerIsChecked) {
    TempDir dir;
    const std::string text = textLike(5000, 18);
    const struct {
        const char* name;
        std::string packed;
    } files[] = {
        {"range coder", compressQuietly(dir, text, VESK_FLAG_RANGE_CODER)},
        {"max", compressQuietly(dir, text, VESK_FLAGS_MAX_COMPRESSION)},
        {"tar", compressQuietly(dir, tarOf(text), VESK_FLAG_RANGE_CODER, "quiet.tar")},
        {"empty", compressQuietly(dir, "", VESK_FLAG_RANGE_CODER)},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        ASSERT_GE(file.packed.size(), 13u + 5u);
        ASSERT_EQ(decompressChecked(dir, file.packed, nullptr), 0);
        for (size_t at = file.packed.size() - 3; at < file.packed.size(); ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                SCOPED_TRACE("byte " + std::to_string(at) + " bit " + std::to_string(bit));
                std::string damaged = file.packed;
                damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
                EXPECT_EQ(decompressChecked(dir, damaged, nullptr), 1);
            }
        }
    }
}

// A file cut inside its last block is refused at that block, before the
// block is written, although the end of the stream would refuse it too. The
// output is a FIFO, so the bytes a refused run wrote can be counted.
TEST(DamagedFile, CutInsideTheLastBlockIsRefusedBeforeItIsWritten) {
    TempDir dir;
    const std::string original = textLike(3000, 19);  // blocks of 1024, 1024 and 952 bytes
    for (const char* switches : SWITCH_SETS) {
        SCOPED_TRACE(switches);
        const std::string packed = compress(dir, original, switches, "1k");
        // Each cut takes more than the stream's finishing bytes and less
        // than the last block's own coded bytes.
        for (size_t cut : {8, 12, 20, 40, 80}) {
            SCOPED_TRACE(cut);
            const std::string in = dir.file("cut.vesk"), fifo = dir.file("out.fifo");
            writeFile(in, packed.substr(0, packed.size() - cut));
            unlink(fifo.c_str());
            uint64_t written = 0;
            ProgramResult r = runVeskIntoFifo({"d", in, fifo}, fifo, &written);
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_TRUE(endsWithTheOneErrorLine(r.output, "Error: damaged or truncated input file\n"))
                << r.output;
            EXPECT_EQ(written, 2048u);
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
