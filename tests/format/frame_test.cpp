// The frame layer over memory: whole coded streams written by FrameEncoder
// and read back by FrameDecoder in every flags word, plain and tar-aware;
// blocks prepared apart (BlockPreparer) and put giving the same bytes;
// the header, primary index, truncation and trailer refusals.
//
// The blocks are arbitrary bytes standing for transformed blocks, with any
// primary index in 1..length: the frame layer neither sorts nor inverts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "format/container_header.h"
#include "coder/flags.h"
#include "format/frame_decoder.h"
#include "format/frame_encoder.h"
#include "format/frame_walk.h"
#include "format/raw_block_start.h"
#include "format/stream_boundary.h"
#include "format/tar_record.h"
#include "coder_test_util.h"
#include "io/byte_channel.h"

namespace vesk {
namespace test {
namespace {

// Builds inputs from seeded generators and sends them through the frame layer and back. walkBlocks
// cuts an input into records and data blocks, encodeFrame or encodeFrameApart turns those into a
// stream, decodeFrame takes the stream apart again and expectSameBlocks compares the two lists.
// The refusal tests change a stream, its header or an index on that path and check the status,
// some of them also how many blocks came out first. The last tests drive the walk and the search
// for block starts directly. Seeds are fixed, so a failure repeats with the same bytes.
constexpr uint32_t NO_LIMIT = 959u << 20;

// Skewed bytes with runs, so that the run-length stage and the models have
// something to do, and odd bit lengths come out of every block.
Bytes mixedBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes;
    while (bytes.size() < n) {
        uint32_t r = random();
        // Bit 8 of the draw picks the alphabet: about half the symbols fall in 0..6, the others in
        // 0..250.
        uint8_t symbol = static_cast<uint8_t>((r & 0xFF) % (r & 0x100 ? 7 : 251));
        // About one draw in five starts a run of 1 to 40 equal bytes; the others add a single
        // byte.
        size_t run = (r >> 9) % 5 == 0 ? 1 + (r >> 12) % 40 : 1;
        bytes.insert(bytes.end(), run, symbol);
    }
    // The last run may overshoot n, so the surplus is cut off.
    bytes.resize(n);
    return bytes;
}

// A tar header record naming a member of `size` bytes (octal size field).
Bytes tarRecord(const std::string& name, uint32_t size) {
    Bytes record(TAR_BLOCK, 0);
    // The name is copied without a length check, so callers must pass one that fits the name
    // field; the zeroed record supplies its closing NUL.
    std::memcpy(record.data(), name.data(), name.size());
    char field[13];
    // Eleven octal digits hold any 32-bit value, so digits and NUL fill exactly the 12 bytes
    // copied below: 1000 gives 00000001750.
    std::snprintf(field, sizeof field, "%011o", size);
    std::memcpy(record.data() + 124, field, 12);
    return record;
}

// An archive of members with these data sizes, then two end records.
Bytes tarArchive(const std::vector<uint32_t>& sizes, uint32_t seed) {
    Bytes archive;
    for (size_t i = 0; i < sizes.size(); ++i) {
        Bytes record = tarRecord("member" + std::to_string(i), sizes[i]);
        archive.insert(archive.end(), record.begin(), record.end());
        Bytes data = mixedBytes(tarDataLength(sizes[i]), seed + static_cast<uint32_t>(i));
        // Member data is stored in whole 512-byte units, and the part beyond the real size is
        // zeroed: a member of 513 bytes takes 1024, the last 511 of them zero.
        std::fill(data.begin() + sizes[i], data.end(), 0);
        archive.insert(archive.end(), data.begin(), data.end());
    }
    // A zeroed record has an empty name and a size that reads as 0, so the walk takes these as two
    // more records without data.
    archive.insert(archive.end(), 2 * TAR_BLOCK, 0);
    return archive;
}

// One block of a stream as the frame layer sees it.
struct Block {
    bool record;
    Bytes bytes;
    // Counted from 1. It stays 0 for a record, and decodeFrame also gives 0 there, so
    // expectSameBlocks can compare the field without looking at the kind.
    uint32_t primaryIndex;  // data blocks
};

// Walks `input` as a compressor would and gives its blocks, each data block
// with a primary index drawn from 1..length.
std::vector<Block> walkBlocks(const ContainerHeader& header, const Bytes& input, uint32_t seed) {
    std::mt19937 random(seed);
    // The walk gets the size actually used, not the maximum in the header: an input shorter than
    // the maximum becomes a single block of its own length.
    const uint32_t blockSize = effectiveBlockSize(header.maxBlockSize, header.uncompressedLength);
    FrameWalk walk(blockSize, header.uncompressedLength, header.archiveKind == ARCHIVE_TAR);
    std::vector<Block> blocks;
    size_t at = 0;
    while (!walk.done()) {
        const FrameUnit unit = walk.next();
        Block block{unit.record, Bytes(input.begin() + at, input.begin() + at + unit.length), 0};
        at += unit.length;
        if (unit.record) {
            // The walk has to see the record's bytes before it can tell what follows, since the
            // size field decides how much data comes next. A data block carries no such
            // information and is passed by without an argument.
            EXPECT_TRUE(walk.advance(block.bytes.data()));
        } else {
            // The remainder is 0..length - 1, so adding 1 gives an index the decoder accepts, both
            // ends included.
            block.primaryIndex = 1 + random() % unit.length;
            walk.advance();
        }
        blocks.push_back(block);
    }
    // The units must cover the input exactly; a gap or a missing end would otherwise drop bytes
    // from the later comparisons unnoticed.
    EXPECT_EQ(at, input.size());
    return blocks;
}

ContainerHeader makeHeader(uint32_t maxBlockSize, size_t length, uint32_t flags, bool tar) {
    ContainerHeader header;
    header.maxBlockSize = maxBlockSize;
    header.uncompressedLength = static_cast<uint32_t>(length);
    header.flags = flags;
    header.archiveKind = tar ? ARCHIVE_TAR : ARCHIVE_PLAIN;
    return header;
}

// The stream of these blocks coded by one FrameEncoder.
Bytes encodeFrame(const ContainerHeader& header, const std::vector<Block>& blocks,
                  const uint32_t* checksum = nullptr) {
    Bytes out;
    VectorSink sink(&out);
    FrameEncoder encoder(header, &sink);
    BlockPreparer preparer(header.flags, 0);  // nothing done ahead
    encoder.start();
    for (const Block& block : blocks) {
        Bytes copy = block.bytes;  // the run-length stage rewrites it
        PreparedBlock prepared;
        if (block.record)
            preparer.prepareRecord(copy.data(), &prepared);
        else
            preparer.prepareData(copy.data(), static_cast<uint32_t>(copy.size()), block.primaryIndex, {},
                                 &prepared);
        encoder.put(prepared, {});
    }
    EXPECT_EQ(encoder.finish(checksum), Status::Ok);
    EXPECT_EQ(encoder.bytesWritten(), out.size());
    return out;
}

// The same stream with every block prepared apart, as a pipeline with two
// workers prepares it (raw modes: coded whole; range coder: runs and tapes),
// all of them before the first is put. `heldCounts` collects the bits each
// block coded whole left unpacked.
Bytes encodeFrameApart(const ContainerHeader& header, const std::vector<Block>& blocks,
                       std::vector<uint32_t>* heldCounts) {
    Bytes out;
    VectorSink sink(&out);
    FrameEncoder encoder(header, &sink);
    BlockPreparer preparer(header.flags, 2);
    encoder.start();
    std::vector<Bytes> copies;
    std::vector<PreparedBlock> prepared(blocks.size());
    for (const Block& block : blocks) copies.push_back(block.bytes);
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].record)
            preparer.prepareRecord(copies[i].data(), &prepared[i]);
        else
            preparer.prepareData(copies[i].data(), static_cast<uint32_t>(copies[i].size()), blocks[i].primaryIndex,
                                 {}, &prepared[i]);
        heldCounts->push_back(prepared[i].heldBitCount());
    }
    for (const PreparedBlock& block : prepared) encoder.put(block, {});
    EXPECT_EQ(encoder.finish(nullptr), Status::Ok);
    return out;
}

