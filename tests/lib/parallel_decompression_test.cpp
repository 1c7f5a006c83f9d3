// Decompression on several threads against one thread: the same bytes for
// every sound file (raw modes, where blocks are decoded ahead of the serial
// stage from positions found by their look, and the other modes and the tar
// kind, where only the inverse runs in parallel), and the same outcome for
// damaged and truncated files (status, message, bytes written before the
// failure). Through the C interface and through the program (VESK_THREADS).
//
// Files hold at least 256 KiB per thread, or the library would use fewer
// threads, and more than two blocks, or nothing would be decoded ahead.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "lib/decompressor.h"
#include "lib/read_ahead_source.h"
#include "program_runner.h"
#include "sanitized_build.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

// Two threads: the one worker both looks ahead and inverts.
const std::vector<unsigned> THREAD_COUNTS =
    THREAD_SANITIZED ? std::vector<unsigned>{2, 8} : std::vector<unsigned>{2, 3, 8};
const size_t MANY_THREADS_BYTES = (8u << 20) / 4 + 12345;  // 8 threads' worth, and a short last block

int appendTo(void* opaque, const void* data, size_t size) {
    static_cast<std::string*>(opaque)->append(static_cast<const char*>(data), size);
    return 0;
}

// Compressed on all processors (the bytes never depend on it).
std::string compressed(const std::string& data, unsigned flags, uint32_t blockSize) {
    std::string out;
    vesk_cctx* context = vesk_cctx_create();
    vesk_cctx_set_threads(context, 0);
    vesk_cctx_set_writer(context, appendTo, &out);
    EXPECT_EQ(vesk_compress_begin(context, data.size(), flags, blockSize), VESK_OK);
    EXPECT_EQ(vesk_compress_write(context, data.data(), data.size()), VESK_OK);
    EXPECT_EQ(vesk_compress_finish(context), VESK_OK);
    vesk_cctx_free(context);
    return out;
}

struct Outcome {
    int status = 0;
    std::string bytes;  // everything handed out, also before a failure
};

bool operator==(const Outcome& a, const Outcome& b) { return a.status == b.status && a.bytes == b.bytes; }

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "status " << o.status << " (" << vesk_status_name(o.status) << "), " << o.bytes.size()
               << " bytes";
}

// The reader hands out uneven pieces, never the whole request.
struct Pieces {
    const std::string* data;
    size_t at = 0;
};

long readPiece(void* opaque, void* into, size_t size) {
    Pieces* input = static_cast<Pieces*>(opaque);
    size_t take = std::min<size_t>({size, input->data->size() - input->at, 70001});
    std::memcpy(into, input->data->data() + input->at, take);
    input->at += take;
    return static_cast<long>(take);
}

Outcome decodedFrom(const std::string& packed, unsigned threads) {
    Outcome outcome;
    vesk_dctx* context = vesk_dctx_create();
    EXPECT_EQ(vesk_dctx_set_threads(context, threads), VESK_OK);
    vesk_dctx_set_writer(context, appendTo, &outcome.bytes);
    Pieces input{&packed};
    outcome.status = vesk_decompress_from(context, readPiece, &input);
    vesk_dctx_free(context);
    return outcome;
}

// Pushed in pieces of 50000 bytes into a buffer of 300000.
Outcome decodedStream(const std::string& packed, unsigned threads) {
    Outcome outcome;
    vesk_dctx* context = vesk_dctx_create();
    EXPECT_EQ(vesk_dctx_set_threads(context, threads), VESK_OK);
    std::vector<char> room(300000);
    size_t at = 0;
    for (int calls = 0; calls < 1000000; ++calls) {
        size_t piece = std::min<size_t>(50000, packed.size() - at), used = 0, written = 0;
        const int end = at + piece == packed.size();
        int status = vesk_decompress_stream(context, packed.data() + at, piece, &used, room.data(),
                                            room.size(), &written, end);
        at += used;
        outcome.bytes.append(room.data(), written);
        if (status != VESK_OK) {
            outcome.status = status == VESK_STREAM_END ? VESK_OK : status;
            break;
        }
    }
    vesk_dctx_free(context);
    return outcome;
}

