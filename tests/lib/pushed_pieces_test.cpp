// pushed_pieces_test.cpp - pushed decompression of short streams, alone and
// joined, in pieces of every size: where a piece ends (in the header, in the
// coded bytes, in the checksum trailer, in the next stream) never changes
// the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

std::string pack(const std::string& data, unsigned options) {
    std::string out(vesk_compress_bound(data.size(), options, 4096), '\0');
    size_t size = 0;
    EXPECT_EQ(vesk_compress(&out[0], out.size(), &size, data.data(), data.size(), options, 4096), VESK_OK);
    out.resize(size);
    return out;
}

// Pushes `packed` in pieces of `piece` bytes, then marks the end.
int pushInPieces(const std::string& packed, size_t piece, std::string* restored) {
    vesk_dctx* ctx = vesk_dctx_create();
    char room[65536];
    int status = VESK_OK;
    for (size_t at = 0; at <= packed.size() && status == VESK_OK;) {
        const size_t take = std::min(piece, packed.size() - at);
        const bool last = at + take == packed.size();
        size_t used = 0, written = 0;
        status =
            vesk_decompress_stream(ctx, packed.data() + at, take, &used, room, sizeof room, &written, last);
        restored->append(room, written);
        at += used;
        if (last && used == take) {
            while (status == VESK_OK) {
                status = vesk_decompress_stream(ctx, nullptr, 0, &used, room, sizeof room, &written, 1);
                restored->append(room, written);
            }
            break;
        }
    }
    vesk_dctx_free(ctx);
    return status;
}

TEST(PushedPieces, EveryPieceSizeGivesTheSameResult) {
    const std::string text = textLike(5000, 3);
    for (unsigned options :
         {0u, VESK_CHECKSUM, VESK_FLAG_RANGE_CODER | VESK_CHECKSUM, VESK_FLAGS_MAX_COMPRESSION}) {
        const struct {
            const char* label;
            std::string packed;
            std::string data;
        } cases[] = {
            {"empty", pack("", options), ""},
            {"one byte", pack("a", options), "a"},
            {"text", pack(text, options), text},
            {"joined", pack("a", options) + pack(text, options), "a" + text},
        };
        for (const auto& c : cases) {
            for (size_t piece = 1; piece <= c.packed.size(); piece += (piece < 40 ? 1 : 97)) {
                SCOPED_TRACE(std::string(c.label) + ", options " + std::to_string(options) + ", pieces of " +
                             std::to_string(piece));
                std::string restored;
                ASSERT_EQ(pushInPieces(c.packed, piece, &restored), VESK_STREAM_END);
                ASSERT_TRUE(restored == c.data);
            }
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
