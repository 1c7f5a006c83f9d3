// Segmented files built piece by piece through the C interface
// (vesk_compress_segment, vesk_write_segment_index) against the ones the
// segmented compressor and the program write, byte for byte; and the segment
// list read from the index (vesk_list_segments, _at) on sound, damaged and
// unindexed files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "program_runner.h"
#include "vesk.h"

namespace vesk {
namespace {

using test::ProgramResult;
using test::TempDir;

// The reference side of the comparisons: one vesk_compress_ex call over all the data, with the
// cuts asked for through params.segment_size. The flags reach that call as given; VESK_SEGMENTS is
// added only when the bound is computed.
std::string compressWhole(const std::string& data, unsigned flags, uint32_t blockSize, uint32_t segmentSize,
                          unsigned threads) {
    vesk_params params;
    vesk_params_init(&params);
    params.threads = threads;
    params.segment_size = segmentSize;
    // vesk_compress_bound is not told the segment size, so the extra 4096 bytes leave room for the
    // headers and index entries that very short segments add, as when five bytes are cut into five
    // segments.
    std::string out(vesk_compress_bound(data.size(), flags | VESK_SEGMENTS, blockSize) + 4096, '\0');
    size_t size = 0;
    EXPECT_EQ(
        vesk_compress_ex(&out[0], out.size(), &size, data.data(), data.size(), flags, blockSize, &params),
        VESK_OK);
    out.resize(size);
    return out;
}

// The file made of the segments compressed one by one, the last first (each
// on its own, knowing nothing of the others), joined in order, and the index.
std::string compressPiecewise(const std::string& data, unsigned flags, uint32_t blockSize,
                              uint32_t segmentSize, unsigned threads) {
    // A segment size of 0 stands for the default here, but the 0 itself is passed on to
    // vesk_compress_segment below, so its own reading of 0 is tested too.
    const size_t cut = segmentSize == 0 ? VESK_DEFAULT_SEGMENT_SIZE : segmentSize;
    // Rounds up: 4000 bytes cut at 1000 give 4 segments, 4001 give (4001 + 999) / 1000 = 5. Empty
    // data would give 0, yet an empty file is still one empty segment, hence the separate case.
    const size_t count = data.empty() ? 1 : (data.size() + cut - 1) / cut;
    std::vector<std::string> pieces(count);
    std::vector<vesk_segment> entries(count);
    vesk_params params;
    vesk_params_init(&params);
    params.threads = threads;
    // Testing i before the decrement lets an unsigned counter run down to 0 without wrapping: the
    // body sees count - 1 first and 0 last.
    for (size_t i = count; i-- > 0;) {
        // Only the last segment can be short: for 4001 bytes cut at 1000, segment 4 starts at 4000
        // and has length 1. Empty data gives start 0 and length 0.
        const size_t at = i * cut, length = std::min(cut, data.size() - at);
        std::string& piece = pieces[i];
        // A piece is a single stream with no index of its own, so its bound is taken without the
        // segments bit, even when the caller's flags carry it.
        piece.resize(vesk_compress_bound(length, flags & ~VESK_SEGMENTS, blockSize));
        size_t size = 0;
        EXPECT_EQ(vesk_compress_segment(&piece[0], piece.size(), &size, data.data() + at, length, i, flags,
                                        blockSize, segmentSize, &params),
                  VESK_OK)
            << "segment " << i;
        piece.resize(size);
        // Only the two sizes are filled in. The offsets stay zero from the vector's
        // initialization, and the index writer has to manage without them.
        entries[i].compressed_size = size;
        entries[i].restored_size = length;
    }
    std::string file;
    for (const std::string& piece : pieces) file += piece;
    // For a single segment the index size is 0, so the string is empty and a null pointer with no
    // room is passed. Starting size at 99 makes the check below prove that the call stored its
    // result, even when that result is 0.
    std::string index(vesk_segment_index_size(count), '\0');
    size_t size = 99;
    EXPECT_EQ(vesk_write_segment_index(index.empty() ? nullptr : &index[0], index.size(), &size,
                                       entries.data(), count),
              VESK_OK);
    EXPECT_EQ(size, index.size());
    return file + index;
}

std::string sample(size_t n, uint32_t seed) { return test::textLike(n, seed); }

// Lists in two calls: the first, with no array and a capacity of 0, only asks for the count; the
// second fills an array of exactly that many entries. If the first call fails, the second is
// skipped and *status keeps the error.
std::vector<vesk_segment> listOf(const std::string& file, int* status) {
    size_t count = 0;
    *status = vesk_list_segments(file.data(), file.size(), nullptr, 0, &count);
    std::vector<vesk_segment> segments(count);
    if (*status == VESK_OK) {
        size_t again = 0;
        *status = vesk_list_segments(file.data(), file.size(), segments.data(), segments.size(), &again);
        EXPECT_EQ(again, count);
    }
    return segments;
}

struct BuildCase {
    // Becomes the end of the test's name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char* name;
    size_t length;
    // 0 selects VESK_DEFAULT_SEGMENT_SIZE.
    uint32_t segmentSize;
    uint32_t blockSize;
};

// Serves the TEST_P below only. The plain TESTs that share the name SegmentBuilding derive from
// ::testing::Test and take no parameter.
class SegmentBuilding : public ::testing::TestWithParam<BuildCase> {};

TEST_P(SegmentBuilding, PiecesJoinedAreTheSegmentedFileAndListAsItsSegments) {
    const BuildCase& c = GetParam();
    const std::string data = sample(c.length, 7);
    for (unsigned flags : {0u, unsigned(VESK_FLAG_RLE), unsigned(VESK_FLAG_RANGE_CODER | VESK_FLAG_RLE),
                           unsigned(VESK_FLAGS_MAX_COMPRESSION)}) {
        for (unsigned extra : {0u, unsigned(VESK_CHECKSUM)}) {
            SCOPED_TRACE("flags " + std::to_string(flags | extra));
            // The thread counts differ on purpose, 3 here against 1 and 4 for the pieces: equal
            // files then also show that the number of threads does not change the bytes.
            const std::string whole = compressWhole(data, flags | extra, c.blockSize, c.segmentSize, 3);
            const std::string joined = compressPiecewise(data, flags | extra, c.blockSize, c.segmentSize, 1);
            // Compared inside ASSERT_TRUE so that a mismatch prints the two sizes and not the
            // whole binary strings.
            ASSERT_TRUE(joined == whole) << joined.size() << " bytes against " << whole.size();
            const std::string threaded =
                compressPiecewise(data, flags | extra, c.blockSize, c.segmentSize, 4);
            EXPECT_TRUE(threaded == whole);

            int status = 0;
            const std::vector<vesk_segment> segments = listOf(whole, &status);
            const size_t cut = c.segmentSize == 0 ? VESK_DEFAULT_SEGMENT_SIZE : c.segmentSize;
            // Data that fits one segment, including the empty and the exactly full one, gives a
            // plain stream, so there is nothing to list and the loop goes on to the next flags.
            if (c.length <= cut) {
                EXPECT_EQ(status, VESK_ERROR_NO_INDEX) << "a file of one segment has no index";
                continue;
            }
            ASSERT_EQ(status, VESK_OK);
            ASSERT_EQ(segments.size(), (c.length + cut - 1) / cut);
            // Sum of the coded sizes so far. Each segment must start exactly there, which means
            // the segments lie end to end from offset 0 without gaps.
            uint64_t coded = 0;
            for (size_t i = 0; i < segments.size(); ++i) {
                const vesk_segment& s = segments[i];
                EXPECT_EQ(s.compressed_offset, coded);
                EXPECT_EQ(s.restored_offset, i * cut);
                // Full segments restore the cut, the last one what is left: 25000 bytes cut at
                // 10000 give 10000, 10000 and 5000.
                EXPECT_EQ(s.restored_size, std::min<uint64_t>(cut, c.length - i * cut));
                coded += s.compressed_size;
                // Each segment is a stream that decodes alone to its piece.
                std::string piece(s.restored_size, '\0');
                size_t size = 0;
                ASSERT_EQ(vesk_decompress(&piece[0], piece.size(), &size, whole.data() + s.compressed_offset,
                                          s.compressed_size),
                          VESK_OK);
                EXPECT_TRUE(piece == data.substr(s.restored_offset, s.restored_size)) << "segment " << i;
            }
            // Segments and index together account for every byte of the file, so nothing else is
            // stored between or after them.
            EXPECT_EQ(coded + vesk_segment_index_size(segments.size()), whole.size());
        }
    }
}

// The lengths sit on both sides of each boundary: empty, below, at and just past whole segments.
// Most block sizes exceed the segment, but in blocks_below_the_segment a block of 3000 cannot hold
// a segment of 10000, so segments of several blocks are covered as well.
INSTANTIATE_TEST_SUITE_P(Sizes, SegmentBuilding,
                         ::testing::Values(BuildCase{"empty", 0, 1000, 4096},
                                           BuildCase{"one_short_segment", 700, 1000, 4096},
                                           BuildCase{"one_full_segment", 1000, 1000, 4096},
                                           BuildCase{"whole_segments", 4000, 1000, 4096},
                                           BuildCase{"last_segment_short", 4001, 1000, 4096},
                                           BuildCase{"segments_of_one_byte", 5, 1, 4096},
                                           BuildCase{"blocks_below_the_segment", 25000, 10000, 3000},
                                           BuildCase{"default_segment_size", 20000, 0, 8192}),
                         [](const ::testing::TestParamInfo<BuildCase>& info) {
                             return std::string(info.param.name);
                         });

// Both interfaces of the program, on an input of two segments of the
// program's size (8 MiB): `vesk e -s` and `vesk FILE` at a level.
TEST(SegmentBuilding, PiecesJoinedAreTheProgramsFile) {
    TempDir dir;
    const std::string data = sample(VESK_DEFAULT_SEGMENT_SIZE + 300000, 11);
    const std::string in = dir.file("data.txt");
    test::writeFile(in, data);
    // vesk e -sr 1m: 8 MiB segments, run-length stage, blocks of 1 MiB.
    ProgramResult run = test::runVesk({"e", "-sr", "1m", in, dir.file("classic.vesk")});
    // Stops here when the program failed, since the output file read next might not exist; the
    // program's own output explains the failure.
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_TRUE(test::readFile(dir.file("classic.vesk")) ==
                compressPiecewise(data, VESK_FLAG_RLE, 1u << 20, VESK_DEFAULT_SEGMENT_SIZE, 2));
    // vesk -1 --block-size=1m: raw packing, checksum, 8 MiB segments.
    run = test::runVesk({"-1", "-q", "--block-size=1m", "-o", dir.file("level.vesk"), in});
    // This comparison passes segment size 0 where the one above names the default, so both
    // spellings are checked against the program.
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_TRUE(test::readFile(dir.file("level.vesk")) ==
                compressPiecewise(data, VESK_CHECKSUM, 1u << 20, 0, 2));
}

TEST(SegmentBuilding, RefusesWhatNoSegmentedFileHolds) {
    const std::string data = sample(2000, 3);
    // Room for 2000 bytes, more than any length in the table, so that a refusal there comes from
    // the arguments and not from a lack of room.
    std::string out(vesk_compress_bound(2000, 0, 4096), '\0');
    size_t size = 0;
    const struct {
        const char* what;
        size_t length;
        uint64_t index;
        unsigned flags;
        uint32_t segmentSize;
        int expected;
    } cases[] = {
        {"a segment longer than the segment size", 1001, 0, 0, 1000, VESK_ERROR_ARGUMENT},
        {"an empty segment after the first", 0, 1, 0, 1000, VESK_ERROR_ARGUMENT},
        {"tar archives", 1024, 0, VESK_TAR, 1000000, VESK_ERROR_ARGUMENT},
        {"a segment size above the largest", 1000, 0, 0, VESK_MAX_SEGMENT_SIZE + 1, VESK_ERROR_ARGUMENT},
        {"an unknown flag", 1000, 0, 0x4u, 1000, VESK_ERROR_ARGUMENT},
        {"an empty first segment", 0, 0, 0, 1000, VESK_OK},
        {"the segments bit", 1000, 3, VESK_SEGMENTS, 1000, VESK_OK},
    };
    // The two cases that expect VESK_OK mark the edge of the rules: an empty segment is allowed at
    // index 0, where it stands for an empty file, and the segments bit is accepted although each
    // call makes just one segment.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vesk_compress_segment(&out[0], out.size(), &size, data.data(), c.length, c.index, c.flags,
                                        4096, c.segmentSize, nullptr),
                  c.expected);
    }
    EXPECT_EQ(vesk_compress_segment(&out[0], 10, &size, data.data(), 1000, 0, 0, 4096, 1000, nullptr),
              VESK_ERROR_DST_TOO_SMALL);
    // A block size of 0 has a status of its own, distinct from VESK_ERROR_ARGUMENT.
    EXPECT_EQ(vesk_compress_segment(&out[0], out.size(), &size, data.data(), 1000, 0, 0, 0, 1000, nullptr),
              VESK_ERROR_BLOCK_SIZE_ZERO);

    // No streams stand behind these sizes: the index writer sees only the entries, so made-up
    // values will do.
    std::vector<vesk_segment> entries(3);
    for (vesk_segment& e : entries) {
        e.compressed_size = 40;
        e.restored_size = 100;
    }
    std::string index(vesk_segment_index_size(3), '\0');
    // Three entries take 44 bytes and two take 36 (the worked example below): 8 bytes an entry and
    // 20 around them. One segment or none needs no index at all.
    EXPECT_EQ(index.size(), 44u);
    EXPECT_EQ(vesk_segment_index_size(1), 0u);
    EXPECT_EQ(vesk_segment_index_size(0), 0u);
    EXPECT_EQ(vesk_write_segment_index(&index[0], index.size(), &size, entries.data(), 3), VESK_OK);
    EXPECT_EQ(vesk_write_segment_index(&index[0], index.size() - 1, &size, entries.data(), 3),
              VESK_ERROR_DST_TOO_SMALL);
    // The failed call must also clear the size left by the successful one before it.
    EXPECT_EQ(size, 0u);
    // Both 0 and 1 segments have an index size of 0, but a count of 0 is refused, while a count of
    // 1 succeeds and writes nothing, even to a null pointer.
    EXPECT_EQ(vesk_write_segment_index(&index[0], index.size(), &size, entries.data(), 0),
              VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_write_segment_index(nullptr, 0, &size, entries.data(), 1), VESK_OK);
    EXPECT_EQ(size, 0u);
    const struct {
        const char* what;
        uint64_t coded, restored;
    } bad[] = {{"shorter than a header", VESK_HEADER_SIZE - 1, 100},
               {"coded length above 32 bits", 1ull << 32, 100},
               {"restored length above 32 bits", 40, 1ull << 32},
               {"a segment restoring nothing", 40, 0}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        // The bad entry is the middle one, between two good ones. Both fields are set in every
        // round, so the fault of one round does not carry over into the next.
        entries[1].compressed_size = b.coded;
        entries[1].restored_size = b.restored;
        EXPECT_EQ(vesk_write_segment_index(&index[0], index.size(), &size, entries.data(), 3),
                  VESK_ERROR_ARGUMENT);
    }
}

