// pushed_pieces_test.cpp - pushed decompression of short streams, alone and
// joined, in pieces of every size: where a piece ends (in the header, in the
// coded bytes, in the checksum trailer, in the next stream) never changes
// the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/pushed_input.h"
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

// Pushes `packed` in pieces of `piece` bytes as pushInPieces does, stopping
// once the frame decoders have read more than `most` bytes (tries undone
// included): *read is what they read.
int pushWithinWork(const std::string& packed, size_t piece, uint64_t most, std::string* restored,
                   uint64_t* read) {
    const uint64_t before = pushedBytesRead();
    vesk_dctx* ctx = vesk_dctx_create();
    std::vector<char> room(1 << 20);
    int status = VESK_OK;
    for (size_t at = 0; status == VESK_OK;) {
        const size_t take = std::min(piece, packed.size() - at);
        size_t used = 0, written = 0;
        status = vesk_decompress_stream(ctx, packed.data() + at, take, &used, room.data(), room.size(),
                                        &written, at + take == packed.size());
        restored->append(room.data(), written);
        at += used;
        *read = pushedBytesRead() - before;
        if (*read > most) break;
    }
    vesk_dctx_free(ctx);
    return status;
}

TEST(PushedPieces, TriesCostAFewTimesTheStream) {
    // A unit (block, record, stream end) whose bytes have not all come is
    // tried again only once the bytes held have doubled: pushed a byte at a
    // time, the bytes the frame decoders read in all, tries undone
    // included, stay a few times the stream's. Counted, and the pushing
    // stops past the bound, so that a decoder that tried again at every
    // byte (quadratic in a block's coded size) fails here at once rather
    // than by running long.
    const std::string text = textLike(60000, 4);
    const std::string noise = randomBytes(600000, 5);
    const struct {
        const char* label;
        const std::string* data;
        unsigned options;
        uint32_t blockSize;
    } cases[] = {{"raw", &text, 0, 16384},
                 {"run-length, checksum", &text, VESK_FLAG_RLE | VESK_CHECKSUM, 8192},
                 {"range coder", &text, VESK_FLAGS_MAX_COMPRESSION, 16384},
                 {"one block", &text, VESK_FLAG_RANGE_CODER, 65536},
                 {"blocks of many loads", &noise, 0, 256u << 10},
                 {"range-coded blocks of many loads", &noise, VESK_FLAG_RANGE_CODER, 256u << 10}};
    for (const auto& c : cases) {
        std::string packed(vesk_compress_bound(c.data->size(), c.options, c.blockSize), '\0');
        size_t size = 0;
        ASSERT_EQ(vesk_compress(&packed[0], packed.size(), &size, c.data->data(), c.data->size(), c.options,
                                c.blockSize),
                  VESK_OK);
        packed.resize(size);
        const std::string joined = packed + packed;
        for (const std::string* file : {static_cast<const std::string*>(&packed), &joined}) {
            for (size_t piece : {size_t(1), size_t(5), size_t(1000)}) {
                if (piece == 1 && file->size() > 200000) continue;  // the pieces of 5 show it
                SCOPED_TRACE(std::string(c.label) + (file == &joined ? ", joined" : "") + ", pieces of " +
                             std::to_string(piece));
                const uint64_t most = 3 * file->size() + 4 * PushedInput::LOAD_SIZE;
                std::string restored;
                uint64_t read = 0;
                EXPECT_EQ(pushWithinWork(*file, piece, most, &restored, &read), VESK_STREAM_END);
                ASSERT_LE(read, most) << "the tries read " << read << " bytes of " << file->size();
                EXPECT_GE(read, file->size() - 8);
                ASSERT_TRUE(restored == (file == &joined ? *c.data + *c.data : *c.data));
            }
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace vesk
