// Pushed decompression hands out every block once it is decoded, without
// waiting for the end of the input to be declared: a whole file pushed
// without end_of_input gives all its bytes (one stream, segments, joined
// streams, a tar archive, a stream of a few bytes), on one thread and on
// several; a file pushed in pieces gives each block's bytes while later
// ones are still to come. Declaring the end afterwards ends the stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

std::string pack(const std::string& data, unsigned flags, uint32_t block, uint32_t segmentSize = 0) {
    vesk_params params;
    vesk_params_init(&params);
    params.segment_size = segmentSize;
    std::string out(vesk_compress_bound(data.size(), flags | (segmentSize ? VESK_SEGMENTS : 0), block) + 4096,
                    '\0');
    size_t size = 0;
    EXPECT_EQ(vesk_compress_ex(&out[0], out.size(), &size, data.data(), data.size(), flags, block, &params),
              VESK_OK);
    out.resize(size);
    return out;
}

std::string tarOf(int members) {
    std::string archive;
    for (int i = 0; i < members; ++i) {
        std::string header(512, '\0');
        const std::string name = "file" + std::to_string(i);
        header.replace(0, name.size(), name);
        const unsigned size = 3000 + 1000 * i;
        std::snprintf(&header[124], 12, "%011o", size);
        archive += header + textLike(size, 70 + i);
        archive.resize((archive.size() + 511) / 512 * 512, '\0');
    }
    return archive + std::string(1024, '\0');
}

// Pushes `packed` in pieces of `piece` bytes (and, with `rest`, the rest
// after the first piece in one call), never saying that the input ended,
// into room of 1 MiB per call; returns what came out.
std::string pushedWithoutEnd(vesk_dctx* ctx, const std::string& packed, size_t piece, int* last,
                             bool rest = false) {
    std::string restored;
    std::vector<char> room(1u << 20);
    size_t at = 0;
    *last = VESK_OK;
    while (*last == VESK_OK) {
        const size_t give = rest && at != 0 ? packed.size() - at : std::min(piece, packed.size() - at);
        size_t used = 0, written = 0;
        *last = vesk_decompress_stream(ctx, packed.data() + at, give, &used, room.data(), room.size(),
                                       &written, 0);
        at += used;
        restored.append(room.data(), written);
        if (used == 0 && written == 0) break;  // it waits for input that will not come
    }
    EXPECT_EQ(at, packed.size());
    return restored;
}

TEST(PushedDelivery, AWholeFileWithoutTheEndGivesAllItsBytes) {
    const std::string text = textLike(700000, 71), tar = tarOf(12);
    const struct {
        const char* name;
        std::string data;
        std::string packed;
    } cases[] = {
        {"five bytes", "hello", pack("hello", 0, VESK_DEFAULT_BLOCK_SIZE)},
        {"five bytes, -m and a checksum", "hello",
         pack("hello", VESK_FLAGS_MAX_COMPRESSION | VESK_CHECKSUM, VESK_DEFAULT_BLOCK_SIZE)},
        {"raw blocks", text, pack(text, 0, 200000)},
        {"-r blocks", text, pack(text, VESK_FLAG_RLE, 100000)},
        {"-m blocks with a checksum", text, pack(text, VESK_FLAGS_MAX_COMPRESSION | VESK_CHECKSUM, 200000)},
        {"-ar blocks", text, pack(text, VESK_FLAG_RANGE_CODER | VESK_FLAG_RLE, 150000)},
        {"segments, as the program writes them", text,
         pack(text, VESK_FLAGS_MAX_COMPRESSION | VESK_CHECKSUM, 100000, 250000)},
        {"raw segments", text, pack(text, 0, 65536, 300000)},
        {"joined streams", text + "hello", pack(text, VESK_FLAG_RLE, 200000) + pack("hello", 0, 4096)},
        {"a tar archive", tar, pack(tar, VESK_TAR, 8192)},
    };
    for (const auto& c : cases) {
        for (unsigned threads : {1u, 3u}) {
            // In one call, and in two whose second brings the rest.
            for (size_t piece : {c.packed.size(), c.packed.size() / 3}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads, pieces of " +
                             std::to_string(piece));
                vesk_dctx* ctx = vesk_dctx_create();
                vesk_dctx_set_threads(ctx, threads);
                int status = VESK_OK;
                const std::string restored = pushedWithoutEnd(ctx, c.packed, piece, &status, true);
                EXPECT_EQ(status, VESK_OK);
                EXPECT_EQ(restored.size(), c.data.size());
                EXPECT_TRUE(restored == c.data);
                // The end, once said, ends the stream with nothing more.
                char room[16];
                size_t used = 0, written = 0;
                EXPECT_EQ(vesk_decompress_stream(ctx, nullptr, 0, &used, room, sizeof room, &written, 1),
                          VESK_STREAM_END);
                EXPECT_EQ(written, 0u);
                vesk_dctx_free(ctx);
            }
        }
    }
}

TEST(PushedDelivery, EachBlockComesOutBeforeTheBytesOfLaterOnes) {
    // Five blocks of alike text: their coded bytes are about a fifth of the
    // file each, so two thirds of the file hold three blocks whole.
    const uint32_t block = 100000;
    const std::string text = textLike(5 * block, 72);
    for (unsigned flags : {0u, unsigned(VESK_FLAGS_MAX_COMPRESSION)}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        const std::string packed = pack(text, flags, block);
        vesk_dctx* ctx = vesk_dctx_create();
        int status = VESK_OK;
        const std::string part = packed.substr(0, packed.size() * 2 / 3);
        const std::string restored = pushedWithoutEnd(ctx, part, 4096, &status);
        EXPECT_EQ(status, VESK_OK);
        EXPECT_GE(restored.size(), 3u * block);
        EXPECT_TRUE(restored == text.substr(0, restored.size()));
        vesk_dctx_free(ctx);
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
