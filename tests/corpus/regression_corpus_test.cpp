// Replays the fuzz targets' regression corpora: every input that once made a
// target fail, and a few that reach each refusal path, run through the very
// checks the targets make (fuzz/*_check.h), once each, deterministically.
// The decoder's corpus is replayed twice: in memory through the library, as
// the fuzz target decodes, and as files through the program's driver.
// Under the sanitizer build this is where a past memory fault would show.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decompress_check.h"
#include "lib/decompressor.h"
#include "decompress_file_check.h"
#include "round_trip_check.h"
#include "segments_check.h"
#include "transform_check.h"

namespace vesk {
namespace test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpusFiles(const char* target) {
    std::vector<fs::path> files;
    const fs::path dir = fs::path(VESK_TEST_DATA) / "corpus" / target;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Check = bool (*)(const uint8_t* data, size_t size);

std::string currentFile;  // the name of the file being replayed

// Runs the check on every file of the target's corpus; a failed check names
// its file and the check's own message.
void replay(const char* target, Check check) {
    fuzz::failureHandler() = fuzz::throwOnFailure;
    const std::vector<fs::path> files = corpusFiles(target);
    ASSERT_FALSE(files.empty()) << "no corpus for " << target;
    for (const fs::path& file : files) {
        const std::string bytes = contents(file);
        currentFile = file.filename().string();
        try {
            EXPECT_TRUE(check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
                << file.filename() << ": too short for the target";
        } catch (const fuzz::CheckFailed& failure) {
            ADD_FAILURE() << file.filename() << ": " << failure.what;
        }
    }
}

// The corpus names its hand-made files after their fate: "decodes-..." must
// decode, "refused-..." must be refused; other names only have to pass the
// target's check.
void expectFate(bool decoded) {
    if (currentFile.rfind("decodes-", 0) == 0) {
        EXPECT_TRUE(decoded) << currentFile << " was refused";
    } else if (currentFile.rfind("refused-", 0) == 0) {
        EXPECT_FALSE(decoded) << currentFile << " decoded";
    }
}

bool decompression(const uint8_t* data, size_t size) {
    expectFate(fuzz::checkDecompression(data, size));
    return true;
}

// The small-block decoder target's check: every stream held to the memory a
// stream of 64 KiB blocks takes on one thread, as in fuzz_decompress.cpp.
bool smallDecompression(const uint8_t* data, size_t size) {
    expectFate(fuzz::checkDecompression(data, size, Decompressor::memoryNeeded(64u << 10, 1)));
    return true;
}

bool fileDecompression(const uint8_t* data, size_t size) {
    expectFate(fuzz::checkFileDecompression(data, size));
    return true;
}

bool segments(const uint8_t* data, size_t size) {
    expectFate(fuzz::checkSegments(data, size));
    return true;
}

// The replay also takes the huge blocks a fuzzing run skips.
bool transform(const uint8_t* data, size_t size) { return fuzz::checkTransform(data, size, true); }

TEST(RegressionCorpus, Decompress) { replay("decompress", decompression); }
TEST(RegressionCorpus, DecompressSmall) { replay("decompress_small", smallDecompression); }
TEST(RegressionCorpus, DecompressFile) { replay("decompress", fileDecompression); }
TEST(RegressionCorpus, RoundTrip) { replay("round_trip", fuzz::checkRoundTrip); }
TEST(RegressionCorpus, Transform) { replay("transform", transform); }
TEST(RegressionCorpus, Segments) { replay("segments", segments); }

}  // namespace
}  // namespace test
}  // namespace vesk