// A source that does not tell how much it holds, like a pipe.
class UnknownLengthSource : public ByteSource {
public:
    explicit UnknownLengthSource(ByteSource* source) : source(source) {}
    size_t read(uint8_t* into, size_t size) override { return source->read(into, size); }

private:
    ByteSource* source;
};

// Counted with patient speculation (the serial stage waits for regions not
// started yet), so that the counts do not depend on the machine's load.
SpeculationCounts speculationOf(const std::string& packed, unsigned threads, bool lengthKnown = true) {
    struct Patience {
        Patience() { patientSpeculation = true; }
        ~Patience() { patientSpeculation = false; }
    } patience;
    MemorySource memory(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    UnknownLengthSource unknown(&memory);
    ByteSource& source = lengthKnown ? static_cast<ByteSource&>(memory) : unknown;
    std::vector<uint8_t> restored;
    VectorSink sink(&restored);
    Decompressor decompressor(threads, ProgressReporter(), &source, &sink);
    EXPECT_EQ(decompressor.start(), Status::Ok);
    EXPECT_EQ(decompressor.run(), Status::Ok);
    return decompressor.speculation();
}

// Decoding on several threads gives what one thread gives: pulled at every
// thread count, pushed in pieces at three threads.
void expectSameAtEveryThreadCount(const std::string& packed, const std::string* original) {
    const Outcome one = decodedFrom(packed, 1);
    if (original != nullptr) {
        ASSERT_EQ(one.status, VESK_OK);
        ASSERT_TRUE(one.bytes == *original) << "one thread does not restore the data";
    }
    for (unsigned threads : THREAD_COUNTS)
        EXPECT_EQ(decodedFrom(packed, threads), one) << threads << " threads";
    EXPECT_EQ(decodedStream(packed, 3), one) << "pushed, 3 threads";
}

// --- where the start pattern lies ------------------------------------------

// Bit `bit` of the stream's bytes, packed most significant bit first.
int bitAt(const std::string& bytes, uint64_t bit) {
    return (static_cast<uint8_t>(bytes[bit >> 3]) >> (7 - (bit & 7))) & 1;
}

// A 32-bit field from bit `bit` on, its first bit the least significant.
uint32_t fieldAt(const std::string& bytes, uint64_t bit) {
    uint32_t value = 0;
    for (int i = 0; i < 32; ++i) value |= static_cast<uint32_t>(bitAt(bytes, bit + i)) << i;
    return value;
}

// The bit positions of the coded stream where the fields look like a block
// start (a primary index in 1..blockSize, the header's flags word and, without
// the run-length stage, the even length of a full or of the last block),
// found bit by bit.
uint64_t startLookalikes(const std::string& packed, uint32_t flags, uint32_t blockSize, uint32_t length) {
    const uint32_t blocks = (length + blockSize - 1) / blockSize;
    const uint32_t last = length - (blocks - 1) * blockSize;
    uint64_t found = 0;
    for (uint64_t bit = 8 * VESK_HEADER_SIZE; bit + 96 <= 8 * packed.size(); ++bit) {
        const uint32_t p = fieldAt(packed, bit);
        if (p == 0 || p > blockSize || fieldAt(packed, bit + 32) != flags) continue;
        if (flags & VESK_FLAG_RLE) {
            ++found;
            continue;
        }
        const uint32_t even = fieldAt(packed, bit + 64);
        if (even == (blockSize & ~1u) || even == (last & ~1u)) ++found;
    }
    return found;
}

// --- inputs ----------------------------------------------------------------

std::string tiled(const std::string& unit, size_t n) {
    std::string out;
    while (out.size() < n) out += unit;
    out.resize(n);
    return out;
}

// Every block one repeated byte, a different one from block to block.
std::string oneByteBlocks(uint32_t blockSize, size_t n) {
    std::string out;
    for (uint32_t k = 0; out.size() < n; ++k) out.append(blockSize, static_cast<char>(k * 37 % 251));
    out.resize(n);
    return out;
}

// Text followed by the compressed file of itself, over and over: the data
// holds block headers of the very mode and block size it is coded in.
std::string holdingItsOwnFile(unsigned flags, uint32_t blockSize, size_t n) {
    const std::string text = textLike(3 * blockSize + 1000, 5);
    return tiled(text + compressed(text, flags, blockSize), n);
}

struct Sample {
    const char* name;
    std::string data;
};

std::vector<Sample> samples(unsigned flags, uint32_t blockSize) {
    const size_t n = MANY_THREADS_BYTES;
    return {
        {"text", textLike(n, 1)},
        {"random", randomBytes(n, 2)},
        {"one byte per block", oneByteBlocks(blockSize, n)},
        {"zeros", std::string(n, '\0')},
        {"alternating bits", tiled("\x55\xaa", n)},
        {"alternating bytes", tiled("ab", n)},
        {"its own compressed file", holdingItsOwnFile(flags, blockSize, n)},
    };
}

// --- sound files -----------------------------------------------------------

struct RawMode {
    unsigned flags;
    uint32_t blockSize;
};

std::string describe(const testing::TestParamInfo<RawMode>& info) {
    return std::string(info.param.flags & VESK_FLAG_RLE ? "RunLength" : "Default") +
           (info.param.flags & VESK_CHECKSUM ? "Checksum" : "") + "Blocks" +
           std::to_string(info.param.blockSize);
}

// With a checksum trailer, the blocks decoded ahead must enter the checksum.
const RawMode RAW_MODES[] = {{0, 1000},
                             {0, 4096},
                             {0, 65536},
                             {2, 1000},
                             {2, 4096},
                             {2, 65536},
                             {VESK_CHECKSUM, 4096},
                             {2 | VESK_CHECKSUM, 1000}};

// Split in two halves of the samples, to keep each test short in the
// sanitizer builds.
class RawModes : public testing::TestWithParam<std::tuple<RawMode, int>> {};

std::string describeHalf(const testing::TestParamInfo<std::tuple<RawMode, int>>& info) {
    const RawMode mode = std::get<0>(info.param);
    return describe(testing::TestParamInfo<RawMode>(mode, info.index)) + "Half" +
           std::to_string(std::get<1>(info.param));
}

TEST_P(RawModes, SameBytesAtEveryThreadCount) {
    const RawMode mode = std::get<0>(GetParam());
    const std::vector<Sample> all = samples(mode.flags, mode.blockSize);
    const size_t half = all.size() / 2;
    const size_t from = std::get<1>(GetParam()) == 0 ? 0 : half, to = from == 0 ? half : all.size();
    for (size_t i = from; i < to; i += caseStep(2)) {
        SCOPED_TRACE(all[i].name);
        const std::string packed = compressed(all[i].data, mode.flags, mode.blockSize);
        expectSameAtEveryThreadCount(packed, &all[i].data);
    }
}

// Blocks decoded ahead are really taken (else the tests above would only
// test the serial decoder), also at two threads, where the one worker both
// looks ahead and inverts; with the stream's length known (the first regions
// are spread by it) and unknown (they start from a guess).
TEST(ParallelDecompression, BlocksDecodedAheadAreTaken) {
    for (unsigned flags : {0u, unsigned(VESK_FLAG_RLE), unsigned(VESK_CHECKSUM)}) {
        for (uint32_t blockSize : {4096u, 65536u}) {
            SCOPED_TRACE("flags " + std::to_string(flags) + ", block size " + std::to_string(blockSize));
            const std::string packed = compressed(textLike(MANY_THREADS_BYTES, 3), flags, blockSize);
            for (unsigned threads : THREAD_COUNTS) {
                for (bool lengthKnown : {true, false}) {
                    const SpeculationCounts counts = speculationOf(packed, threads, lengthKnown);
                    EXPECT_GT(counts.taken, counts.blocks / 4)
                        << threads << " threads, known " << lengthKnown;
                    EXPECT_LE(counts.taken, counts.decoded);
                }
            }
            EXPECT_EQ(speculationOf(packed, 1).taken, 0u);
        }
    }
}

// A stream of known length, coded larger than the read-ahead's chunks, is
// read into one slab where the workers' memory allows, and the regions read
// their stretches in place: no coded byte is copied for decoding ahead.
TEST(ParallelDecompression, RegionsReadTheStreamInPlace) {
    const std::string packed = compressed(randomBytes((5u << 20) + 777, 31), 0, 1u << 18);
    ASSERT_GT(packed.size(), 4 * ReadAheadSource::CHUNK);
    // Slabs take up to a block and a MiB per worker: from 5 threads on, one.
    for (unsigned threads : {5u, 16u}) {
        const SpeculationCounts counts = speculationOf(packed, threads);
        EXPECT_GT(counts.taken, counts.blocks / 4) << threads << " threads";
        EXPECT_EQ(counts.copiedBytes, 0u) << threads << " threads";
    }
    // On two, regions across a slab's end copy their stretches, and no more.
    const SpeculationCounts two = speculationOf(packed, 2);
    EXPECT_GT(two.taken, two.blocks / 4);
    EXPECT_LT(two.copiedBytes, packed.size() / 2);
}

// Blocks of zeros put the start pattern inside the coded data: their coded
// even length, read two bits late, is the last block's even length (a
// quarter of the block size), preceded by 32 zero bits (the length's low
// bits and the flags word) and a primary index shifted the same way. The
// lookalikes decode as blocks of the last block's length, which the serial
// stage must not take. Other blocks between the zero blocks keep the chain
// of true starts from being regular.
TEST(ParallelDecompression, CodedDataHoldingTheStartPattern) {
    uint64_t lookalikesDecoded = 0;
    for (uint32_t blockSize : {1000u, 4096u, 65536u}) {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        const uint32_t blocks = static_cast<uint32_t>(MANY_THREADS_BYTES / blockSize) + 2;
        std::string data;
        for (uint32_t k = 0; k < blocks; ++k) {
            if (k % 5 == 3)
                data += textLike(blockSize, k);
            else
                data.append(blockSize, '\0');
        }
        data.resize((blocks - 1) * static_cast<size_t>(blockSize) + blockSize / 4);
        const std::string packed = compressed(data, 0, blockSize);
        EXPECT_GT(startLookalikes(packed, 0, blockSize, static_cast<uint32_t>(data.size())), blocks)
            << "the coded data does not hold the start pattern";
        expectSameAtEveryThreadCount(packed, &data);
        for (unsigned threads : THREAD_COUNTS) {
            const SpeculationCounts counts = speculationOf(packed, threads);
            lookalikesDecoded += counts.decoded - counts.taken + counts.falseCandidates;
        }
    }
    EXPECT_GT(lookalikesDecoded, 0u) << "no lookalike was ever decoded";
}

// With FLAG_RLE only the primary index and flags word are known; the
// run-length section is then stepped over by its lengths, which turns the
// lookalikes away before any decoding. The bytes must be those of one thread.
TEST(ParallelDecompression, RunLengthCodedDataHoldingTheStartPattern) {
    uint64_t falseDecodes = 0, blocksTaken = 0, blocksInAll = 0;
    for (uint32_t blockSize : {4096u, 65536u}) {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        std::string data;
        for (uint32_t k = 0; data.size() < MANY_THREADS_BYTES; ++k) {
            data += textLike(blockSize / 2, k);
            data += tiled(std::string(1 + k % 7, static_cast<char>(k)) + "ab", blockSize / 2);
        }
        data.resize(data.size() - blockSize / 3);
        const std::string packed = compressed(data, VESK_FLAG_RLE, blockSize);
        const uint32_t blocks = static_cast<uint32_t>((data.size() + blockSize - 1) / blockSize);
        EXPECT_GT(startLookalikes(packed, VESK_FLAG_RLE, blockSize, static_cast<uint32_t>(data.size())),
                  blocks)
            << "the coded data does not hold the start pattern";
        expectSameAtEveryThreadCount(packed, &data);
        for (unsigned threads : THREAD_COUNTS) {
            const SpeculationCounts counts = speculationOf(packed, threads);
            falseDecodes += counts.falseCandidates;
            blocksTaken += counts.taken;
            blocksInAll += counts.blocks;
        }
    }
    EXPECT_GT(blocksTaken, blocksInAll / 2) << "blocks were not decoded ahead";
    EXPECT_LT(falseDecodes, blocksInAll / 10) << "lookalikes reached the decoder";
}

class DefaultBlockSize : public testing::TestWithParam<unsigned> {};

TEST_P(DefaultBlockSize, SameBytesAtEveryThreadCount) {
    // Three blocks of the default size, the last one short.
    const std::string data = textLike(2 * VESK_DEFAULT_BLOCK_SIZE + 300001, 7);
    const std::string packed = compressed(data, GetParam(), VESK_DEFAULT_BLOCK_SIZE);
    const Outcome one = decodedFrom(packed, 1);
    ASSERT_EQ(one.status, VESK_OK);
    ASSERT_TRUE(one.bytes == data);
    for (unsigned threads : THREAD_COUNTS) EXPECT_EQ(decodedFrom(packed, threads), one) << threads;
}

TEST(ParallelDecompression, RangeCoderModes) {
    const std::string data = textLike(MANY_THREADS_BYTES, 9);
    // Range-coder modes decode serially and invert in parallel.
    for (unsigned flags : {1u, 11u}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        expectSameAtEveryThreadCount(compressed(data, flags, 65536), &data);
    }
}

// A tar archive of many members, some spanning several blocks, some of
// none (directories, so that header records follow each other).
std::string tarArchive() {
    std::string archive;
    std::mt19937 random(13);
    for (int member = 0; archive.size() < MANY_THREADS_BYTES; ++member) {
        std::string header(512, '\0');
        std::string body = member % 7 == 5   ? std::string()
                           : member % 3 == 0 ? randomBytes(random() % 200000, member)
                                             : textLike(random() % 9000, member);
        std::snprintf(&header[0], 100, "member-%d.txt", member);
        std::memcpy(&header[100], "0000644", 8);
        std::memcpy(&header[108], "0001750", 8);
        std::memcpy(&header[116], "0001750", 8);
        std::snprintf(&header[124], 12, "%011o", static_cast<unsigned>(body.size()));
        std::memcpy(&header[136], "14360522374", 12);
        header[156] = body.empty() ? '5' : '0';
        std::memcpy(&header[257],
                    "ustar\0"
                    "00",
                    8);
        std::memset(&header[148], ' ', 8);
        unsigned sum = 0;
        for (char c : header) sum += static_cast<uint8_t>(c);
        std::snprintf(&header[148], 8, "%06o", sum);
        body.resize((body.size() + 511) / 512 * 512, '\0');
        archive += header + body;
    }
    archive.append(1024, '\0');
    return archive;
}

// Decoded ahead in raw modes (header records and blocks), serially with the
// range coder; inverted in parallel. Alone and joined to itself.
TEST(ParallelDecompression, TarKind) {
    const std::string archive = tarArchive();
    ASSERT_EQ(vesk_is_tar_archive(archive.data(), archive.size()), 1);
    for (unsigned flags : {0u, 2u, 1u}) {
        for (uint32_t blockSize : {4096u, 65536u}) {
            if (flags == 1 && blockSize == 4096) continue;
            // Two of the cases under ThreadSanitizer.
            if (THREAD_SANITIZED && (flags == 1 || (flags == 0) != (blockSize == 65536))) continue;
            SCOPED_TRACE("tar kind, flags " + std::to_string(flags) + ", block size " +
                         std::to_string(blockSize));
            const std::string packed = compressed(archive, flags | VESK_TAR, blockSize);
            expectSameAtEveryThreadCount(packed, &archive);
            if (flags == 1) continue;
            EXPECT_GT(speculationOf(packed, 8).taken, 0u) << "nothing was decoded ahead";
            if (blockSize != 65536) continue;
            // Joined: the first stream's regions reach into the second.
            const std::string twice = archive + archive;
            expectSameAtEveryThreadCount(packed + packed, &twice);
        }
    }
}

TEST(ParallelDecompression, SmallFiles) {
    // Empty, one block, two blocks (too few to look ahead), three; all asking
    // for as many threads as the length allows.
    for (unsigned flags : {0u, 2u}) {
        for (size_t length : {size_t(0), size_t(1), size_t(2), size_t(65536), size_t(65537),
                              size_t(2 * 65536 + 1), MANY_THREADS_BYTES}) {
            SCOPED_TRACE("flags " + std::to_string(flags) + ", length " + std::to_string(length));
            const std::string data = textLike(length, 11);
            const uint32_t blockSize = length > 1000000 ? 1u << 20 : 65536;
            expectSameAtEveryThreadCount(compressed(data, flags, blockSize), &data);
        }
    }
    // One block of 2 MiB: enough data for eight threads, nothing to look ahead of.
    const std::string data = textLike(2u << 20, 12);
    expectSameAtEveryThreadCount(compressed(data, 0, VESK_DEFAULT_BLOCK_SIZE), &data);
}

// Read at offsets, as the program reads a regular file.
int readAtOffset(void* opaque, void* into, size_t size, uint64_t offset) {
    const std::string* data = static_cast<const std::string*>(opaque);
    if (offset > data->size() || size > data->size() - offset) return 1;
    std::memcpy(into, data->data() + offset, size);
    return 0;
}

Outcome decodedAt(const std::string& packed, unsigned threads) {
    Outcome outcome;
    vesk_dctx* context = vesk_dctx_create();
    EXPECT_EQ(vesk_dctx_set_threads(context, threads), VESK_OK);
    vesk_dctx_set_writer(context, appendTo, &outcome.bytes);
    outcome.status =
        vesk_decompress_at(context, readAtOffset, const_cast<std::string*>(&packed), packed.size());
    vesk_dctx_free(context);
    return outcome;
}

// Raw-mode streams joined one after another: the look-ahead reads past the
// first stream's end (in chunks of a MiB), and what it read of the next
// stream must start that stream. About 3 MiB then 4 MiB, at 2 to 6 threads,
// in the modes and block sizes of the look-ahead; pulled, read at offsets
// and pushed.
TEST(ParallelDecompression, JoinedRawModeStreams) {
    const struct {
        const char* name;
        unsigned firstFlags, secondFlags;
        uint32_t firstBlock, secondBlock;
    } cases[] = {
        {"blocks of a MiB", 0, 0, 1u << 20, 1u << 20},
        {"512 KiB, then run-length in 64 KiB", 0, VESK_FLAG_RLE, 512u << 10, 65536},
        {"run-length and checksums", VESK_FLAG_RLE | VESK_CHECKSUM, VESK_CHECKSUM, 1u << 20, 4096},
    };
    // Random bytes of 16 values, so that the coded streams are half as large
    // as the data: larger than the frame decoder's buffer, and blocks large
    // enough for the look-ahead to read a few MiB ahead.
    const std::string first = randomBytes((3u << 20) + 1234, 21, 16);
    const std::string second = randomBytes((4u << 20) - 4321, 22, 16);
    const std::string joined = first + second;
    const std::vector<unsigned> threadCounts =
        THREAD_SANITIZED ? std::vector<unsigned>{2, 5} : std::vector<unsigned>{2, 3, 4, 5, 6};
    // The first and last cases in the sanitizer builds, the first alone under
    // ThreadSanitizer.
    for (size_t i = 0; i < sizeof cases / sizeof *cases; i += THREAD_SANITIZED ? 3 : caseStep(2)) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string packed =
            compressed(first, c.firstFlags, c.firstBlock) + compressed(second, c.secondFlags, c.secondBlock);
        for (unsigned threads : threadCounts) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            for (const Outcome& outcome : {decodedFrom(packed, threads), decodedAt(packed, threads)}) {
                EXPECT_EQ(outcome.status, VESK_OK);
                EXPECT_TRUE(outcome.bytes == joined) << outcome;
            }
        }
        const Outcome pushed = decodedStream(packed, 3);
        EXPECT_EQ(pushed.status, VESK_OK);
        EXPECT_TRUE(pushed.bytes == joined) << "pushed: " << pushed;
    }
}

