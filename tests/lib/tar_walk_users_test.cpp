// Every reader of a tar archive walks it alike: the test of an archive in
// memory and at offsets (the program's), the tar-aware compressor's frame
// walk, and the segment cutter, fed in pieces of any size, with the length
// known or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "tar_archives.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

struct MemoryArchive {
    const TarBytes* bytes;
    std::vector<std::pair<uint64_t, size_t>> reads;
    bool failAll = false;
};

int readArchiveAt(void* opaque, void* into, size_t size, uint64_t offset) {
    MemoryArchive* archive = static_cast<MemoryArchive*>(opaque);
    archive->reads.push_back({offset, size});
    if (archive->failAll || offset > archive->bytes->size() || size > archive->bytes->size() - offset)
        return 1;
    std::memcpy(into, archive->bytes->data() + offset, size);
    return 0;
}

int appendTo(void* opaque, const void* data, size_t size) {
    std::vector<uint8_t>* out = static_cast<std::vector<uint8_t>*>(opaque);
    out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return 0;
}

struct Compressed {
    int status = VESK_OK;
    std::vector<uint8_t> bytes;
};

// The archive compressed with VESK_TAR through a context, fed in pieces.
Compressed compressInPieces(const TarBytes& archive, uint32_t segmentSize, bool lengthKnown, size_t piece) {
    Compressed packed;
    vesk_cctx* ctx = vesk_cctx_create();
    vesk_cctx_set_writer(ctx, appendTo, &packed.bytes);
    vesk_cctx_set_segment_size(ctx, segmentSize);
    packed.status = vesk_compress_begin(ctx, lengthKnown ? archive.size() : VESK_LENGTH_UNKNOWN,
                                        VESK_TAR | VESK_FLAG_RLE, 1000);
    for (size_t at = 0; packed.status == VESK_OK && at < archive.size(); at += piece)
        packed.status = vesk_compress_write(ctx, archive.data() + at, std::min(piece, archive.size() - at));
    if (packed.status == VESK_OK) packed.status = vesk_compress_finish(ctx);
    vesk_cctx_free(ctx);
    return packed;
}

TEST(TarWalkUsers, TheArchiveTestInMemoryAndAtOffsetsAgree) {
    for (const TarCase& c : tarCases()) {
        SCOPED_TRACE(c.name);
        const TarWalked expected = referenceWalk(c.bytes, true);
        EXPECT_EQ(vesk_is_tar_archive(c.bytes.data(), c.bytes.size()), expected.walks ? 1 : 0);
        MemoryArchive archive{&c.bytes, {}};
        EXPECT_EQ(vesk_is_tar_archive_at(readArchiveAt, &archive, c.bytes.size()), expected.walks ? 1 : 0);
        // It reads the header records alone, one call each, and no data.
        std::vector<std::pair<uint64_t, size_t>> headerReads;
        for (const auto& header : expected.headers) headerReads.push_back({header.first, 512});
        EXPECT_TRUE(archive.reads == headerReads) << archive.reads.size() << " reads";
        if (!expected.headers.empty()) {
            MemoryArchive failing{&c.bytes, {}, true};
            EXPECT_EQ(vesk_is_tar_archive_at(readArchiveAt, &failing, c.bytes.size()), VESK_ERROR_READ);
            EXPECT_EQ(failing.reads.size(), 1u);
        }
    }
    EXPECT_EQ(vesk_is_tar_archive_at(nullptr, nullptr, 0), VESK_ERROR_ARGUMENT);
}

// One stream (the frame walk) and segments of 1 KiB (the segment cutter):
// an archive is taken exactly when the walk says it walks, whatever the
// pieces; the bytes do not depend on the pieces, segments begin at member
// boundaries, and the archive comes back.
TEST(TarWalkUsers, CompressorAndSegmentCutterTakeWhatWalks) {
    for (const TarCase& c : tarCases()) {
        const TarWalked expected = referenceWalk(c.bytes, true);
        std::set<uint64_t> boundaries{c.bytes.size()};
        for (const auto& header : expected.headers) boundaries.insert(header.first);
        for (uint32_t segmentSize : {0u, 1024u}) {
            for (bool lengthKnown : {true, false}) {
                if (!lengthKnown && segmentSize == 0) continue;  // a stream of unknown length has segments
                SCOPED_TRACE(std::string(c.name) + " segments of " + std::to_string(segmentSize) +
                             (lengthKnown ? "" : ", length unknown"));
                const Compressed whole =
                    compressInPieces(c.bytes, segmentSize, lengthKnown, c.bytes.size() + 1);
                EXPECT_EQ(whole.status, expected.walks ? VESK_OK : VESK_ERROR_NOT_TAR);
                for (size_t piece : {1, 100, 511, 512, 513, 3000}) {
                    const Compressed pieces = compressInPieces(c.bytes, segmentSize, lengthKnown, piece);
                    EXPECT_EQ(pieces.status, whole.status) << "pieces of " << piece;
                    if (whole.status == VESK_OK) {
                        EXPECT_TRUE(pieces.bytes == whole.bytes) << "pieces of " << piece;
                    }
                }
                if (whole.status != VESK_OK) continue;
                std::vector<uint8_t> restored(c.bytes.size() + 1);
                size_t restoredSize = 0;
                ASSERT_EQ(vesk_decompress(restored.data(), restored.size(), &restoredSize, whole.bytes.data(),
                                          whole.bytes.size()),
                          VESK_OK);
                restored.resize(restoredSize);
                EXPECT_TRUE(restored == c.bytes);
                if (segmentSize == 0 || c.bytes.size() <= segmentSize) continue;  // one stream
                size_t count = 0;
                ASSERT_EQ(vesk_list_segments(whole.bytes.data(), whole.bytes.size(), nullptr, 0, &count),
                          VESK_OK);
                std::vector<vesk_segment> segments(count);
                ASSERT_EQ(vesk_list_segments(whole.bytes.data(), whole.bytes.size(), segments.data(), count,
                                             &count),
                          VESK_OK);
                for (const vesk_segment& segment : segments) {
                    const uint64_t end = segment.restored_offset + segment.restored_size;
                    EXPECT_EQ(boundaries.count(segment.restored_offset), 1u) << segment.restored_offset;
                    EXPECT_EQ(boundaries.count(end), 1u) << end;
                    // Longer than a segment only when it is one member.
                    if (segment.restored_size > segmentSize) {
                        EXPECT_EQ(*boundaries.upper_bound(segment.restored_offset), end);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
