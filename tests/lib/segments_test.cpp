// Independent segments and joined streams through the C interface: round
// trips in every switch set and at several segment sizes, bytes identical at
// every thread count, unknown lengths, tar archives cut at member
// boundaries, concatenations in every decompression call, and refusal of
// damaged indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "format/segment_index.h"
#include "vesk.h"

namespace vesk {
namespace {

// Builds the same bytes for the same arguments, which the byte-for-byte comparisons below depend
// on. The generator state wraps as an unsigned 32-bit number, so the overflow is well defined.
// With n of 0 the loop is skipped and the string is empty.
std::string sample(size_t n, uint32_t seed) {
    // Words from a small vocabulary: compressible, with some structure.
    static const char* words[] = {"block ", "sort ", "the ", "merge ", "tree\n", "of ", "pair ", "range "};
    std::string out;
    uint32_t x = seed * 2654435761u + 1;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        out += words[(x >> 16) % 8];
        // Mixes in a raw byte now and then, so the input is not purely text and may hold zeros and
        // bytes of 0x80 and above.
        if ((x >> 8) % 17 == 0) out += static_cast<char>(x >> 24);
    }
    // The last word usually runs past n and is cut here, so that callers can count on the exact
    // length.
    out.resize(n);
    return out;
}

// A tar archive of `members` members of assorted sizes and two zero records.
std::string tarArchive(int members, uint32_t seed) {
    std::string archive;
    for (int i = 0; i < members; ++i) {
        std::string header(512, '\0');
        const std::string name = "member" + std::to_string(i) + ".txt";
        // The name is copied without a terminator; the header starts as zeros, which already end
        // it.
        std::memcpy(&header[0], name.data(), name.size());
        // Sizes vary from 0 to 4999 and depend on the seed: with seed 2, member 0 has 262 bytes,
        // and member 5 has (4885 + 262) % 5000 = 147.
        const unsigned size = (i * 977u + seed * 131u) % 5000u;
        // The size field of a tar header is octal text at offset 124. Eleven digits and the
        // terminator fill its 12 bytes, so 262 is written as 00000000406.
        std::snprintf(&header[124], 12, "%011o", size);
        archive += header + sample(size, seed + i);
        // Pads the data to whole 512-byte records. Rounding the archive's total length is enough,
        // because each member starts on a record boundary: 512 + 262 = 774 bytes grow to 1024.
        archive.resize((archive.size() + 511) / 512 * 512, '\0');
    }
    return archive + std::string(1024, '\0');
}

// The opaque pointer must be the std::string that collects the output. Returning 0 reports that
// the whole piece was taken.
int writeTo(void* opaque, const void* data, size_t size) {
    static_cast<std::string*>(opaque)->append(static_cast<const char*>(data), size);
    return 0;
}

// The bytes are collected as the writer receives them, so on a failed status they may be a partial
// result.
struct Packed {
    int status = VESK_OK;
    std::string bytes;
};

// Compresses through a context with segments of `segmentSize` (0: none), in
// pieces of 777 bytes; `unknown`: without announcing the length.
Packed compressWith(const std::string& data, unsigned flags, uint32_t blockSize, uint32_t segmentSize,
                    unsigned threads, bool unknown = false) {
    Packed packed;
    vesk_cctx* ctx = vesk_cctx_create();
    vesk_cctx_set_threads(ctx, threads);
    vesk_cctx_set_writer(ctx, writeTo, &packed.bytes);
    vesk_cctx_set_segment_size(ctx, segmentSize);
    // Threads, writer and segment size are set before this call, as the segment size can no longer
    // be changed once a stream has begun.
    packed.status = vesk_compress_begin(ctx, unknown ? VESK_LENGTH_UNKNOWN : data.size(), flags, blockSize);
    // Pieces of 777 bytes do not line up with the segments, so a write can end in the middle of
    // one or span several: with segments of 97 bytes one piece covers eight and a byte of the
    // next. Empty data makes no write at all and goes straight to finish. The first failure ends
    // the loop and skips finish.
    for (size_t at = 0; packed.status == VESK_OK && at < data.size(); at += 777)
        packed.status = vesk_compress_write(ctx, data.data() + at, std::min<size_t>(777, data.size() - at));
    if (packed.status == VESK_OK) packed.status = vesk_compress_finish(ctx);
    if (packed.status == VESK_OK) {
        // The size the library reports must match what the writer received; it has to be asked for
        // before the context is freed.
        EXPECT_EQ(vesk_compressed_size(ctx), packed.bytes.size());
    }
    vesk_cctx_free(ctx);
    return packed;
}

struct Restored {
    int status = VESK_OK;
    std::string data;
};

// Decompresses into a buffer of fixed capacity. On failure data stays empty, unlike the callback
// variants below, which keep what was written before the error.
Restored oneShot(const std::string& packed, size_t capacity) {
    Restored r;
    // One byte more than the library is told of, so that a capacity of 0 still comes with a real
    // buffer.
    std::unique_ptr<char[]> room(new char[capacity + 1]);
    size_t size = 0;
    r.status = vesk_decompress(room.get(), capacity, &size, packed.data(), packed.size());
    if (r.status == VESK_OK) r.data.assign(room.get(), size);
    return r;
}

// A position in a borrowed string, which must outlive the reader. It never passes the string's
// end, so the subtraction in readPiece cannot wrap.
struct Reader {
    const std::string* bytes;
    size_t at = 0;
};

// Hands out at most 1000 bytes a call, however many are asked for, so the decoder has to cope with
// short reads. A string of 2500 bytes arrives as 1000, 1000 and 500, and from then on the result
// is 0 for the end.
long readPiece(void* opaque, void* into, size_t size) {
    Reader* reader = static_cast<Reader*>(opaque);
    size_t take = std::min<size_t>({size, 1000, reader->bytes->size() - reader->at});
    std::memcpy(into, reader->bytes->data() + reader->at, take);
    reader->at += take;
    return static_cast<long>(take);
}

int readAt(void* opaque, void* into, size_t size, uint64_t offset) {
    const std::string* bytes = static_cast<const std::string*>(opaque);
    // All or nothing: a range that leaves the string fails with nothing copied. The offset is
    // tested first so that the subtraction cannot wrap, and no sum of offset and size is formed
    // that could overflow. In a string of 100 bytes, 20 bytes at offset 90 are refused since only
    // 10 remain.
    if (offset > bytes->size() || size > bytes->size() - offset) return -1;
    std::memcpy(into, bytes->data() + offset, size);
    return 0;
}

// Decodes from a source that can only be read forwards. The reader lives on this stack frame,
// which is enough because it is used only during the call.
Restored fromCallback(const std::string& packed, unsigned threads) {
    Restored r;
    vesk_dctx* ctx = vesk_dctx_create();
    vesk_dctx_set_threads(ctx, threads);
    vesk_dctx_set_writer(ctx, writeTo, &r.data);
    Reader reader{&packed};
    r.status = vesk_decompress_from(ctx, readPiece, &reader);
    vesk_dctx_free(ctx);
    return r;
}

Restored atOffsets(const std::string& packed, unsigned threads) {
    Restored r;
    vesk_dctx* ctx = vesk_dctx_create();
    vesk_dctx_set_threads(ctx, threads);
    vesk_dctx_set_writer(ctx, writeTo, &r.data);
    // The cast only fits the string to the callback's void pointer; readAt does not change it.
    r.status = vesk_decompress_at(ctx, readAt, const_cast<std::string*>(&packed), packed.size());
    vesk_dctx_free(ctx);
    return r;
}

// Drives the streaming call with small input and output buffers, as a caller without callbacks
// would. At most 4000 bytes are offered and 3000 accepted a round, so a round can stop for lack of
// output room with input left over.
Restored pushed(const std::string& packed, unsigned threads) {
    Restored r;
    vesk_dctx* ctx = vesk_dctx_create();
    vesk_dctx_set_threads(ctx, threads);
    std::vector<char> out(3000);
    size_t at = 0;
    for (;;) {
        const size_t give = std::min<size_t>(4000, packed.size() - at);
        size_t used = 0, written = 0;
        // The last argument tells the decoder that the offered piece reaches the end of the input.
        // It stays true in later rounds that only drain output, where give may be 0.
        int status = vesk_decompress_stream(ctx, packed.data() + at, give, &used, out.data(), out.size(),
                                            &written, at + give == packed.size());
        // Only the bytes reported as used are passed over; the rest is offered again in the next
        // round.
        at += used;
        // Output is taken before the status is looked at, because the call that ends the stream or
        // fails may also have written some.
        r.data.append(out.data(), written);
        // VESK_OK means there is more to do, so any other status ends the loop. The regular end
        // has a status of its own and is turned into VESK_OK to compare with the other calls.
        if (status != VESK_OK) {
            r.status = status == VESK_STREAM_END ? VESK_OK : status;
            break;
        }
    }
    vesk_dctx_free(ctx);
    return r;
}

// Every decompression call, at one and at several threads, gives `expected`
// (status, and data when it succeeds).
#define expectEveryCall(...)            \
    do {                                \
        SCOPED_TRACE(#__VA_ARGS__);     \
        expectEveryCallOf(__VA_ARGS__); \
    } while (0)
// Runs all the decompression calls first and checks them afterwards. The number in a failure's
// trace is the position in results: 0 is oneShot; 1, 2 and 3 are fromCallback, atOffsets and
// pushed on one thread; 4, 5 and 6 are the same three on four threads.
void expectEveryCallOf(const std::string& packed, int expected, const std::string& data) {
    std::vector<Restored> results;
    // The extra 1 MiB matters for inputs expected to fail, where data is empty: the status must
    // come from the damage and not from a buffer that is too small.
    results.push_back(oneShot(packed, data.size() + (1u << 20)));
    for (unsigned threads : {1u, 4u}) {
        results.push_back(fromCallback(packed, threads));
        results.push_back(atOffsets(packed, threads));
        results.push_back(pushed(packed, threads));
    }
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(results[i].status, expected);
        // On failure only the status is compared, as the calls differ in how much they have handed
        // out by then.
        if (expected == VESK_OK) {
            EXPECT_TRUE(results[i].data == data);
        }
    }
}

// VESK_CHECKSUM and VESK_TAR are not listed on their own here; the round trip test adds them to
// each set.
const unsigned SWITCH_SETS[] = {0, VESK_FLAG_RANGE_CODER, VESK_FLAG_RLE,
                                VESK_FLAG_RANGE_CODER | VESK_FLAG_RLE, VESK_FLAGS_MAX_COMPRESSION};

// The relation between the two sizes is what sets the cases apart: segments shorter than a block,
// longer than one, or longer than the whole input.
struct SizeCase {
    const char* name;
    uint32_t segmentSize;
    uint32_t blockSize;
    size_t length;  // of the plain input; the tar archive has length / 2500 members
};

class SegmentSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SegmentSizes, RoundTripsInEverySwitchSetWithTheSameBytesAtEveryThreadCount) {
    const SizeCase& c = GetParam();
    const std::string plain = sample(c.length, 1);
    const std::string tar = tarArchive(static_cast<int>(c.length / 2500), 2);
    for (unsigned flags : SWITCH_SETS) {
        for (unsigned extra : {0u, unsigned(VESK_CHECKSUM), unsigned(VESK_TAR)}) {
            const std::string& data = extra == VESK_TAR ? tar : plain;
            SCOPED_TRACE("flags " + std::to_string(flags | extra));
            const Packed reference = compressWith(data, flags | extra, c.blockSize, c.segmentSize, 1);
            // Stops the test here, since the comparisons below mean nothing without a valid
            // reference.
            ASSERT_EQ(reference.status, VESK_OK);
            // The output may not depend on how the segments are shared out, so both thread counts
            // must give exactly the single-threaded bytes.
            for (unsigned threads : {3u, 16u}) {
                const Packed threaded =
                    compressWith(data, flags | extra, c.blockSize, c.segmentSize, threads);
                EXPECT_TRUE(threaded.bytes == reference.bytes) << threads << " threads";
            }
            if (extra != VESK_TAR) {
                const Packed unknown = compressWith(data, flags | extra, c.blockSize, c.segmentSize, 4, true);
                EXPECT_TRUE(unknown.bytes == reference.bytes) << "unknown length";
            }
            // Decoding the reference alone is enough, because the other results are compared with
            // it byte for byte.
            expectEveryCall(reference.bytes, VESK_OK, data);
        }
    }
}