// --- damaged files ---------------------------------------------------------

// Copies of a sound file with damage placed by share of the coded bytes, so
// that it falls in early, middle and last blocks, at block starts or inside
// coded data as it happens.
std::vector<std::string> damagedCopies(const std::string& packed) {
    std::vector<std::string> copies;
    const size_t coded = packed.size() - VESK_HEADER_SIZE;
    // Bits flipped in an early, a middle and the last blocks, in the fields
    // at a block's start and inside coded data.
    for (double share : {0.01, 0.03, 0.5, 0.5003, 0.97, 0.9995}) {
        for (int bit : {0, 5}) {
            std::string copy = packed;
            copy[VESK_HEADER_SIZE + static_cast<size_t>(share * coded)] ^= static_cast<char>(1 << bit);
            copies.push_back(copy);
        }
    }
    // Cuts at many places, the last bytes included, and a stray byte after the end.
    for (int k = 1; k <= 15; ++k) copies.push_back(packed.substr(0, VESK_HEADER_SIZE + coded * k / 16 + k));
    for (size_t back = 1; back <= 4; ++back) copies.push_back(packed.substr(0, packed.size() - back));
    copies.push_back(packed + '\0');
    return copies;
}

// Split in two: the flipped bits (the first 12 copies) and the cuts.
class DamagedRawModes : public testing::TestWithParam<std::tuple<RawMode, int>> {};