struct Decoded {
    Status status = Status::Ok;  // the first failure, or the verdict of finish()
    std::vector<Block> blocks;
};

// restoredCrc: what the stream's checksum trailer, if it has one, must hold.
Decoded decodeFrame(const Bytes& stream, uint32_t blockLimit = NO_LIMIT, uint32_t restoredCrc = 0) {
    Decoded result;
    MemorySource source(stream.data(), stream.size());
    FrameDecoder decoder(&source, blockLimit);
    result.status = decoder.start();
    if (failed(result.status)) return result;
    Bytes room(std::max<uint32_t>(decoder.blockSize(), TAR_BLOCK));
    while (!decoder.done()) {
        const FrameUnit unit = decoder.next();
        uint32_t primaryIndex = 0;
        result.status = decoder.decodeNext(room.data(), &primaryIndex);
        if (failed(result.status)) return result;
        result.blocks.push_back(
            {unit.record, Bytes(room.begin(), room.begin() + unit.length), unit.record ? 0 : primaryIndex});
    }
    StreamBoundary alone(true);
    result.status = decoder.finish(&alone, restoredCrc);
    return result;
}

void expectSameBlocks(const std::vector<Block>& got, const std::vector<Block>& want) {
    // A mismatch leaves this helper before the loop could index `got` beyond its end; the calling
    // test itself goes on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        EXPECT_EQ(got[i].record, want[i].record);
        EXPECT_EQ(got[i].primaryIndex, want[i].primaryIndex);
        EXPECT_TRUE(got[i].bytes == want[i].bytes);
    }
}