// Stands in for a file read at offsets: counts the calls and the bytes asked for, and with fail
// set refuses every read. The string is borrowed and must outlive the reader.
struct CountingReader {
    const std::string* file;
    int calls = 0;
    uint64_t bytes = 0;
    bool fail = false;
};

int readCounted(void* opaque, void* into, size_t size, uint64_t offset) {
    CountingReader* reader = static_cast<CountingReader*>(opaque);
    // Counted before the range check, so refused reads show up in the figures too.
    ++reader->calls;
    reader->bytes += size;
    // The offset is checked first, so the subtraction cannot wrap, and no sum of offset and size
    // is formed that could overflow. In a file of 100 bytes, 20 bytes at offset 90 are refused,
    // since only 10 remain.
    if (reader->fail || offset > reader->file->size() || size > reader->file->size() - offset) return -1;
    std::memcpy(into, reader->file->data() + offset, size);
    return 0;
}

TEST(SegmentListing, ReadsOnlyTheIndexAndAgreesWithTheBuffer) {
    const std::string data = sample(50000, 5);
    const std::string file = compressWhole(data, VESK_CHECKSUM, 4096, 6000, 1);
    int status = 0;
    const std::vector<vesk_segment> fromBuffer = listOf(file, &status);
    ASSERT_EQ(status, VESK_OK);
    // 50000 bytes cut at 6000: eight full segments and one of 2000.
    ASSERT_EQ(fromBuffer.size(), 9u);
    CountingReader reader{&file};
    std::vector<vesk_segment> fromReader(20);
    size_t count = 0;
    ASSERT_EQ(vesk_list_segments_at(readCounted, &reader, file.size(), fromReader.data(), fromReader.size(),
                                    &count),
              VESK_OK);
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(reader.calls, 2);
    // Two reads fetch 12 bytes more than the index, 12 + 92 = 104 in all for nine segments, so a
    // reader over a large file never has to fetch the coded data.
    EXPECT_EQ(reader.bytes, 12 + vesk_segment_index_size(9));
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(std::memcmp(&fromBuffer[i], &fromReader[i], sizeof fromReader[i]), 0);

    // A smaller array takes the first entries; the count is the whole one.
    std::vector<vesk_segment> two(2);
    // A count above the capacity is how a caller learns that the list was cut off; it is not an
    // error.
    ASSERT_EQ(vesk_list_segments(file.data(), file.size(), two.data(), 2, &count), VESK_OK);
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(two[1].compressed_offset, fromBuffer[1].compressed_offset);

    // A failing callback is reported as a read error, not as damage, and the count of 9 left by
    // the calls above must be reset to 0.
    reader.fail = true;
    EXPECT_EQ(vesk_list_segments_at(readCounted, &reader, file.size(), nullptr, 0, &count), VESK_ERROR_READ);
    EXPECT_EQ(count, 0u);
    // A null array is accepted only with a capacity of 0, as a request for the count. The count
    // pointer and the read function are required.
    EXPECT_EQ(vesk_list_segments(file.data(), file.size(), nullptr, 1, &count), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_list_segments(file.data(), file.size(), nullptr, 0, nullptr), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_list_segments_at(nullptr, nullptr, 10, nullptr, 0, &count), VESK_ERROR_ARGUMENT);
}