std::string describeDamage(const testing::TestParamInfo<std::tuple<RawMode, int>>& info) {
    return describe(testing::TestParamInfo<RawMode>(std::get<0>(info.param), info.index)) +
           (std::get<1>(info.param) == 0 ? "Flips" : "Cuts");
}

TEST_P(DamagedRawModes, EndAsOnOneThread) {
    const RawMode mode = std::get<0>(GetParam());
    const std::string packed = compressed(textLike(MANY_THREADS_BYTES, 17), mode.flags, mode.blockSize);
    const std::vector<std::string> copies = damagedCopies(packed);
    const size_t flips = 12;
    const size_t from = std::get<1>(GetParam()) == 0 ? 0 : flips, to = from == 0 ? flips : copies.size();
    for (size_t c = from; c < to; c += caseStep(3)) {
        SCOPED_TRACE("damaged copy " + std::to_string(c));
        expectSameAtEveryThreadCount(copies[c], nullptr);
    }
}

const RawMode DAMAGED_MODES[] = {{0, 4096}, {0, 65536}, {2, 4096}, {2, 65536}, {VESK_CHECKSUM, 4096}};

TEST(ParallelDecompression, DamagedBlocksOfZerosEndAsOnOneThread) {
    // Damage where lookalikes abound.
    std::string data;
    for (int k = 0; data.size() < MANY_THREADS_BYTES; ++k)
        data += k % 4 == 1 ? textLike(4096, k) : std::string(4096, '\0');
    data.resize(data.size() - 3072);
    const std::string packed = compressed(data, 0, 4096);
    // Every other copy, to keep the test short in the sanitizer builds.
    const std::vector<std::string> copies = damagedCopies(packed);
    for (size_t c = 0; c < copies.size(); c += 2 * caseStep(2))
        expectSameAtEveryThreadCount(copies[c], nullptr);
}

