// The decompression memory limit: a stream whose blocks would take more is
// refused with VESK_ERROR_MEMORY_LIMIT before anything sized by its blocks
// is allocated and before anything is written, in one-shot calls and in
// both kinds of context; a thread count that would not fit falls back to
// fewer threads, and what is allocated stays within the limit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/decompressor.h"
#include "counting_hook.h"
#include "program_runner.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

// A valid 36-byte file whose header announces a block of 959 MiB.
std::string hugeBlockFile() {
    // The casts are needed because 0xF0 does not fit a signed char, and narrowing a constant
    // inside braces does not compile. These 13 bytes and the 23 zeros below make up the 36.
    std::string file = {0, 0, static_cast<char>(0xF0), 0x3B, 0, 0, static_cast<char>(0xF0), 0x3B, 0, 0, 0,
                        0, 0};
    return file + std::string(23, '\0');
}

int countWrites(void* opaque, const void*, size_t) {
    ++*static_cast<int*>(opaque);
    return 0;
}

struct Reader {
    std::string data;
    size_t at = 0;
};

// Gives as much as is asked for and 0 at the end of the data; it has no way to fail, so an error
// seen by the test comes from the library.
long readFrom(void* opaque, void* into, size_t size) {
    Reader* r = static_cast<Reader*>(opaque);
    size_t take = std::min(size, r->data.size() - r->at);
    std::memcpy(into, r->data.data() + r->at, take);
    r->at += take;
    return static_cast<long>(take);
}

TEST(MemoryLimit, AHugeBlockIsRefusedBeforeItsMemoryIsTaken) {
    const std::string file = hugeBlockFile();
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        CountingHook counting;
        vesk_params params;
        vesk_params_init(&params);
        params.threads = threads;
        params.memory_limit = 1ull << 30;
        params.allocator = &counting.hook;
        char out[64];
        size_t size = 0;
        EXPECT_EQ(vesk_decompress_ex(out, sizeof out, &size, file.data(), file.size(), &params),
                  VESK_ERROR_MEMORY_LIMIT);
        // Nothing sized by the block: the header's read through a stream
        // buffer fitted to the input and a read piece of the joined-stream
        // reader (64 KiB), and at more threads a read-ahead chunk.
        EXPECT_LT(counting.peak.load(), threads == 1 ? 256u << 10 : 3u << 20);
        EXPECT_EQ(counting.live.load(), 0u);

        // Contexts: pulled and pushed.
        vesk_dctx* ctx = vesk_dctx_create();
        int writes = 0;
        ASSERT_EQ(vesk_dctx_set_threads(ctx, threads), VESK_OK);
        ASSERT_EQ(vesk_dctx_set_memory_limit(ctx, 1ull << 30), VESK_OK);
        ASSERT_EQ(vesk_dctx_set_allocator(ctx, &counting.hook), VESK_OK);
        ASSERT_EQ(vesk_dctx_set_writer(ctx, countWrites, &writes), VESK_OK);
        Reader reader{file};
        EXPECT_EQ(vesk_decompress_from(ctx, readFrom, &reader), VESK_ERROR_MEMORY_LIMIT);
        size_t used = 0, written = 0;
        EXPECT_EQ(vesk_decompress_stream(ctx, file.data(), file.size(), &used, nullptr, 0, &written, 1),
                  VESK_ERROR_MEMORY_LIMIT);
        EXPECT_EQ(writes, 0);
        EXPECT_LT(counting.peak.load(), 3u << 20) << "two stream buffers at most";
        vesk_dctx_free(ctx);
        EXPECT_EQ(counting.live.load(), 0u);
    }
    EXPECT_STREQ(vesk_status_name(VESK_ERROR_MEMORY_LIMIT),
                 "decompression would take more memory than the limit set");
}

TEST(MemoryLimit, FewerThreadsWhenTheirsDoNotFitAndNeverMoreThanTheLimit) {
    const uint32_t block = 1 << 20;
    const std::string data = textLike(8 * block, 51);
    for (unsigned flags : {0u, 11u}) {
        std::string packed(vesk_compress_bound(data.size(), flags, block), '\0');
        size_t packedSize = 0;
        ASSERT_EQ(
            vesk_compress(&packed[0], packed.size(), &packedSize, data.data(), data.size(), flags, block),
            VESK_OK);
        packed.resize(packedSize);
        const uint64_t one = Decompressor::memoryNeeded(block, 1), two = Decompressor::memoryNeeded(block, 2);
        ASSERT_LT(one, two);
        const struct {
            uint64_t limit;
            int status;
        } cases[] = {{0, VESK_OK},
                     {two, VESK_OK},
                     {two - 1, VESK_OK},
                     {one, VESK_OK},
                     {one - 1, VESK_ERROR_MEMORY_LIMIT},
                     {1000, VESK_ERROR_MEMORY_LIMIT}};
        for (const auto& c : cases) {
            SCOPED_TRACE("flags " + std::to_string(flags) + ", limit " + std::to_string(c.limit));
            CountingHook counting;
            vesk_params params;
            vesk_params_init(&params);
            params.threads = 8;
            params.memory_limit = c.limit;
            params.allocator = &counting.hook;
            std::string restored(data.size(), '\0');
            size_t size = 0;
            EXPECT_EQ(vesk_decompress_ex(&restored[0], restored.size(), &size, packed.data(), packed.size(),
                                         &params),
                      c.status);
            if (c.status == VESK_OK) {
                EXPECT_TRUE(restored == data);
                if (c.limit != 0) {
                    EXPECT_LE(counting.peak.load(), c.limit);
                }
            } else {
                EXPECT_LT(counting.peak.load(), 3u << 20) << "nothing sized by the block";
            }
            EXPECT_EQ(counting.live.load(), 0u);
        }
    }
}