struct StreamCase {
    const char* name;
    bool tar;
    uint32_t maxBlockSize;
    Bytes input;
};

// The cases aim at the edges of the block arithmetic. 5500 bytes in blocks of 1000 end with one of
// 500, and 100 bytes in blocks of 3 with a single byte. In the tar cases the padded length is cut:
// a member of 1401 bytes takes 1536, in blocks of 700, 700 and 136.
std::vector<StreamCase> streamCases() {
    return {
        {"empty", false, 8u << 20, Bytes()},
        {"one byte", false, 8u << 20, Bytes{42}},
        {"one block", false, 8u << 20, mixedBytes(5000, 1)},
        {"blocks of 1000", false, 1000, mixedBytes(5500, 2)},
        {"blocks of 3", false, 3, mixedBytes(100, 3)},
        {"block size 0, empty", false, 0, Bytes()},
        {"tar", true, 8u << 20, tarArchive({1000, 0, 513, 4096, 1}, 4)},
        {"tar, blocks of 700", true, 700, tarArchive({3000, 700, 1401, 0}, 5)},
        {"tar, end records only", true, 8u << 20, Bytes(1024, 0)},
    };
}

TEST(Frame, RoundTripsInEveryFlagsWord) {
    for (const StreamCase& c : streamCases()) {
        for (uint32_t flags : allFlagWords()) {
            SCOPED_TRACE(std::string(c.name) + ", flags " + std::to_string(flags));
            const ContainerHeader header = makeHeader(c.maxBlockSize, c.input.size(), flags, c.tar);
            const std::vector<Block> blocks = walkBlocks(header, c.input, flags);
            const Bytes stream = encodeFrame(header, blocks);

            uint8_t headerBytes[CONTAINER_HEADER_SIZE];
            header.toBytes(headerBytes);
            ASSERT_GE(stream.size(), CONTAINER_HEADER_SIZE);
            EXPECT_EQ(0, std::memcmp(stream.data(), headerBytes, CONTAINER_HEADER_SIZE));

            const Decoded decoded = decodeFrame(stream);
            ASSERT_EQ(decoded.status, Status::Ok);
            // No trailer: whatever the data's CRC, nothing is compared.
            EXPECT_EQ(decodeFrame(stream, NO_LIMIT, 0x5A5A5A5Au).status, Status::Ok);
            expectSameBlocks(decoded.blocks, blocks);
        }
    }
}