// Damaged tar-kind files end as on one thread: bits flipped in records and
// blocks, cuts.
TEST(ParallelDecompression, DamagedTarKindEndsAsOnOneThread) {
    const std::string archive = tarArchive();
    for (unsigned flags : {0u, 2u}) {
        if (THREAD_SANITIZED && flags != 0) continue;  // one mode under ThreadSanitizer
        SCOPED_TRACE("flags " + std::to_string(flags));
        const std::vector<std::string> copies = damagedCopies(compressed(archive, flags | VESK_TAR, 65536));
        for (size_t c = flags; c < copies.size(); c += 4 * caseStep(2)) {
            SCOPED_TRACE("damaged copy " + std::to_string(c));
            expectSameAtEveryThreadCount(copies[c], nullptr);
        }
    }
}

// --- the program -----------------------------------------------------------

struct ProgramOutcome {
    int exitStatus;
    std::string console;
    bool hasOutput;
    std::string output;
};

ProgramOutcome decompressWithProgram(const TempDir& dir, const std::string& packedPath, const char* threads) {
    ScopedEnvironment setting("VESK_THREADS", threads);
    const std::string out = dir.file("restored.bin");
    unlink(out.c_str());
    ProgramResult result = runVesk({"d", packedPath, out});
    // The console without its time figure.
    std::string console = result.output + "|" + result.errors;
    size_t time = console.find("Elapsed time");
    if (time != std::string::npos) console.erase(time, console.find('\n', time) - time);
    ProgramOutcome outcome{result.exitStatus, console, fileExists(out), ""};
    if (outcome.hasOutput) outcome.output = readFile(out);
    return outcome;
}

