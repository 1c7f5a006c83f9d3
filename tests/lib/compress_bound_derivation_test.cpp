// vesk_compress_bound: never below what compression writes, for noise and
// the block shapes that cost the coder most, in every flags word, at block
// sizes from 1 byte to the default, with and without the checksum, and for
// tar archives of many empty and noise members; 13 bytes for an empty input;
// 0 for what cannot be compressed; and not far above the worst measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "program_runner.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

const unsigned ALL_FLAGS[] = {0, 1, 2, 3, 8, 9, 10, 11};

// Shapes of data: noise, and the shapes that give the merge tree and the
// pair orders the most to write or the run-length stage the most run bits.
enum class Shape { Noise, DistinctBytes, EqualPairs, RunsOfThree, TwoValues, FewValues };

std::string shaped(Shape shape, size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::string data;
    data.reserve(n + 256);
    std::vector<uint8_t> order(256);
    for (int i = 0; i < 256; ++i) order[i] = static_cast<uint8_t>(i);
    while (data.size() < n) {
        switch (shape) {
            case Shape::Noise: data += static_cast<char>(random()); break;
            case Shape::DistinctBytes:  // every run of 256 bytes holds every value once
                std::shuffle(order.begin(), order.end(), random);
                data.append(order.begin(), order.end());
                break;
            case Shape::EqualPairs: data.append(2, static_cast<char>(random())); break;
            case Shape::RunsOfThree: data.append(3, static_cast<char>(random())); break;
            case Shape::TwoValues: data += (random() & 1) ? '\xFF' : '\0'; break;
            case Shape::FewValues: data += static_cast<char>(random() % 5 * 61); break;
        }
    }
    data.resize(n);
    return data;
}

const char* shapeName(Shape shape) {
    switch (shape) {
        case Shape::Noise: return "noise";
        case Shape::DistinctBytes: return "distinct bytes";
        case Shape::EqualPairs: return "equal pairs";
        case Shape::RunsOfThree: return "runs of three";
        case Shape::TwoValues: return "two values";
        case Shape::FewValues: return "five values";
    }
    return "";
}

// A tar archive of `members` members, of `maxData` data bytes at most each
// (0: all empty), header records of noise around a valid size field.
std::string archive(int members, uint32_t maxData, uint32_t seed) {
    std::mt19937 random(seed);
    std::string tar;
    for (int i = 0; i < members; ++i) {
        std::string record = randomBytes(512, seed + static_cast<uint32_t>(i));
        const uint32_t size = maxData == 0 ? 0 : random() % (maxData + 1);
        char field[13];
        std::snprintf(field, sizeof field, "%011o", size);
        std::copy(field, field + 12, record.begin() + 124);
        tar += record + randomBytes(size, seed + 1000 + static_cast<uint32_t>(i));
        tar.resize((tar.size() + 511) / 512 * 512, '\0');
    }
    return tar;
}

// The range-mode bound over the worst measured (noise); see
// NotFarAboveTheWorstMeasured.
constexpr double RANGE_SLACK_LIMIT = 1.45;

struct Worst {
    double ratio = 0;  // bound / compressed size, over the cases that set it
    std::string where;
};

// Compresses into a buffer of exactly the bound; the size must fit.
void expectWithinBound(const std::string& data, unsigned options, uint32_t blockSize, const std::string& name,
                       Worst* tightest) {
    SCOPED_TRACE(name + ", options " + std::to_string(options) + ", block size " + std::to_string(blockSize));
    const size_t bound = vesk_compress_bound(data.size(), options, blockSize);
    ASSERT_GT(bound, 0u);
    std::unique_ptr<char[]> out(new char[bound]);
    size_t size = 0;
    ASSERT_EQ(vesk_compress(out.get(), bound, &size, data.data(), data.size(), options, blockSize), VESK_OK);
    EXPECT_LE(size, bound);
    const double ratio = static_cast<double>(bound) / static_cast<double>(size);
    if (tightest != nullptr && (tightest->ratio == 0 || ratio < tightest->ratio)) {
        tightest->ratio = ratio;
        tightest->where = name + ", options " + std::to_string(options) + ", block size " +
                          std::to_string(blockSize) + ": " + std::to_string(size) + " of " +
                          std::to_string(bound);
    }
}