TEST(MemoryLimit, OneThreadLimitAgainstTheMeasuredPeak) {
    // The limit weighs what one thread's decoding takes, measured here
    // through the allocator with no limit set: a limit a byte under the peak
    // is refused (nothing written, nothing sized by the block taken), and one
    // just over it is accepted and kept to. Just over: by the two MiB the
    // weighing keeps for the stream buffer and the coder's tables, and where
    // the successor table reaches 4 MiB the 2 MiB of its rounding to whole
    // huge pages (taken by the library's own allocation, not by a hook's).
    const struct {
        unsigned flags;
        uint32_t block;
        size_t length;
    } cases[] = {
        {0, 65536, 300000},
        {11, 65536, 300000},
        {0, 1u << 20, 3u << 20},
        {2, 1u << 20, 3u << 20},
        {11, 1u << 20, 3u << 20},
        {0, 6u << 20, 6u << 20},
        {11, 6u << 20, (6u << 20) - 1000},
    };
    for (const auto& c : cases) {
        const std::string data = textLike(c.length, 53);
        SCOPED_TRACE("flags " + std::to_string(c.flags) + ", block " + std::to_string(c.block));
        vesk_params threads;
        vesk_params_init(&threads);
        threads.threads = 0;
        std::string packed(vesk_compress_bound(data.size(), c.flags, c.block), '\0');
        size_t packedSize = 0;
        ASSERT_EQ(vesk_compress_ex(&packed[0], packed.size(), &packedSize, data.data(), data.size(), c.flags,
                                   c.block, &threads),
                  VESK_OK);
        packed.resize(packedSize);
        // One thread's decoding within `limit` (0: none): its status, and the
        // peak of what it took.
        auto decode = [&](uint64_t limit, size_t* peak) {
            CountingHook counting;
            vesk_params params;
            vesk_params_init(&params);
            params.memory_limit = limit;
            params.allocator = &counting.hook;
            std::string restored(data.size(), '\0');
            size_t size = 0;
            const int status = vesk_decompress_ex(&restored[0], restored.size(), &size, packed.data(),
                                                  packed.size(), &params);
            *peak = counting.peak.load();
            EXPECT_EQ(counting.live.load(), 0u);
            if (status == VESK_OK) {
                EXPECT_TRUE(restored == data);
            }
            return status;
        };
        size_t peak = 0, seen = 0;
        ASSERT_EQ(decode(0, &peak), VESK_OK);
        EXPECT_EQ(decode(peak - 1, &seen), VESK_ERROR_MEMORY_LIMIT);
        EXPECT_LT(seen, std::min<size_t>(peak / 2, 3u << 20)) << "nothing sized by the block";
        const uint64_t slack = (2u << 20) + (4ull * c.block >= (4u << 20) ? 2u << 20 : 0);
        EXPECT_EQ(decode(peak + slack, &seen), VESK_OK);
        EXPECT_EQ(seen, peak);
    }
}

TEST(MemoryLimit, SetBetweenStreamsOnly) {
    vesk_dctx* ctx = vesk_dctx_create();
    EXPECT_EQ(vesk_dctx_set_memory_limit(nullptr, 1), VESK_ERROR_ARGUMENT);
    // Accepted because no stream has begun; the same call is refused further down.
    EXPECT_EQ(vesk_dctx_set_memory_limit(ctx, 12345), VESK_OK);
    const std::string data = textLike(10000, 52);
    std::string packed(vesk_compress_bound(data.size(), 0, 1000), '\0');
    size_t size = 0;
    ASSERT_EQ(vesk_compress(&packed[0], packed.size(), &size, data.data(), data.size(), 0, 1000), VESK_OK);
    char out[100];
    size_t used = 0, written = 0;
    // Part of the header: the stream has begun, and nothing is weighed yet.
    ASSERT_EQ(vesk_decompress_stream(ctx, packed.data(), 10, &used, out, sizeof out, &written, 0), VESK_OK);
    // Even lifting the limit is refused once a stream is under way, so the limit cannot change
    // between its start and the moment it is weighed.
    EXPECT_EQ(vesk_dctx_set_memory_limit(ctx, 0), VESK_ERROR_STAGE);
    vesk_dctx_free(ctx);
}

}  // namespace
}  // namespace test
}  // namespace vesk