TEST(ParallelDecompression, ProgramGivesTheSameResultAtEveryThreadCount) {
    TempDir dir;
    const std::string data = textLike(MANY_THREADS_BYTES, 19);
    const std::string packedPath = dir.file("data.vesk");
    for (unsigned flags : {0u, 2u, unsigned(VESK_CHECKSUM)}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        const std::string packed = compressed(data, flags, 4096);
        std::vector<std::string> files = {packed};
        for (size_t share : {2, 50, 98}) {  // a bit flipped early, midway, in the last block
            std::string copy = packed;
            copy[VESK_HEADER_SIZE + (packed.size() - VESK_HEADER_SIZE) * share / 100] ^= 0x08;
            files.push_back(copy);
        }
        for (size_t cut : {size_t(20), packed.size() / 3, packed.size() / 2 + 1, packed.size() - 1})
            files.push_back(packed.substr(0, cut));
        for (size_t f = 0; f < files.size(); f += caseStep(2)) {
            SCOPED_TRACE("file " + std::to_string(f));
            writeFile(packedPath, files[f]);
            const ProgramOutcome one = decompressWithProgram(dir, packedPath, "1");
            if (f == 0) {
                EXPECT_EQ(one.exitStatus, 0);
                EXPECT_TRUE(one.output == data);
            } else {
                EXPECT_EQ(one.exitStatus, 1);
                EXPECT_FALSE(one.hasOutput);
            }
            for (unsigned count : THREAD_COUNTS) {
                const std::string threads = std::to_string(count);
                const ProgramOutcome many = decompressWithProgram(dir, packedPath, threads.c_str());
                EXPECT_EQ(many.exitStatus, one.exitStatus) << threads;
                EXPECT_EQ(many.console, one.console) << threads;
                EXPECT_EQ(many.hasOutput, one.hasOutput) << threads;
                EXPECT_TRUE(many.output == one.output) << threads;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ParallelDecompression, RawModes,
                         testing::Combine(testing::ValuesIn(RAW_MODES), testing::Values(0, 1)), describeHalf);
INSTANTIATE_TEST_SUITE_P(ParallelDecompression, DefaultBlockSize,
                         testing::Values(0u, unsigned(VESK_FLAG_RLE)),
                         [](const testing::TestParamInfo<unsigned>& info) {
                             return std::string(info.param & VESK_FLAG_RLE ? "RunLength" : "Default");
                         });
INSTANTIATE_TEST_SUITE_P(ParallelDecompression, DamagedRawModes,
                         testing::Combine(testing::ValuesIn(DAMAGED_MODES), testing::Values(0, 1)),
                         describeDamage);

}  // namespace
}  // namespace test
}  // namespace vesk