TEST(CompressBound, EmptyInputIsTheHeaderAndWhatTheCoderEndsWith) {
    // Raw packing writes nothing for an empty stream, the range coder its 5
    // final bytes; the checksum trailer adds 8.
    const struct {
        unsigned options;
        size_t bound;
    } cases[] = {{0, 13},
                 {VESK_FLAG_RLE, 13},
                 {VESK_FLAG_MAX, 13},
                 {VESK_CHECKSUM, 21},
                 {VESK_TAR, 13},
                 {VESK_FLAG_RANGE_CODER, 18},
                 {VESK_FLAGS_MAX_COMPRESSION, 18},
                 {VESK_FLAGS_MAX_COMPRESSION | VESK_CHECKSUM, 26}};
    for (const auto& c : cases) {
        SCOPED_TRACE("options " + std::to_string(c.options));
        EXPECT_EQ(vesk_compress_bound(0, c.options, VESK_DEFAULT_BLOCK_SIZE), c.bound);
        EXPECT_EQ(vesk_compress_bound(0, c.options, 0), c.bound) << "an empty input takes any block size";
        char out[32];
        size_t size = 0;
        ASSERT_EQ(vesk_compress(out, sizeof out, &size, "", 0, c.options, VESK_DEFAULT_BLOCK_SIZE), VESK_OK);
        EXPECT_EQ(size, c.bound) << "the bound of an empty input is exact";
    }
}

TEST(CompressBound, FiguresOfTheDerivationFixed) {
    // The bound of a length is the derivation of docs/format.md, section 15,
    // and no input comes within a few per cent of it (one node more than
    // n / L on every level of the tree, the tail's fields and a full symbol
    // table charged to every block, log2 t + 1 bits a share: the tightest
    // measured is 0.92 of it, blocks of 2 bytes), so a bound lowered by a
    // few per cent would still hold every stream measured. Its figures are
    // therefore fixed here, for raw, range-coded, segmented and tar-kind
    // streams; a change to the derivation changes them knowingly. Worked by
    // hand from the table: one byte in blocks of 1 is 13 + ceil((105 + 9 +
    // 0.5) / 8) + 1 = 29 bytes; three bytes in blocks of 3 are 13 + ceil((105
    // + 3 x 10 + 3 + 0.75 x 3 + 1.5) / 8) + 1 = 32.
    const struct {
        size_t length;
        unsigned options;
        uint32_t blockSize;
        size_t bound;
    } cases[] = {
        {1, 0, 1, 29},
        {3, 0, 3, 32},
        {1000, 0, 256, 3289},
        {1048576, 0, 65536, 1341196},
        {1048579, 0, 1048576, 1313749},
        {100000000, 0, 8388608, 125019918},
        {100000000, VESK_FLAG_RLE, 8388608, 129186654},
        {1000, VESK_FLAG_RANGE_CODER, 256, 4093},
        {1048576, VESK_FLAG_RANGE_CODER | VESK_FLAG_RLE, 65536, 1517500},
        {1048579, VESK_FLAGS_MAX_COMPRESSION, 1048576, 1485264},
        {100000000, VESK_FLAGS_MAX_COMPRESSION, 8388608, 137063792},
        {1048576, VESK_FLAGS_MAX_COMPRESSION | VESK_CHECKSUM, 65536, 1517508},
        {30000000, VESK_SEGMENTS, 8388608, 37508221},
        {30000000, VESK_SEGMENTS | VESK_FLAGS_MAX_COMPRESSION | VESK_CHECKSUM, 8388608, 41289180},
        {30000000, VESK_SEGMENTS | VESK_FLAG_RLE, 1048576, 38837482},
        {102400, VESK_TAR, 8388608, 245164},
        {102400, VESK_TAR | VESK_FLAGS_MAX_COMPRESSION, 4096, 299628},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length) + ", options " + std::to_string(c.options) +
                     ", block size " + std::to_string(c.blockSize));
        EXPECT_EQ(vesk_compress_bound(c.length, c.options, c.blockSize), c.bound);
    }
    // The tightest measured: blocks of two unlike bytes, raw.
    std::string pairs;
    for (int i = 0; i < 1000; ++i) pairs += std::string{static_cast<char>(i), static_cast<char>(i + 101)};
    const size_t bound = vesk_compress_bound(pairs.size(), 0, 2);
    std::string out(bound, '\0');
    size_t size = 0;
    ASSERT_EQ(vesk_compress(&out[0], out.size(), &size, pairs.data(), pairs.size(), 0, 2), VESK_OK);
    EXPECT_GT(static_cast<double>(size) / static_cast<double>(bound), 0.91);
}

TEST(CompressBound, ZeroForWhatCannotBeCompressed) {
    EXPECT_EQ(vesk_compress_bound(SIZE_MAX, 0, VESK_DEFAULT_BLOCK_SIZE), 0u);
    EXPECT_EQ(vesk_compress_bound(SIZE_MAX, VESK_FLAGS_MAX_COMPRESSION, VESK_DEFAULT_BLOCK_SIZE), 0u);
    EXPECT_EQ(vesk_compress_bound(size_t(1) << 32, 0, VESK_DEFAULT_BLOCK_SIZE), 0u);
    EXPECT_GT(vesk_compress_bound((size_t(1) << 32) - 1, 0, VESK_DEFAULT_BLOCK_SIZE), size_t(1) << 32);
    EXPECT_EQ(vesk_compress_bound(1000, 0, 0), 0u) << "block size 0";
    EXPECT_EQ(vesk_compress_bound(1u << 30, 0, VESK_MAX_BLOCK_SIZE + 1), 0u) << "block beyond the largest";
    EXPECT_EQ(vesk_compress_bound(1000, 0x4, VESK_DEFAULT_BLOCK_SIZE), 0u) << "unknown flag bit";
    EXPECT_EQ(vesk_compress_bound(1000, VESK_TAR, VESK_DEFAULT_BLOCK_SIZE), 0u) << "not whole tar records";
}