TEST(Frame, ChecksumTrailerIsWrittenAndParsed) {
    const Bytes input = mixedBytes(3000, 7);
    for (uint32_t flags : allFlagWords()) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        const ContainerHeader header = makeHeader(1024, input.size(), flags, false);
        const std::vector<Block> blocks = walkBlocks(header, input, 8);
        const uint32_t checksum = 0x89ABCDEFu;
        const Bytes plain = encodeFrame(header, blocks);
        const Bytes withTrailer = encodeFrame(header, blocks, &checksum);

        // The plain stream, then "VKCS" and the value, little-endian.
        Bytes expected = plain;
        for (uint8_t b : {0x56, 0x4B, 0x43, 0x53, 0xEF, 0xCD, 0xAB, 0x89}) expected.push_back(b);
        EXPECT_TRUE(withTrailer == expected);

        const Decoded decoded = decodeFrame(withTrailer, NO_LIMIT, checksum);
        ASSERT_EQ(decoded.status, Status::Ok);
        EXPECT_EQ(decodeFrame(withTrailer, NO_LIMIT, checksum ^ 1).status, Status::ChecksumMismatch);
        expectSameBlocks(decoded.blocks, blocks);
    }
}

TEST(Frame, BytesAfterTheStreamAreRefusedUnlessExactlyATrailer) {
    const Bytes input = mixedBytes(2000, 9);
    const Bytes archive = tarArchive({600, 10}, 10);
    for (bool tar : {false, true}) {
        for (uint32_t flags : allFlagWords()) {
            SCOPED_TRACE(std::string(tar ? "tar" : "plain") + ", flags " + std::to_string(flags));
            const Bytes& data = tar ? archive : input;
            const ContainerHeader header = makeHeader(800, data.size(), flags, tar);
            const uint32_t checksum = 0x01020304u;
            const Bytes plain = encodeFrame(header, walkBlocks(header, data, 11));
            // The same seed gives the same primary indexes, so this stream is `plain` followed by
            // the 8 trailer bytes; the wrong-magic case below counts on that.
            const Bytes trailed = encodeFrame(header, walkBlocks(header, data, 11), &checksum);

            const struct {
                const char* name;
                Bytes stream;
            } cases[] = {
                {"one zero byte",
                 [&] {
                     Bytes s = plain;
                     s.push_back(0);
                     return s;
                 }()},
                {"eight zero bytes",
                 [&] {
                     Bytes s = plain;
                     // As long as a trailer, so the length alone cannot tell them apart and the
                     // magic has to.
                     s.insert(s.end(), 8, 0);
                     return s;
                 }()},
                {"trailer less a byte", Bytes(trailed.begin(), trailed.end() - 1)},
                {"trailer and a byte",
                 [&] {
                     Bytes s = trailed;
                     s.push_back(0);
                     return s;
                 }()},
                {"wrong magic",
                 [&] {
                     Bytes s = trailed;
                     // The trailer begins at plain.size(), so this turns its second byte from 'K'
                     // to 'k'.
                     s[plain.size() + 1] ^= 0x20;
                     return s;
                 }()},
                {"two streams",
                 [&] {
                     Bytes s = plain;
                     s.insert(s.end(), plain.begin(), plain.end());
                     return s;
                 }()},
            };
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name);
                EXPECT_EQ(decodeFrame(c.stream).status, Status::Damaged);
            }
        }
    }
}

