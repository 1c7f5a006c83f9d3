// The parallel decoder target's check (fuzz/parallel_decompress_check.h:
// one thread against four, status and bytes) replayed once on every input of
// tests/data/corpus/parallel_decompress/ (the target's seeds, sound and
// damaged many-block raw-mode streams, and inputs its fuzzing found), and on
// the decoder target's corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "parallel_decompress_check.h"

namespace vesk {
namespace test {
namespace {

namespace fs = std::filesystem;

void replayParallel(const char* target) {
    fuzz::failureHandler() = fuzz::throwOnFailure;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(VESK_TEST_DATA) / "corpus" / target))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no corpus for " << target;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            fuzz::checkParallelDecompression(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        } catch (const fuzz::CheckFailed& failure) {
            ADD_FAILURE() << file.filename() << ": " << failure.what;
        }
    }
}

TEST(ParallelCorpusReplay, ParallelDecompressCorpus) { replayParallel("parallel_decompress"); }
TEST(ParallelCorpusReplay, DecompressCorpus) { replayParallel("decompress"); }

}  // namespace
}  // namespace test
}  // namespace vesk
