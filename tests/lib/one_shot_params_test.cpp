// The one-shot calls with parameters: the bytes of vesk_compress at every
// thread count, progress reported as a context reports it, and how a
// vesk_params struct of another size is read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "program_runner.h"
#include "sanitized_build.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

// Checks the one-shot calls with a vesk_params against calls without one, and against the order of
// reports expected from a context. packWith does the compressing: it sizes the buffer by
// vesk_compress_bound, hands the status back through a pointer and returns the bytes cut to the
// size reported, so callers can compare streams and look at errors apart. A null params stands for
// the defaults and gives several tests their reference. The params tests start from
// vesk_params_init and change one field or a few, so that a refusal can be traced to that change.
std::string packWith(const std::string& data, unsigned flags, uint32_t blockSize, const vesk_params* params,
                     int* status) {
    std::string out(vesk_compress_bound(data.size(), flags, blockSize), '\0');
    size_t size = 0;
    *status =
        vesk_compress_ex(&out[0], out.size(), &size, data.data(), data.size(), flags, blockSize, params);
    out.resize(size);
    return out;
}

TEST(OneShotParams, DefaultsAreVeskCompress) {
    vesk_params params;
    // Filled with a pattern first, so a field that vesk_params_init fails to set would show up in
    // the checks below.
    std::memset(&params, 0x5A, sizeof params);
    vesk_params_init(&params);
    EXPECT_EQ(params.size, sizeof(vesk_params));
    EXPECT_EQ(params.threads, 1u);
    EXPECT_EQ(params.progress, nullptr);
    EXPECT_EQ(params.memory_limit, 0u);
    EXPECT_EQ(params.segment_size, 0u);
    EXPECT_EQ(params.allocator, nullptr);
    vesk_params_init(nullptr);  // harmless
}

TEST(OneShotParams, SameBytesAtEveryThreadCountAndRoundTrip) {
    // 1.5 MiB, which is six blocks of 256 KiB: text that compresses well, followed by random bytes
    // that hardly do.
    const std::string data = textLike(1 << 20, 5) + randomBytes(1 << 19, 6);
    for (unsigned flags : {0u, 3u, 11u, static_cast<unsigned>(VESK_CHECKSUM)}) {
        std::string reference(vesk_compress_bound(data.size(), flags, 256 << 10), '\0');
        size_t referenceSize = 0;
        ASSERT_EQ(vesk_compress(&reference[0], reference.size(), &referenceSize, data.data(), data.size(),
                                flags, 256 << 10),
                  VESK_OK);
        reference.resize(referenceSize);
        const std::vector<unsigned> counts =
            THREAD_SANITIZED ? std::vector<unsigned>{0, 7} : std::vector<unsigned>{0, 1, 2, 4, 7};
        for (unsigned threads : counts) {
            SCOPED_TRACE("flags " + std::to_string(flags) + ", threads " + std::to_string(threads));
            vesk_params params;
            vesk_params_init(&params);
            params.threads = threads;
            int status = 0;
            EXPECT_TRUE(packWith(data, flags, 256 << 10, &params, &status) == reference);
            EXPECT_EQ(status, VESK_OK);
            std::string restored(data.size(), '\0');
            size_t restoredSize = 0;
            // Decodes the reference from vesk_compress with the same params, so thread counts are
            // tried in both directions in one pass.
            ASSERT_EQ(vesk_decompress_ex(&restored[0], restored.size(), &restoredSize, reference.data(),
                                         reference.size(), &params),
                      VESK_OK);
            EXPECT_EQ(restoredSize, data.size());
            EXPECT_TRUE(restored == data);
        }
        int status = 0;
        EXPECT_TRUE(packWith(data, flags, 256 << 10, nullptr, &status) == reference) << "NULL: the defaults";
    }
}

struct Seen {
    std::vector<int> stages;
};

void record(void* opaque, const vesk_progress* progress) {
    // Packs stage and block into one number, which keeps them apart while blocks stay below 1000:
    // stage 1 of block 3 becomes 1003.
    static_cast<Seen*>(opaque)->stages.push_back(progress->stage * 1000 + static_cast<int>(progress->block));
}

TEST(OneShotParams, ProgressAsAContextReportsIt) {
    const std::string data = textLike(5000, 7);
    vesk_params params;
    vesk_params_init(&params);
    Seen compressing, decompressing;
    params.progress = record;
    params.progress_opaque = &compressing;
    int status = 0;
    const std::string packed = packWith(data, 0, 1000, &params, &status);
    ASSERT_EQ(status, VESK_OK);
    // 5000 bytes in blocks of 1000 give five blocks. Each reports stage 0 and then stage 1 before
    // the next block starts, so the order matters as much as the values.
    const std::vector<int> expected = {1, 1001, 2, 1002, 3, 1003, 4, 1004, 5, 1005};
    EXPECT_EQ(compressing.stages, expected);
    // Sends the reports of decompression to a second list, so the two sequences are not mixed.
    params.progress_opaque = &decompressing;
    std::string restored(data.size(), '\0');
    size_t size = 0;
    ASSERT_EQ(vesk_decompress_ex(&restored[0], restored.size(), &size, packed.data(), packed.size(), &params),
              VESK_OK);
    // Restoring uses stages 2 and 3, again in pairs block by block.
    const std::vector<int> decoded = {2001, 3001, 2002, 3002, 2003, 3003, 2004, 3004, 2005, 3005};
    EXPECT_EQ(decompressing.stages, decoded);
}