// Block sizes from 1 byte to the default; each input holds a few blocks.
struct SizeCase {
    uint32_t blockSize;
    size_t length;
};

class CompressBoundAtBlockSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CompressBoundAtBlockSize, HoldsForEveryShapeFlagsWordAndChecksum) {
    const SizeCase size = GetParam();
    for (Shape shape : {Shape::Noise, Shape::DistinctBytes, Shape::EqualPairs, Shape::RunsOfThree,
                        Shape::TwoValues, Shape::FewValues}) {
        // Large blocks: the shapes that cost most, without the trailer (whose
        // 8 bytes the small sizes check).
        const bool large = size.length > 300000;
        if (large && shape != Shape::Noise && shape != Shape::DistinctBytes && shape != Shape::RunsOfThree)
            continue;
        const std::string data = shaped(shape, size.length, size.blockSize);
        for (unsigned flags : ALL_FLAGS)
            for (unsigned checksum : {0u, static_cast<unsigned>(VESK_CHECKSUM)})
                if (!large || checksum == 0)
                    expectWithinBound(data, flags | checksum, size.blockSize, shapeName(shape), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(FromOneByteToTheDefault, CompressBoundAtBlockSize,
                         ::testing::Values(SizeCase{1, 300}, SizeCase{2, 300}, SizeCase{3, 301},
                                           SizeCase{16, 4000}, SizeCase{255, 5000}, SizeCase{256, 5000},
                                           SizeCase{512, 5000}, SizeCase{1000, 30000}, SizeCase{4096, 40000},
                                           SizeCase{65536, 200000}, SizeCase{1u << 20, (1u << 20) + 3},
                                           SizeCase{VESK_DEFAULT_BLOCK_SIZE, 600000}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                             return "block_" + std::to_string(info.param.blockSize);
                         });

TEST(CompressBound, NotFarAboveTheWorstMeasured) {
    // Noise is what costs most at large sizes; a default block of it, in
    // every flags word. The raw-mode bound is proven per level of the merge
    // tree; the range-mode one charges each adaptive decision the most its
    // model can cost on average over any outcomes, which noise is far from.
    Worst raw, range;
    for (Shape shape : {Shape::Noise, Shape::DistinctBytes}) {
        const std::string data = shaped(shape, VESK_DEFAULT_BLOCK_SIZE / 4, 7);
        for (unsigned flags : ALL_FLAGS)
            expectWithinBound(data, flags, VESK_DEFAULT_BLOCK_SIZE, shapeName(shape),
                              (flags & VESK_FLAG_RANGE_CODER) ? &range : &raw);
    }
    std::printf("raw modes: bound / worst measured %.3f (%s)\n", raw.ratio, raw.where.c_str());
    std::printf("range-coder modes: bound / worst measured %.3f (%s)\n", range.ratio, range.where.c_str());
    RecordProperty("raw_bound_over_worst", std::to_string(raw.ratio));
    RecordProperty("range_bound_over_worst", std::to_string(range.ratio));
    EXPECT_LT(raw.ratio, 1.25);
    EXPECT_LT(range.ratio, RANGE_SLACK_LIMIT);
}

class CompressBoundOfArchive : public ::testing::TestWithParam<int> {};

TEST_P(CompressBoundOfArchive, HoldsInEveryFlagsWordAndBlockSize) {
    const int kind = GetParam();
    const std::string tar = kind == 0   ? archive(150, 0, 1)
                            : kind == 1 ? archive(60, 1500, 2)
                                        : archive(5, 70000, 3);
    ASSERT_EQ(vesk_is_tar_archive(tar.data(), tar.size()), 1);
    for (unsigned flags : ALL_FLAGS) {
        for (uint32_t blockSize : {1u, 100u, 512u, 1000u, 65536u, VESK_DEFAULT_BLOCK_SIZE}) {
            if (blockSize == 1 && kind == 2) continue;  // 350000 blocks: the small-block cases cover it
            for (unsigned checksum : {0u, static_cast<unsigned>(VESK_CHECKSUM)})
                expectWithinBound(tar, flags | checksum | VESK_TAR, blockSize,
                                  "archive " + std::to_string(kind), nullptr);
        }
    }
}

// Many empty members (noise headers), noise members of up to 1500 bytes, and
// a few of up to 70000.
INSTANTIATE_TEST_SUITE_P(EmptyAndNoiseMembers, CompressBoundOfArchive, ::testing::Values(0, 1, 2));

}  // namespace
}  // namespace test
}  // namespace vesk