// Overwrites four existing bytes, lowest first whatever the host's byte order: 0x7FFFFFF8 is
// stored as F8 FF FF 7F. The string is not extended, so at + 4 must lie within it.
void put32(std::string* file, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*file)[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(SegmentListing, DamagedAndMissingIndexes) {
    const std::string data = sample(20000, 9);
    const std::string file = compressWhole(data, 0, 4096, 5000, 1);  // 4 segments
    // Where the index starts. In the cases below the count is 4 bytes in, the first entry 8 bytes
    // in, and the size field 12 bytes before the end of the file.
    const size_t indexAt = file.size() - vesk_segment_index_size(4);
    std::string single(vesk_compress_bound(3000, 0, 4096), '\0');
    size_t size = 0;
    ASSERT_EQ(vesk_compress(&single[0], single.size(), &size, data.data(), 3000, 0, 4096), VESK_OK);
    single.resize(size);

    // Two failures are told apart. With a stream joined in front or after, the file holds more
    // than a sound index at its end covers, which is VESK_ERROR_NO_INDEX. Where the index itself
    // is altered, or it describes more coded bytes than are left, the answer is
    // VESK_ERROR_DAMAGED.
    const struct {
        const char* what;
        std::string bytes;
        int expected;
    } cases[] = {
        {"sound", file, VESK_OK},
        {"one stream", single, VESK_ERROR_NO_INDEX},
        {"nothing", "", VESK_ERROR_NO_INDEX},
        {"a stream joined in front", single + file, VESK_ERROR_NO_INDEX},
        {"a stream joined after", file + single, VESK_ERROR_NO_INDEX},
        {"the index cut short", file.substr(0, indexAt) + file.substr(indexAt + 8), VESK_ERROR_DAMAGED},
        {"a flipped entry bit",
         [&] {
             std::string f = file;
             f[indexAt + 8] ^= 1;
             return f;
         }(),
         VESK_ERROR_DAMAGED},
        {"a wrong count (CRC fixed elsewhere)",
         [&] {
             std::string f = file;
             // Claims five segments where four entries follow.
             put32(&f, indexAt + 4, 5);
             return f;
         }(),
         VESK_ERROR_DAMAGED},
        {"a size field beyond the file",
         [&] {
             std::string f = file;
             put32(&f, f.size() - 12, 0x7FFFFFF8u);
             return f;
         }(),
         VESK_ERROR_DAMAGED},
        {"the index alone", file.substr(indexAt), VESK_ERROR_DAMAGED},
        {"the first segment gone", file.substr(40), VESK_ERROR_DAMAGED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at a value no case yields, so the check for 0 shows that a failing call stores
        // the count itself.
        size_t count = 99;
        vesk_segment one;
        EXPECT_EQ(vesk_list_segments(c.bytes.data(), c.bytes.size(), &one, 1, &count), c.expected);
        if (c.expected != VESK_OK) {
            EXPECT_EQ(count, 0u);
        }
        // The same bytes through the callback interface must give the same status as the buffer
        // did.
        CountingReader reader{&c.bytes};
        EXPECT_EQ(vesk_list_segments_at(readCounted, &reader, c.bytes.size(), &one, 1, &count), c.expected);
    }
    EXPECT_STREQ(vesk_status_name(VESK_ERROR_NO_INDEX), "no segment index covers the file");
}

// The example of docs/format.md, section 16.4, as the document writes it.
TEST(SegmentBuilding, WorkedExampleOfTheFormatDocument) {
    for (unsigned flags : {0u, unsigned(VESK_CHECKSUM)}) {
        // The room given below is exactly this size, so a stream even one byte longer would fail
        // with VESK_ERROR_DST_TOO_SMALL. The checksum accounts for the 8 bytes between 30 and 38.
        const size_t streamSize = flags ? 38 : 30;
        // Sized for the larger variant, 2 * 38 + 36 = 112 bytes; without checksums only 2 * 30 +
        // 36 = 96 are used.
        uint8_t file[2 * 38 + 36], *at = file;
        size_t size = 0;
        vesk_segment segments[2] = {};
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(vesk_compress_segment(at, streamSize, &size, "banana", 6, i, flags,
                                            VESK_DEFAULT_BLOCK_SIZE, 6, nullptr),
                      VESK_OK);
            EXPECT_EQ(size, streamSize);
            segments[i].compressed_size = size;
            segments[i].restored_size = 6;
            at += size;
        }
        ASSERT_EQ(vesk_write_segment_index(at, 36, &size, segments, 2), VESK_OK);
        EXPECT_EQ(size, 36u);
        // Here at still points to the start of the index and size is the index's length, so the
        // sum is the end of the file.
        const std::string joined(reinterpret_cast<char*>(file), at + size - file);
        EXPECT_TRUE(joined == compressWhole("bananabanana", flags, VESK_DEFAULT_BLOCK_SIZE, 6, 1));
        vesk_segment listed[2];
        size_t count = 0;
        ASSERT_EQ(vesk_list_segments(joined.data(), joined.size(), listed, 2, &count), VESK_OK);
        ASSERT_EQ(count, 2u);
        EXPECT_EQ(listed[1].compressed_offset, streamSize);
        EXPECT_EQ(listed[1].compressed_size, streamSize);
        EXPECT_EQ(listed[1].restored_offset, 6u);
        EXPECT_EQ(listed[1].restored_size, 6u);
    }
}

}  // namespace
}  // namespace vesk
