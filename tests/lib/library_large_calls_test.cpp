// Streaming calls of the C interface given several MiB at once with the end
// of input marked in the same call: far more than one call takes (the push
// decompressor queues at most 1 MiB at a time), so the caller passes the
// rest again, still marked as the end; the stream must come out whole, at
// one thread and at several, into a small buffer and a large one, and
// through a writer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "program_runner.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

int appendTo(void* opaque, const void* data, size_t size) {
    static_cast<std::string*>(opaque)->append(static_cast<const char*>(data), size);
    return 0;
}

// Several MiB that compress little (so the stream too is several MiB), with
// text and runs between.
const std::string& largeInput() {
    static const std::string data = randomBytes(3 << 20, 81) + textLike(1 << 20, 82) +
                                    std::string(700000, 'z') + randomBytes(1500000, 83, 16);
    return data;
}

// largeInput() compressed in blocks of 1 MiB, made once for each flags word.
const std::string& compressedLargeInput(unsigned flags) {
    static std::map<unsigned, std::string> made;
    std::string& packed = made[flags];
    if (packed.empty()) {
        const std::string& data = largeInput();
        packed.resize(vesk_compress_bound(data.size(), flags, 1 << 20));
        size_t size = 0;
        EXPECT_EQ(vesk_compress(&packed[0], packed.size(), &size, data.data(), data.size(), flags, 1 << 20),
                  VESK_OK);
        packed.resize(size);
    }
    return packed;
}

struct Case {
    unsigned flags;
    unsigned threads;
    size_t capacity;  // of the caller's buffer; 0: through a writer
};

std::string describe(const Case& c) {
    return "flags " + std::to_string(c.flags) + ", " + std::to_string(c.threads) + " threads, " +
           (c.capacity == 0 ? std::string("writer") : "buffer of " + std::to_string(c.capacity));
}

const Case CASES[] = {
    {0, 1, 64 << 10},
    {0, 1, 16 << 20},
    {0, 4, 16 << 20},
    {0, 4, 0},
    {VESK_FLAG_RLE | VESK_CHECKSUM, 4, 300000},
    {VESK_FLAGS_MAX_COMPRESSION, 1, 0},
    {VESK_FLAGS_MAX_COMPRESSION | VESK_CHECKSUM, 3, 16 << 20},
};

TEST(LibraryLargeCalls, WholeStreamPushedInOneCallWithTheEndMarked) {
    const std::string& data = largeInput();
    for (const Case& c : CASES) {
        SCOPED_TRACE(describe(c));
        const std::string& packed = compressedLargeInput(c.flags);
        ASSERT_GT(packed.size(), 2u << 20);
        vesk_dctx* ctx = vesk_dctx_create();
        ASSERT_EQ(vesk_dctx_set_threads(ctx, c.threads), VESK_OK);
        std::string restored;
        if (c.capacity == 0) {
            ASSERT_EQ(vesk_dctx_set_writer(ctx, appendTo, &restored), VESK_OK);
        }
        std::vector<char> room(c.capacity);
        size_t at = 0;
        int status = VESK_OK, calls = 0;
        while (status == VESK_OK && calls++ < 100000) {
            size_t used = 0, written = 0;
            // Everything not yet taken, and the end of the input with it.
            status = vesk_decompress_stream(ctx, packed.data() + at, packed.size() - at, &used,
                                            room.empty() ? nullptr : room.data(), room.size(), &written, 1);
            at += used;
            restored.append(room.data(), c.capacity == 0 ? 0 : written);
        }
        EXPECT_EQ(status, VESK_STREAM_END)
            << vesk_status_name(status) << " after " << at << " of " << packed.size() << " bytes taken";
        EXPECT_EQ(at, packed.size());
        EXPECT_EQ(restored.size(), data.size());
        EXPECT_TRUE(restored == data);
        vesk_dctx_free(ctx);
    }
}

TEST(LibraryLargeCalls, WholeInputGivenToCompressionInOneCallWithTheEndMarked) {
    const std::string& data = largeInput();
    for (const Case& c : CASES) {
        if (c.capacity == 0) continue;  // vesk_compress_stream has no writer
        SCOPED_TRACE(describe(c));
        const std::string& reference = compressedLargeInput(c.flags);
        vesk_cctx* ctx = vesk_cctx_create();
        ASSERT_EQ(vesk_cctx_set_threads(ctx, c.threads), VESK_OK);
        ASSERT_EQ(vesk_compress_begin(ctx, data.size(), c.flags, 1 << 20), VESK_OK);
        std::vector<char> room(c.capacity);
        std::string packed;
        size_t at = 0;
        int status = VESK_OK, calls = 0;
        while (status == VESK_OK && calls++ < 100000) {
            size_t used = 0, written = 0;
            status = vesk_compress_stream(ctx, data.data() + at, data.size() - at, &used, room.data(),
                                          room.size(), &written, 1);
            at += used;
            packed.append(room.data(), written);
        }
        EXPECT_EQ(status, VESK_STREAM_END) << vesk_status_name(status);
        EXPECT_EQ(at, data.size());
        EXPECT_TRUE(packed == reference) << packed.size() << " bytes against " << reference.size();
        vesk_cctx_free(ctx);
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