TEST(Frame, EveryTruncationFails) {
    const Bytes input = mixedBytes(700, 12);
    const Bytes archive = tarArchive({300}, 13);
    for (bool tar : {false, true}) {
        for (uint32_t flags : allFlagWords()) {
            SCOPED_TRACE(std::string(tar ? "tar" : "plain") + ", flags " + std::to_string(flags));
            const Bytes& data = tar ? archive : input;
            const ContainerHeader header = makeHeader(256, data.size(), flags, tar);
            const uint32_t checksum = 7;
            const Bytes plain = encodeFrame(header, walkBlocks(header, data, 14));
            const Bytes trailed = encodeFrame(header, walkBlocks(header, data, 14), &checksum);
            for (const Bytes& stream : {plain, trailed}) {
                // Each cut decodes a fresh copy, so the work grows with the square of the stream's
                // length; the inputs are kept small for that reason. Cuts below 13 bytes end
                // inside the header, later ones inside a block or the trailer.
                for (size_t cut = 0; cut < stream.size(); ++cut) {
                    // Without its whole trailer a stream is a sound stream
                    // that has none.
                    const Status expected = cut == plain.size() ? Status::Ok : Status::Damaged;
                    // The cut equal to plain.size() occurs just for the trailed stream, because
                    // the loop ends before the full length.
                    const Decoded decoded = decodeFrame(Bytes(stream.begin(), stream.begin() + cut));
                    ASSERT_EQ(decoded.status, expected) << "cut to " << cut << " of " << stream.size();
                }
            }
        }
    }
}

// Blocks prepared apart and put in order give exactly the stream of coding
// them in one encoder: raw-mode blocks coded whole, whatever bits each one
// leaves, and range-coder blocks' runs and tapes.
TEST(Frame, BlocksPreparedApartGiveTheSameBytes) {
    const Bytes input = mixedBytes(20011, 15);
    const Bytes archive = tarArchive({1, 511, 512, 513, 2999, 0, 77, 6000}, 16);
    for (uint32_t flags : allFlagWords()) {
        const bool raw = !(flags & FLAG_RANGE_CODER);
        for (bool tar : {false, true}) {
            for (uint32_t blockSize : {37u, 300u, 1000u}) {
                SCOPED_TRACE(std::string(tar ? "tar" : "plain") + ", flags " + std::to_string(flags) +
                             ", block size " + std::to_string(blockSize));
                const Bytes& data = tar ? archive : input;
                const ContainerHeader header = makeHeader(blockSize, data.size(), flags, tar);
                const std::vector<Block> blocks = walkBlocks(header, data, blockSize + flags);
                std::vector<uint32_t> heldCounts;
                const Bytes apart = encodeFrameApart(header, blocks, &heldCounts);
                EXPECT_TRUE(apart == encodeFrame(header, blocks));

                // The blocks ended at many bit positions, not only on bytes.
                size_t unaligned = 0;
                for (uint32_t held : heldCounts) unaligned += held % 8 != 0;
                if (raw) {
                    EXPECT_GT(unaligned, heldCounts.size() / 2);
                }

                const Decoded decoded = decodeFrame(apart);
                ASSERT_EQ(decoded.status, Status::Ok);
                expectSameBlocks(decoded.blocks, blocks);
            }
        }
    }
}

// Stops after the header, so a header with no blocks behind it can still give Ok.
Status startStatus(const Bytes& stream, uint32_t blockLimit = NO_LIMIT) {
    MemorySource source(stream.data(), stream.size());
    FrameDecoder decoder(&source, blockLimit);
    return decoder.start();
}

// The kind is a plain byte, so that a value other than the two named constants can be put into a
// header too.
Bytes headerBytes(uint32_t maxBlockSize, uint32_t length, uint32_t flags, uint8_t kind) {
    ContainerHeader header;
    header.maxBlockSize = maxBlockSize;
    header.uncompressedLength = length;
    header.flags = flags;
    header.archiveKind = kind;
    Bytes bytes(CONTAINER_HEADER_SIZE);
    header.toBytes(bytes.data());
    return bytes;
}

