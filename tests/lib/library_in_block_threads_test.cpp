// library_in_block_threads_test.cpp - files of one block and of a few blocks
// through the C interface at 1 to 16 threads, where the threads beyond the
// blocks work inside them: the same stream bytes as one thread, in every
// switch set, and the same bytes restored at every count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "vesk.h"

namespace vesk {
namespace test {
namespace {

// Under the sanitizers, smaller files (a quarter MiB of data per thread
// still leaves every file more threads than blocks) and fewer counts.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
const unsigned COUNTS[] = {2, 4};
constexpr size_t ONE_BLOCK = (1u << 20) + 17;
constexpr uint32_t SMALL_BLOCK = 1u << 18;
#else
const unsigned COUNTS[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr size_t ONE_BLOCK = (4u << 20) + 17;  // 16 threads of a quarter MiB
constexpr uint32_t SMALL_BLOCK = 1u << 19;
#endif

// Words and repeated lines: text with long shared stretches.
std::string textLike(size_t n, uint32_t seed) {
    static const char* const words[] = {"the ",
                                        "block ",
                                        "sort ",
                                        "suffix ",
                                        "thread ",
                                        "of ",
                                        "\n  * ",
                                        "Upload to unstable.\n",
                                        " -- Maintainer <m@x.org>\n",
                                        "and "};
    std::mt19937 rng(seed);
    std::string text;
    std::vector<std::string> lines;
    while (text.size() < n) {
        std::string line;
        if (!lines.empty() && rng() % 4 == 0) {
            line = lines[rng() % lines.size()];
        } else {
            for (uint32_t w = 1 + rng() % 12; w > 0; --w) line += words[rng() % 10];
            line += std::to_string(rng() % 1000);
            lines.push_back(line);
        }
        text += line;
    }
    text.resize(n);
    return text;
}

int appendTo(void* opaque, const void* data, size_t size) {
    static_cast<std::string*>(opaque)->append(static_cast<const char*>(data), size);
    return 0;
}

std::string compressAt(unsigned threads, const std::string& input, unsigned options, uint32_t blockSize) {
    std::string packed;
    vesk_cctx* ctx = vesk_cctx_create();
    EXPECT_EQ(vesk_cctx_set_threads(ctx, threads), VESK_OK);
    EXPECT_EQ(vesk_cctx_set_writer(ctx, appendTo, &packed), VESK_OK);
    EXPECT_EQ(vesk_compress_begin(ctx, input.size(), options, blockSize), VESK_OK);
    EXPECT_EQ(vesk_compress_write(ctx, input.data(), input.size()), VESK_OK);
    EXPECT_EQ(vesk_compress_finish(ctx), VESK_OK);
    vesk_cctx_free(ctx);
    return packed;
}

struct Reader {
    const std::string* bytes;
    size_t at = 0;
};

long readAll(void* opaque, void* into, size_t size) {
    Reader* reader = static_cast<Reader*>(opaque);
    const size_t take = std::min(size, reader->bytes->size() - reader->at);
    std::memcpy(into, reader->bytes->data() + reader->at, take);
    reader->at += take;
    return static_cast<long>(take);
}

std::string decompressAt(unsigned threads, const std::string& packed) {
    std::string restored;
    vesk_dctx* ctx = vesk_dctx_create();
    EXPECT_EQ(vesk_dctx_set_threads(ctx, threads), VESK_OK);
    EXPECT_EQ(vesk_dctx_set_writer(ctx, appendTo, &restored), VESK_OK);
    Reader reader{&packed};
    EXPECT_EQ(vesk_decompress_from(ctx, readAll, &reader), VESK_OK);
    vesk_dctx_free(ctx);
    return restored;
}

// One test per switch set and thread count (one thread gives the reference
// bytes), so that each stays short and they run side by side.
class LibraryInBlockThreads : public ::testing::TestWithParam<std::tuple<unsigned, unsigned>> {};

// The same stream at `threads` as at one thread, restored at `threads`.
void checkAtThreads(const std::string& input, unsigned options, uint32_t blockSize, unsigned threads) {
    const std::string one = compressAt(1, input, options, blockSize);
    ASSERT_FALSE(one.empty());
    ASSERT_TRUE(compressAt(threads, input, options, blockSize) == one);
    ASSERT_TRUE(decompressAt(threads, one) == input);
}

TEST_P(LibraryInBlockThreads, OneBlockIsTheSameAsAtOneThread) {
    checkAtThreads(textLike(ONE_BLOCK, 1), std::get<0>(GetParam()), VESK_DEFAULT_BLOCK_SIZE,
                   std::get<1>(GetParam()));
}

TEST_P(LibraryInBlockThreads, ThreeBlocksAreTheSameAsAtOneThread) {
    // At the end two or more threads are left without a block of their own.
    checkAtThreads(textLike(2 * size_t(SMALL_BLOCK) + SMALL_BLOCK / 2 + 5, 2), std::get<0>(GetParam()),
                   SMALL_BLOCK, std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(EverySwitchSet, LibraryInBlockThreads,
                         ::testing::Combine(::testing::Values(0u, VESK_FLAG_RANGE_CODER, VESK_FLAG_RLE,
                                                              VESK_FLAG_RANGE_CODER | VESK_FLAG_RLE,
                                                              VESK_FLAGS_MAX_COMPRESSION),
                                            ::testing::ValuesIn(COUNTS)),
                         [](const ::testing::TestParamInfo<std::tuple<unsigned, unsigned>>& info) {
                             return "flags_" + std::to_string(std::get<0>(info.param)) + "_threads_" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace test
}  // namespace vesk