TEST(OneShotParams, StructsOfOtherSizes) {
    const std::string data = textLike(20000, 8);
    int status = 0;
    const std::string reference = packWith(data, 0, 4096, nullptr, &status);
    // Bigger than known, as from a newer header: zero bytes beyond are
    // fine, anything else is a field this library does not know.
    struct Newer {
        // Has to be the first member: the library gets its address and finds the further fields
        // right behind it, within the size given.
        vesk_params known;
        uint64_t more[3];
    } newer;
    std::memset(&newer, 0, sizeof newer);
    vesk_params_init(&newer.known);
    // Without this the size would still be that of vesk_params, and the fields behind it would not
    // be looked at.
    newer.known.size = sizeof newer;
    newer.known.threads = 3;
    EXPECT_TRUE(packWith(data, 0, 4096, &newer.known, &status) == reference);
    EXPECT_EQ(status, VESK_OK);
    // Sets the very last field, so the check must run through the whole tail and not stop after
    // its first bytes.
    newer.more[2] = 1;
    packWith(data, 0, 4096, &newer.known, &status);
    EXPECT_EQ(status, VESK_ERROR_ARGUMENT);
    std::string restored(data.size(), '\0');
    size_t size = 0;
    EXPECT_EQ(vesk_decompress_ex(&restored[0], restored.size(), &size, reference.data(), reference.size(),
                                 &newer.known),
              VESK_ERROR_ARGUMENT);
    // Smaller, as from an older header: read up to its size, the rest
    // taken as the defaults (the bytes beyond it are not read).
    vesk_params older;
    // Leaves all bits set in the fields from progress on. Were one of them used, the call would
    // follow a bad pointer or refuse a senseless value.
    std::memset(&older, 0xFF, sizeof older);
    // The size ends just before progress, so only the fields placed ahead of it count as given.
    older.size = offsetof(vesk_params, progress);
    older.threads = 2;
    EXPECT_TRUE(packWith(data, 0, 4096, &older, &status) == reference);
    EXPECT_EQ(status, VESK_OK);
    EXPECT_EQ(
        vesk_decompress_ex(&restored[0], restored.size(), &size, reference.data(), reference.size(), &older),
        VESK_OK);
    EXPECT_TRUE(restored == data);
    // Too small to hold even its size; a segment size beyond the largest;
    // an allocator without its functions.
    older.size = 2;
    packWith(data, 0, 4096, &older, &status);
    EXPECT_EQ(status, VESK_ERROR_ARGUMENT);
    vesk_params params;
    vesk_params_init(&params);
    // One past the largest value allowed, the nearest one that must be refused.
    params.segment_size = VESK_MAX_SEGMENT_SIZE + 1u;
    packWith(data, 0, 4096, &params, &status);
    EXPECT_EQ(status, VESK_ERROR_ARGUMENT);
    // A segment size of its own: segments of that size, restored whole.
    params.segment_size = 4096;
    // Segments are coded separately and add bytes of their own, so the buffer is given far more
    // room than the plain bound. The call below passes flags 0: the segment size alone asks for
    // segments.
    std::string segmented(2 * vesk_compress_bound(data.size(), VESK_SEGMENTS, 4096) + 65536, '\0');
    size_t segmentedSize = 0;
    ASSERT_EQ(vesk_compress_ex(&segmented[0], segmented.size(), &segmentedSize, data.data(), data.size(), 0,
                               4096, &params),
              VESK_OK);
    segmented.resize(segmentedSize);
    vesk_info info;
    ASSERT_EQ(vesk_read_info(segmented.data(), segmented.size(), &info), VESK_OK);
    // Division rounded up: (20000 + 4095) / 4096 is 5, four full segments and a last one of 3616
    // bytes.
    EXPECT_EQ(info.segments, (data.size() + 4095) / 4096);
    std::string back(data.size(), '\0');
    // No params are needed to restore segments, since the stream itself tells how it is divided.
    ASSERT_EQ(vesk_decompress_ex(&back[0], back.size(), &size, segmented.data(), segmented.size(), nullptr),
              VESK_OK);
    EXPECT_TRUE(back == data);
    // Clears the segment size set above, so that the allocator is the only thing left to refuse.
    vesk_params_init(&params);
    vesk_allocator half = {nullptr, nullptr, nullptr};
    params.allocator = &half;
    packWith(data, 0, 4096, &params, &status);
    EXPECT_EQ(status, VESK_ERROR_ARGUMENT);
}

}  // namespace
}  // namespace test
}  // namespace vesk