// The limit applies to the effective block size: a maximum of 0xFFFFFFFF passes a limit of 1000
// when the input has 1000 bytes, while 1001 fails with an input of 2000. A kind of 7 falls under
// the same rule as tar, a length in whole 512-byte records, so 1000 is refused where 1024 passes.
TEST(Frame, HeaderRefusals) {
    const struct {
        const char* name;
        Bytes header;
        uint32_t blockLimit;
        Status expected;
    } cases[] = {
        {"sound", headerBytes(1000, 5000, 3, ARCHIVE_PLAIN), NO_LIMIT, Status::Ok},
        {"flag bit 2", headerBytes(1000, 5000, 4, ARCHIVE_PLAIN), NO_LIMIT, Status::Damaged},
        {"flag bit 4", headerBytes(1000, 5000, 16 | 1, ARCHIVE_PLAIN), NO_LIMIT, Status::Damaged},
        {"flag bit 31", headerBytes(1000, 5000, 0x80000000u, ARCHIVE_PLAIN), NO_LIMIT, Status::Damaged},
        {"block size 0 with data", headerBytes(0, 1, 0, ARCHIVE_PLAIN), NO_LIMIT, Status::Damaged},
        {"block size 0, empty", headerBytes(0, 0, 0, ARCHIVE_PLAIN), NO_LIMIT, Status::Ok},
        {"tar of 1000 bytes", headerBytes(4096, 1000, 0, ARCHIVE_TAR), NO_LIMIT, Status::Damaged},
        {"tar of 1024 bytes", headerBytes(4096, 1024, 0, ARCHIVE_TAR), NO_LIMIT, Status::Ok},
        {"other archive kind, odd length", headerBytes(4096, 1000, 0, 7), NO_LIMIT, Status::Damaged},
        {"block above the limit", headerBytes(1001, 2000, 0, ARCHIVE_PLAIN), 1000, Status::BlockSizeTooLarge},
        {"block at the limit", headerBytes(1000, 2000, 0, ARCHIVE_PLAIN), 1000, Status::Ok},
        {"large maximum, short input", headerBytes(0xFFFFFFFFu, 1000, 0, ARCHIVE_PLAIN), 1000, Status::Ok},
        {"largest block", headerBytes(NO_LIMIT + 1, 0xFFFFFFFFu, 0, ARCHIVE_PLAIN), NO_LIMIT,
         Status::BlockSizeTooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The check is called on the parsed header first, without a source, and then through
        // start(); both must agree.
        EXPECT_EQ(FrameDecoder::checkHeader(ContainerHeader::fromBytes(c.header.data()), c.blockLimit),
                  c.expected);
        // start() refuses the same; a sound header then wants its blocks.
        Status started = startStatus(c.header, c.blockLimit);
        EXPECT_EQ(started, c.expected);
    }
    for (size_t cut = 0; cut < CONTAINER_HEADER_SIZE; ++cut) {
        // The uncut header describes an empty stream, which start() would accept, so the missing
        // bytes are the one reason for the refusal.
        const Bytes whole = headerBytes(1000, 0, 0, ARCHIVE_PLAIN);
        EXPECT_EQ(startStatus(Bytes(whole.begin(), whole.begin() + cut)), Status::Damaged) << cut;
    }
}

// A primary index outside 1..length is refused, in plain and tar streams.
TEST(Frame, PrimaryIndexOutsideTheBlockIsRefused) {
    const Bytes input = mixedBytes(1500, 17);
    const Bytes archive = tarArchive({900}, 18);
    for (bool tar : {false, true}) {
        for (uint32_t flags : allFlagWords()) {
            const Bytes& data = tar ? archive : input;
            const ContainerHeader header = makeHeader(1000, data.size(), flags, tar);
            const std::vector<Block> blocks = walkBlocks(header, data, 19);
            for (size_t target = 0; target < blocks.size(); ++target) {
                // Records carry no primary index, so there is nothing to spoil in them.
                if (blocks[target].record) continue;
                const uint32_t length = static_cast<uint32_t>(blocks[target].bytes.size());
                // Three values lie outside the range, just below, just above and far above it;
                // length and 1 are its ends and must still decode.
                for (uint32_t index : {0u, length + 1, 0xFFFFFFFFu, length, 1u}) {
                    SCOPED_TRACE(std::string(tar ? "tar" : "plain") + ", flags " + std::to_string(flags) +
                                 ", block " + std::to_string(target) + ", index " + std::to_string(index));
                    std::vector<Block> changed = blocks;
                    changed[target].primaryIndex = index;
                    // The encoder writes the index as given, which makes it possible to build such
                    // streams here.
                    const Decoded decoded = decodeFrame(encodeFrame(header, changed));
                    const bool sound = index >= 1 && index <= length;
                    EXPECT_EQ(decoded.status, sound ? Status::Ok : Status::Damaged);
                    if (!sound) {
                        // The blocks before the changed one come out, the changed one does not:
                        // with target 1, exactly one block is returned.
                        EXPECT_EQ(decoded.blocks.size(), target);
                    }
                }
            }
        }
    }
}

// A tar record whose size field runs past the end of the archive breaks
// the walk: the decoder refuses it right after that record.
TEST(Frame, TarMemberRunningPastTheArchiveIsRefused) {
    for (uint32_t flags : allFlagWords()) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        // The header says 2048 bytes; its one record announces 2000 of data.
        Bytes stream;
        {
            const ContainerHeader header = makeHeader(4096, 2048, flags, true);
            VectorSink sink(&stream);
            FrameEncoder encoder(header, &sink);
            encoder.start();
            BlockPreparer preparer(flags, 0);
            PreparedBlock prepared;
            Bytes record = tarRecord("big", 2000);
            preparer.prepareRecord(record.data(), &prepared);
            encoder.put(prepared, {});
            for (int i = 0; i < 3; ++i) {
                Bytes zero(TAR_BLOCK, 0);
                preparer.prepareRecord(zero.data(), &prepared);
                encoder.put(prepared, {});
            }
            ASSERT_EQ(encoder.finish(nullptr), Status::Ok);
        }
        // The record itself is handed out, as a one-thread run writes it
        // before it reads its size; the next step refuses the stream.
        const Decoded decoded = decodeFrame(stream);
        EXPECT_EQ(decoded.status, Status::Damaged);
        EXPECT_EQ(decoded.blocks.size(), 1u);
    }
}