// For the plain input, tiny gives 62 segments (61 of 97 bytes and one of 83), below_the_block
// gives 8, and one gives a single segment, as 1 MiB exceeds the 30000 bytes. The case names become
// part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Segments, SegmentSizes,
    ::testing::Values(SizeCase{"tiny", 97, 8192, 6000}, SizeCase{"below_the_block", 4096, 8192, 30000},
                      SizeCase{"whole_blocks", 8192, 1000, 30000}, SizeCase{"one", 1u << 20, 8192, 30000}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(Segments, OneSegmentIsTheStreamWithoutSegments) {
    const std::string data = sample(20000, 3);
    for (unsigned flags : SWITCH_SETS) {
        const Packed without = compressWith(data, flags, 4096, 0, 1);
        // A segment size equal to the input length is the limit case: 20000 bytes fill exactly one
        // segment, and no index may be added.
        EXPECT_TRUE(compressWith(data, flags, 4096, 20000, 1).bytes == without.bytes);
        EXPECT_TRUE(compressWith(data, flags, 4096, 20000, 4, true).bytes == without.bytes);
        // The flag without a size of its own must not change the bytes of so short an input
        // either.
        EXPECT_TRUE(compressWith(data, flags | VESK_SEGMENTS, 4096, 0, 1).bytes == without.bytes);
    }
    // So is an empty input of unknown length.
    EXPECT_TRUE(compressWith("", 0, 4096, 100, 1, true).bytes == compressWith("", 0, 4096, 0, 1).bytes);
}

// Segments large enough for their inverse transforms to spread, fewer than
// the threads: the threads without a segment of their own help with those
// being decoded. Every thread count restores the same bytes, and a damaged
// segment gives the same status and bytes.
TEST(Segments, FewLargeSegmentsOnManyThreadsGiveTheSameResult) {
    // Blocks above the inverse's parallel minimum; threads are given for
    // every quarter MiB of data, so 8 threads leave 5 to help.
    const uint32_t segment = 1u << 20;
    // Makes two full segments and a third of 300 KiB.
    const std::string data = sample(2 * segment + (300u << 10), 7);
    for (unsigned flags :
         {0u, unsigned(VESK_FLAG_RANGE_CODER | VESK_CHECKSUM), unsigned(VESK_FLAGS_MAX_COMPRESSION)}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        const Packed packed = compressWith(data, flags, segment, segment, 1);
        ASSERT_EQ(packed.status, VESK_OK);
        std::string damaged = packed.bytes;
        // If the three compress about equally well, the middle of the file lies some 150 KiB into
        // the second segment, far from either of its ends.
        damaged[damaged.size() / 2] ^= 0x10;  // in the second segment's coded block
        // Decoding on one thread sets the expected outcome, including the bytes written before the
        // failure, which atOffsets keeps.
        const Restored reference = atOffsets(damaged, 1);
        for (unsigned threads : {1u, 2u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const Restored restored = atOffsets(packed.bytes, threads);
            EXPECT_EQ(restored.status, VESK_OK);
            EXPECT_TRUE(restored.data == data);
            const Restored broken = atOffsets(damaged, threads);
            EXPECT_EQ(broken.status, reference.status);
            EXPECT_TRUE(broken.data == reference.data);
        }
    }
}

TEST(Segments, TarSegmentsEndAtMemberBoundaries) {
    const std::string archive = tarArchive(20, 5);
    const uint32_t segmentSize = 6000;
    const Packed packed = compressWith(archive, VESK_TAR | VESK_FLAG_RANGE_CODER, 8192, segmentSize, 4);
    ASSERT_EQ(packed.status, VESK_OK);
    vesk_info info;
    ASSERT_EQ(vesk_read_info(packed.bytes.data(), packed.bytes.size(), &info), VESK_OK);
    ASSERT_EQ(info.complete, 1);
    EXPECT_GT(info.segments, 3u);
    EXPECT_EQ(info.restored_length, archive.size());
    // Each segment is a tar-kind stream of whole members.
    size_t at = 0, restoredAt = 0;
    // The index is at the end of the file and its size follows from the number of segments, so its
    // start can be computed backwards from the end.
    const size_t indexAt = packed.bytes.size() - segmentIndexSize(info.segments);
    std::vector<SegmentEntry> entries;
    ASSERT_TRUE(decodeSegmentIndex(reinterpret_cast<const uint8_t*>(packed.bytes.data()) + indexAt,
                                   info.segments, &entries));
    for (const SegmentEntry& entry : entries) {
        const std::string segment = packed.bytes.substr(at, entry.codedLength);
        vesk_header header;
        // A segment cut out by its index entry must be readable as a stream of its own, header
        // included.
        ASSERT_EQ(vesk_read_header(segment.data(), segment.size(), &header), VESK_OK);
        EXPECT_EQ(header.archive_kind, VESK_ARCHIVE_TAR);
        // The capacity is exactly the length in the index, so an entry that is too short would
        // make the call fail.
        const Restored restored = oneShot(segment, entry.restoredLength);
        ASSERT_EQ(restored.status, VESK_OK);
        EXPECT_TRUE(restored.data == archive.substr(restoredAt, entry.restoredLength));
        EXPECT_EQ(vesk_is_tar_archive(restored.data.data(), restored.data.size()), 1);
        // Only a single member may make a segment longer than the size.
        if (entry.restoredLength > segmentSize) {
            EXPECT_EQ(restored.data.size(), 512 + vesk_tar_data_length(restored.data.data()));
        }
        at += entry.codedLength;
        restoredAt += entry.restoredLength;
    }
    // The coded lengths must add up to the start of the index, with no gap or unlisted bytes in
    // between.
    EXPECT_EQ(at, indexAt);
}

TEST(Segments, ConcatenationsDecodeInEveryCall) {
    const std::string a = sample(9000, 7), b = sample(5000, 8), c = sample(3000, 9);
    const std::string pa = compressWith(a, VESK_FLAGS_MAX_COMPRESSION, 4096, 0, 1).bytes;
    const std::string pb = compressWith(b, VESK_CHECKSUM, 1000, 0, 1).bytes;
    // 3000 bytes in segments of 700 give five segments, and the index after them ends up in the
    // middle of the file when another stream follows.
    const std::string pc = compressWith(c, VESK_FLAG_RLE, 4096, 700, 2).bytes;  // segmented
    const std::string empty = compressWith("", 0, 4096, 0, 1).bytes;
    expectEveryCall(pa + pb, VESK_OK, a + b);
    expectEveryCall(pa + pc + pb, VESK_OK, a + c + b);
    // Two segmented files in a row: the last index describes only the second, and the first has
    // its own.
    expectEveryCall(pc + pc, VESK_OK, c + c);
    expectEveryCall(empty + pa, VESK_OK, a);
    // What follows a stream must be a whole, non-empty stream.
    expectEveryCall(pa + empty, VESK_ERROR_DAMAGED, "");
    expectEveryCall(pa + std::string(13, '\0'), VESK_ERROR_DAMAGED, "");
    expectEveryCall(pa + pb.substr(0, pb.size() - 1), VESK_ERROR_DAMAGED, "");
    expectEveryCall(pa + "x", VESK_ERROR_DAMAGED, "");
    // The last byte of pb belongs to its checksum trailer. The stream itself still decodes, so the
    // status is the checksum error and not VESK_ERROR_DAMAGED.
    std::string wrongSum = pa + pb;
    wrongSum[wrongSum.size() - 1] ^= 1;
    expectEveryCall(wrongSum, VESK_ERROR_CHECKSUM, "");
}

// The index of a segmented file with its entries replaced (and its CRC made
// right again, so that only the entries are wrong).
std::string withEntries(const std::string& packed, uint64_t count, const std::vector<SegmentEntry>& entries) {
    // The temporary vector lives until the end of this statement, by which time the string has
    // copied its bytes.
    const std::string index(reinterpret_cast<const char*>(encodeSegmentIndex(entries).data()),
                            segmentIndexSize(entries.size()));
    // The count is that of the index being removed and may differ from the number of new entries:
    // for a missing entry, an index of four is cut off and one of three appended.
    return packed.substr(0, packed.size() - segmentIndexSize(count)) + index;
}

TEST(Segments, DamagedIndexesAreRefused) {
    const std::string data = sample(12000, 11);
    const std::string packed = compressWith(data, VESK_FLAG_RANGE_CODER, 4096, 3000, 1).bytes;
    vesk_info info;
    ASSERT_EQ(vesk_read_info(packed.data(), packed.size(), &info), VESK_OK);
    ASSERT_EQ(info.segments, 4u);
    const size_t indexSize = segmentIndexSize(4);
    const size_t indexAt = packed.size() - indexSize;
    std::vector<SegmentEntry> entries;
    ASSERT_TRUE(decodeSegmentIndex(reinterpret_cast<const uint8_t*>(packed.data()) + indexAt, 4, &entries));

    // Every byte of the index matters.
    for (size_t i = indexAt; i < packed.size(); ++i) {
        SCOPED_TRACE("byte " + std::to_string(i - indexAt));
        std::string damaged = packed;
        // Flips a single bit and leaves the CRC as it is, unlike withEntries below, whose indexes
        // have a matching CRC.
        damaged[i] ^= 0x20;
        expectEveryCall(damaged, VESK_ERROR_DAMAGED, "");
    }
    struct Case {
        const char* name;
        std::string file;
    };
    std::vector<SegmentEntry> swapped = entries, shifted = entries, overflowing = entries, outside = entries,
                              missing(entries.begin(), entries.end() - 1), restored = entries;
    std::swap(swapped[0], swapped[1]);
    // Moves the boundary between the first two segments by one byte and keeps the sum, so a check
    // of the total length alone would not notice.
    shifted[0].codedLength += 1;
    shifted[1].codedLength -= 1;
    // Close to the top of 32 bits: a sum kept in 32 bits would wrap round to a small number once
    // 16 or more is added.
    overflowing[0].codedLength = 0xFFFFFFF0u;
    // The sum now exceeds the bytes in front of the index by 100.
    outside[3].codedLength += 100;
    // The coded lengths stay right here; only the restored length disagrees with the segment's
    // stream.
    restored[2].restoredLength += 1;
    const std::string indexOnly = packed.substr(indexAt);
    // The cases up to "no entries" change what a well-formed index says. Those after it keep the
    // index's contents and change the file around it, or cut bytes from the index itself.
    const Case cases[] = {
        {"entries swapped", withEntries(packed, 4, swapped)},
        {"overlapping segments", withEntries(packed, 4, shifted)},
        {"length overflowing", withEntries(packed, 4, overflowing)},
        {"length pointing outside", withEntries(packed, 4, outside)},
        {"an entry missing", withEntries(packed, 4, missing)},
        {"wrong restored length", withEntries(packed, 4, restored)},
        {"no entries", withEntries(packed, 4, {})},
        {"index alone", indexOnly},
        {"index twice", packed + indexOnly},
        {"index cut", packed.substr(0, packed.size() - 1)},
        {"index without its first byte", packed.substr(0, indexAt) + packed.substr(indexAt + 1)},
        {"a segment missing", packed.substr(entries[0].codedLength)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectEveryCall(c.file, VESK_ERROR_DAMAGED, "");
    }
}

// Segments with their index, from the streams' bytes and restored lengths.
std::string segmented(const std::vector<std::pair<std::string, uint32_t>>& streams) {
    std::string file;
    std::vector<SegmentEntry> entries;
    for (const auto& stream : streams) {
        file += stream.first;
        // The coded length is measured, while the restored length is taken from the caller
        // unchecked. Entries must follow the order of the streams, as an index holds lengths and
        // no offsets.
        entries.push_back(SegmentEntry{static_cast<uint32_t>(stream.first.size()), stream.second});
    }
    const std::vector<uint8_t> index = encodeSegmentIndex(entries);
    return file + std::string(index.begin(), index.end());
}

TEST(Segments, AnEmptySegmentOnlyFirst) {
    // As for joined streams, only the file's first stream may be empty: an
    // empty segment after another, or first among the indexed ones after a
    // stream, is refused by every call, read at offsets too.
    const std::string a = sample(5000, 12), b = sample(3000, 13);
    const std::string pa = compressWith(a, 0, 4096, 0, 1).bytes, pb = compressWith(b, 0, 4096, 0, 1).bytes;
    const std::string empty = compressWith("", 0, 4096, 0, 1).bytes;
    const uint32_t la = static_cast<uint32_t>(a.size()), lb = static_cast<uint32_t>(b.size());
    expectEveryCall(segmented({{empty, 0}, {pa, la}}), VESK_OK, a);
    expectEveryCall(segmented({{pa, la}, {empty, 0}}), VESK_ERROR_DAMAGED, "");
    expectEveryCall(segmented({{pa, la}, {empty, 0}, {pb, lb}}), VESK_ERROR_DAMAGED, "");
    // The empty segment is the first one in its index but not the first stream of the file, which
    // is what counts.
    expectEveryCall(pa + segmented({{empty, 0}, {pb, lb}}), VESK_ERROR_DAMAGED, "");
    // The same file without the empty segment is accepted, so the refusal above is due to that
    // segment alone.
    expectEveryCall(pa + segmented({{pb, lb}}), VESK_OK, a + b);
}

// Counts, on the calling thread, the segments read ahead of those written.
struct SegmentsInFlight {
    // Borrowed: the packed string must outlive the decompression.
    const std::string* file;
    size_t segmentLength;
    size_t read = 0;          // segments read (index reads are smaller)
    uint64_t written = 0;     // bytes restored
    size_t mostInFlight = 0;  // read and not yet written, at most
};

// Serves as reader while writeCounted is the writer, both on the same object. The counters need no
// lock because the two callbacks run on the calling thread.
int readCounted(void* opaque, void* into, size_t size, uint64_t offset) {
    SegmentsInFlight* f = static_cast<SegmentsInFlight*>(opaque);
    // Larger reads are counted as one segment each. This relies on coded segments being above 1000
    // bytes, the index of twelve entries being below, and a segment being read in a single call.
    if (size > 1000) {
        ++f->read;
        // The division rounds down, so a segment counts as in flight until its last byte is
        // written. With two threads, the third read before any output gives 3 - 0 = 3.
        f->mostInFlight = std::max<size_t>(f->mostInFlight, f->read - f->written / f->segmentLength);
    }
    return readAt(const_cast<std::string*>(f->file), into, size, offset);
}

int writeCounted(void* opaque, const void*, size_t size) {
    static_cast<SegmentsInFlight*>(opaque)->written += size;
    return 0;
}

TEST(Segments, AtMostWorkersAndOneSegmentsInFlight) {
    // Read at offsets, a segmented file is read ahead of what is written by
    // as many segments as there are workers and one more: memory bounded by
    // the segment size, whatever the file's length.
    const uint32_t segmentSize = 256u << 10;
    const std::string data = sample(12 * segmentSize, 14);
    const std::string packed = compressWith(data, 0, 65536, segmentSize, 4).bytes;
    for (unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // A new object for each thread count, so that the counters start at zero.
        SegmentsInFlight flight{&packed, segmentSize};
        vesk_dctx* ctx = vesk_dctx_create();
        vesk_dctx_set_threads(ctx, threads);
        vesk_dctx_set_writer(ctx, writeCounted, &flight);
        EXPECT_EQ(vesk_decompress_at(ctx, readCounted, &flight, packed.size()), VESK_OK);
        vesk_dctx_free(ctx);
        EXPECT_EQ(flight.written, data.size());
        EXPECT_EQ(flight.read, 12u);
        // An exact value and not just a limit: reading less far ahead would fail too. One thread
        // has no workers to keep busy and holds a single segment at a time.
        EXPECT_EQ(flight.mostInFlight, threads == 1 ? 1u : threads + 1);
    }
}

TEST(Segments, ATarMemberThatFillsASegmentStaysInIt) {
    // Members of 512 + 1536 bytes: three fill a segment of 6144 exactly, so
    // every segment holds three (the last one also the two zero records).
    std::string archive;
    for (int i = 0; i < 7; ++i) {
        std::string header(512, '\0');
        const std::string name = "m" + std::to_string(i);
        std::memcpy(&header[0], name.data(), name.size());
        // 1536 is three whole records, so the members need no padding and each takes exactly 2048
        // bytes.
        std::snprintf(&header[124], 12, "%011o", 1536u);
        archive += header + sample(1536, 20 + i);
    }
    archive += std::string(1024, '\0');
    const uint32_t segmentSize = 3 * 2048;
    const Packed packed = compressWith(archive, VESK_TAR, 8192, segmentSize, 1);
    ASSERT_EQ(packed.status, VESK_OK);
    vesk_info info;
    ASSERT_EQ(vesk_read_info(packed.bytes.data(), packed.bytes.size(), &info), VESK_OK);
    ASSERT_EQ(info.segments, 3u);
    std::vector<SegmentEntry> entries;
    ASSERT_TRUE(decodeSegmentIndex(
        reinterpret_cast<const uint8_t*>(packed.bytes.data()) + packed.bytes.size() - segmentIndexSize(3), 3,
        &entries));
    // The seven members are split 3, 3 and 1. A member that ends exactly at the segment size must
    // still be counted in, or the first segment would stop at 4096.
    EXPECT_EQ(entries[0].restoredLength, segmentSize);
    EXPECT_EQ(entries[1].restoredLength, segmentSize);
    // One member of 2048 bytes and the 1024 bytes of zero records after it.
    EXPECT_EQ(entries[2].restoredLength, 2048u + 1024u);
    expectEveryCall(packed.bytes, VESK_OK, archive);
}

TEST(Segments, ReadInfoTellsSegmentsAndLength) {
    const std::string whole = sample(10000, 13);
    // With 2501 the last segment is shorter, 10000 - 3 * 2501 = 2497 bytes, and the count is still
    // four. The cases with a single segment have no index, and complete is 0 for them although the
    // file is whole.
    struct Case {
        uint32_t segmentSize;
        size_t length;  // segments of one byte: a short input keeps the streams few
        uint64_t segments;
        int complete;
    } cases[] = {
        {0, 10000, 1, 0}, {2500, 10000, 4, 1}, {2501, 10000, 4, 1}, {10000, 10000, 1, 0}, {1, 500, 500, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segmentSize);
        const std::string data = whole.substr(0, c.length);
        const std::string packed = compressWith(data, 0, 4096, c.segmentSize, 2).bytes;
        vesk_info info;
        ASSERT_EQ(vesk_read_info(packed.data(), packed.size(), &info), VESK_OK);
        EXPECT_EQ(info.segments, c.segments);
        EXPECT_EQ(info.complete, c.complete);
        EXPECT_EQ(info.restored_length, data.size());
        // The first header describes only its own segment, so it gives the segment size, or the
        // whole length if that is smaller.
        EXPECT_EQ(info.first.uncompressed_length,
                  c.segmentSize == 0 ? data.size() : std::min<size_t>(c.segmentSize, data.size()));
    }
}

TEST(Segments, ArgumentsAndStages) {
    vesk_cctx* ctx = vesk_cctx_create();
    EXPECT_EQ(vesk_cctx_set_segment_size(ctx, VESK_MAX_SEGMENT_SIZE + 1), VESK_ERROR_ARGUMENT);
    EXPECT_EQ(vesk_cctx_set_segment_size(nullptr, 100), VESK_ERROR_ARGUMENT);
    // An unknown length needs segments.
    EXPECT_EQ(vesk_compress_begin(ctx, VESK_LENGTH_UNKNOWN, 0, 4096), VESK_ERROR_ARGUMENT);
    // The refused call before this leaves the context usable, so the same one can begin again.
    EXPECT_EQ(vesk_compress_begin(ctx, VESK_LENGTH_UNKNOWN, VESK_SEGMENTS, 4096), VESK_OK);
    // The segment size is fixed once compression has begun.
    EXPECT_EQ(vesk_cctx_set_segment_size(ctx, 100), VESK_ERROR_STAGE);
    // The context is freed in the middle of a stream, with neither data written nor finish called.
    vesk_cctx_free(ctx);
    // With segments the length is not limited to 4 GiB.
    EXPECT_EQ(vesk_compress_check(1ull << 33, VESK_SEGMENTS, VESK_DEFAULT_BLOCK_SIZE), VESK_OK);
    // 1ull << 33 is 8 GiB, too long for a stream without segments.
    EXPECT_EQ(vesk_compress_check(1ull << 33, 0, VESK_DEFAULT_BLOCK_SIZE), VESK_ERROR_INPUT_TOO_LARGE);
    EXPECT_EQ(vesk_compress_check(1ull << 33, VESK_SEGMENTS, 0), VESK_ERROR_BLOCK_SIZE_ZERO);
    // One-shot compression with segments, within its bound.
    const std::string data = sample(3u * VESK_DEFAULT_SEGMENT_SIZE / 2, 17);
    // The bound must be asked for with the same flags and block size as the compression, as it
    // depends on them.
    std::string packed(vesk_compress_bound(data.size(), VESK_SEGMENTS, VESK_DEFAULT_BLOCK_SIZE), '\0');
    size_t size = 0;
    ASSERT_EQ(vesk_compress(&packed[0], packed.size(), &size, data.data(), data.size(), VESK_SEGMENTS,
                            VESK_DEFAULT_BLOCK_SIZE),
              VESK_OK);
    // Cuts off the unused room. The index is looked for at the end of the data, so bytes left
    // behind it would hide it.
    packed.resize(size);
    vesk_info info;
    ASSERT_EQ(vesk_read_info(packed.data(), packed.size(), &info), VESK_OK);
    EXPECT_EQ(info.segments, 2u);
    EXPECT_TRUE(atOffsets(packed, 4).data == data);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

std::string hexBytes(const std::string& bytes) {
    std::string out;
    char two[3];
    // The loop variable must be unsigned: a negative char would be widened with its sign, and 0xff
    // would print as ffffffff, of which the buffer keeps only the first two digits.
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// docs/format.md, section 16.3.
TEST(Segments, WorkedExampleOfTheFormatDocument) {
    // The expected stream for one segment, the six letters of "banana". Segments are independent,
    // so both halves of the input give the same bytes and the string is used twice.
    const std::string banana =
        "000080000600000000000000002000000000000000600000"
        "0086d1a76490";
    const std::string plain = compressWith("bananabanana", 0, VESK_DEFAULT_BLOCK_SIZE, 6, 1).bytes;
    EXPECT_EQ(hexBytes(plain), banana + banana +
                                   "564b5358"
                                   "02000000"
                                   "1e000000"
                                   "06000000"
                                   "1e000000"
                                   "06000000"
                                   "24000000"
                                   "eb5a1525"
                                   "564b5358");
    // With checksums each segment carries its own trailer, placed before the next segment and not
    // gathered at the end of the file.
    const std::string trailer = "564b4353dc55b639";
    const std::string checked =
        compressWith("bananabanana", VESK_CHECKSUM, VESK_DEFAULT_BLOCK_SIZE, 6, 1).bytes;
    EXPECT_EQ(hexBytes(checked), banana + trailer + banana + trailer +
                                     "564b5358"
                                     "02000000"
                                     "26000000"
                                     "06000000"
                                     "26000000"
                                     "06000000"
                                     "24000000"
                                     "f30fe2b1"
                                     "564b5358");
    expectEveryCall(plain, VESK_OK, "bananabanana");
    expectEveryCall(checked, VESK_OK, "bananabanana");
}

}  // namespace
}  // namespace vesk