TEST(Frame, FailingSinkIsReported) {
    class RefusingSink : public ByteSink {
    public:
        bool write(const uint8_t*, size_t) override { return false; }
    } sink;
    const ContainerHeader header = makeHeader(1000, 100, 1, false);
    FrameEncoder encoder(header, &sink);
    encoder.start();
    Bytes block = mixedBytes(100, 20);
    BlockPreparer preparer(header.flags, 0);
    PreparedBlock prepared;
    preparer.prepareData(block.data(), 100, 5, {}, &prepared);
    encoder.put(prepared, {});
    EXPECT_EQ(encoder.finish(nullptr), Status::WriteFailed);
    EXPECT_TRUE(encoder.failed());
}

TEST(FrameWalk, PlainAndTarUnits) {
    // Plain: blocks of the effective size, the last shorter, numbered.
    FrameWalk plain(1000, 2500, false);
    std::vector<uint32_t> lengths;
    while (!plain.done()) {
        const FrameUnit unit = plain.next();
        EXPECT_FALSE(unit.record);
        // Numbers count from 1, and this unit's length is not yet in the list, so the list's size
        // is one less than the number.
        EXPECT_EQ(unit.number, lengths.size() + 1);
        EXPECT_EQ(unit.count, 3u);
        lengths.push_back(unit.length);
        plain.advance();
    }
    EXPECT_EQ(lengths, (std::vector<uint32_t>{1000, 1000, 500}));

    // Tar: each record a unit, each member's data cut apart and counted per
    // member; its names shown.
    const Bytes archive = tarArchive({1500, 0, 10}, 21);
    FrameWalk tar(1000, static_cast<uint32_t>(archive.size()), true);
    std::vector<std::string> units;
    size_t at = 0;
    while (!tar.done()) {
        const FrameUnit unit = tar.next();
        if (unit.record) {
            // memberName() is asked for after advance has read the record, since the name comes
            // from those bytes.
            ASSERT_TRUE(tar.advance(archive.data() + at));
            units.push_back("R " + tar.memberName());
        } else {
            units.push_back(std::to_string(unit.length) + " " + std::to_string(unit.number) + "/" +
                            std::to_string(unit.count));
            tar.advance();
        }
        // Moved on after the record was used, because advance needs the bytes at the old position.
        at += unit.length;
    }
    EXPECT_EQ(at, archive.size());
    // The first member's 1500 bytes are padded to 1536 and cut into 1000 and 536; its numbering
    // does not run on into the next member. The empty member has no data unit, and the two end
    // records show an empty name.
    EXPECT_EQ(units, (std::vector<std::string>{"R member0", "1000 1/2", "536 2/2", "R member1", "R member2",
                                               "512 1/1", "R ", "R "}));
}

// Decoding ahead: every true block start of a raw-mode stream is the first
// candidate at or after itself, the block decoded from it ends where the
// next one starts, and no candidate is ever below the position asked from.
TEST(RawBlockStarts, FindsEveryTrueStartAndDecodesFromIt) {
    for (uint32_t flags : {0u, FLAG_RLE, FLAG_MAX, FLAG_RLE | FLAG_MAX}) {
        SCOPED_TRACE(flags);
        const Bytes input = mixedBytes(7 * 3000 + 1234, flags + 7);
        const ContainerHeader header = makeHeader(3000, input.size(), flags, false);
        const std::vector<Block> blocks = walkBlocks(header, input, flags + 1);
        const Bytes stream = encodeFrame(header, blocks);

        // The true starts, in bits from the stream's first byte.
        std::vector<uint64_t> starts;
        MemorySource source(stream.data(), stream.size());
        FrameDecoder decoder(&source, NO_LIMIT);
        ASSERT_EQ(decoder.start(), Status::Ok);
        Bytes into(3000);
        uint32_t primaryIndex = 0;
        while (!decoder.done()) {
            starts.push_back(decoder.bitPosition());
            ASSERT_EQ(decoder.decodeNext(into.data(), &primaryIndex), Status::Ok);
        }
        starts.push_back(decoder.bitPosition());
        ASSERT_EQ(starts.size(), blocks.size() + 1);

        const uint32_t lastLength = static_cast<uint32_t>(blocks.back().bytes.size());
        RawBlockStarts finder(flags, 3000, lastLength);
        const uint64_t streamBits = 8ull * stream.size();
        for (size_t i = 0; i < blocks.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(finder.nextCandidate(stream.data(), stream.size(), starts[i], streamBits), starts[i]);
            RawBlockStarts::Block found;
            RawBlockStarts::Cost cost;
            Bytes decoded(3000);
            ASSERT_TRUE(
                finder.decodeAt(stream.data(), stream.size(), starts[i], decoded.data(), &found, &cost));
            EXPECT_EQ(found.endBit, starts[i + 1]);
            EXPECT_EQ(found.primaryIndex, blocks[i].primaryIndex);
            ASSERT_EQ(found.length, blocks[i].bytes.size());
            // The run-length stage decodes to the block before that stage.
            if (!(flags & FLAG_RLE)) {
                EXPECT_TRUE(std::equal(blocks[i].bytes.begin(), blocks[i].bytes.end(), decoded.begin()));
            }
        }
        // Scanning from every position: candidates only at or after it, and
        // the next true start never skipped.
        size_t next = 0;
        for (uint64_t from = 0; from < starts[blocks.size() - 1]; from += 7) {
            while (starts[next] < from) ++next;
            const uint64_t candidate = finder.nextCandidate(stream.data(), stream.size(), from, streamBits);
            ASSERT_NE(candidate, RawBlockStarts::NONE);
            ASSERT_GE(candidate, from);
            ASSERT_LE(candidate, starts[next]);
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
