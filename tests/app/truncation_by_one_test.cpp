// A stream one byte short is refused, and in raw modes none of its last
// block is delivered. The decoder may take a few bytes beyond the last bit
// it uses and hands out zeros past the end; a missing last byte whose used
// bits were all 0 decodes the same, so only an exact allowance at the
// block's end refuses it there. Many streams of assorted lengths (and so
// assorted fillings of the last byte), plain and tar-aware, in every flags
// word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "program_runner.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

const unsigned FLAG_WORDS[] = {0, 1, 2, 3, 8, 9, 10, 11};

std::string compressed(const std::string& data, unsigned options, uint32_t blockSize) {
    std::string packed(vesk_compress_bound(data.size(), options, blockSize), '\0');
    size_t size = 0;
    EXPECT_EQ(vesk_compress(&packed[0], packed.size(), &size, data.data(), data.size(), options, blockSize),
              VESK_OK);
    packed.resize(size);
    return packed;
}

// A tar archive of one member of `size` bytes.
std::string archiveOf(const std::string& data) {
    std::string record(512, '\0');
    std::snprintf(&record[0], 100, "member");
    std::snprintf(&record[124], 12, "%011o", static_cast<unsigned>(data.size()));
    std::string archive = record + data;
    archive.resize((archive.size() + 511) / 512 * 512, '\0');
    return archive + std::string(1024, '\0');
}

int count(void* opaque, const void*, size_t size) {
    *static_cast<size_t*>(opaque) += size;
    return 0;
}

struct Memory {
    const std::string* bytes;
    size_t at = 0;
};

long readMemory(void* opaque, void* into, size_t size) {
    Memory* memory = static_cast<Memory*>(opaque);
    const size_t take = std::min(size, memory->bytes->size() - memory->at);
    std::memcpy(into, memory->bytes->data() + memory->at, take);
    memory->at += take;
    return static_cast<long>(take);
}

// Pulled through a reader; *delivered counts the bytes written before the
// end.
int pulledThrough(const std::string& packed, size_t* delivered) {
    vesk_dctx* ctx = vesk_dctx_create();
    vesk_dctx_set_writer(ctx, count, delivered);
    Memory memory{&packed};
    const int status = vesk_decompress_from(ctx, readMemory, &memory);
    vesk_dctx_free(ctx);
    return status;
}

TEST(LibraryTruncation, EveryStreamOneByteShortIsRefused) {
    std::vector<std::pair<std::string, bool>> inputs;
    for (uint32_t i = 0; i < 60; ++i) {
        const size_t length = 1 + i * 37 % 900 + (i % 3) * 1500;
        inputs.push_back({i % 2 ? textLike(length, i) : randomBytes(length, i, 2 + i % 20), false});
    }
    for (uint32_t i = 0; i < 8; ++i) inputs.push_back({archiveOf(textLike(100 + i * 333, 100 + i)), true});
    int lastBytesZero = 0, streams = 0;
    for (const auto& input : inputs) {
        for (unsigned flags : FLAG_WORDS) {
            for (uint32_t blockSize : {1000u, VESK_DEFAULT_BLOCK_SIZE}) {
                const unsigned options = flags | (input.second ? VESK_TAR : 0);
                const std::string packed = compressed(input.first, options, blockSize);
                ASSERT_GT(packed.size(), size_t(VESK_HEADER_SIZE));
                ++streams;
                if (packed.back() == '\0') ++lastBytesZero;
                std::vector<char> out(input.first.size() + 1);
                size_t size = 0;
                EXPECT_EQ(vesk_decompress(out.data(), out.size(), &size, packed.data(), packed.size() - 1),
                          VESK_ERROR_DAMAGED)
                    << "a stream of " << packed.size() << " bytes (its last 0x" << std::hex
                    << (static_cast<unsigned>(packed.back()) & 0xFF) << std::dec << ") of "
                    << input.first.size() << " bytes, options " << options << ", block size " << blockSize
                    << ", one byte short";
                // In raw modes the block decoder finds that the last block
                // ran past the end before it is delivered (the range decoder
                // reads ahead, and its stream is found short at the finish).
                size_t delivered = 0;
                EXPECT_EQ(pulledThrough(packed.substr(0, packed.size() - 1), &delivered), VESK_ERROR_DAMAGED);
                if (!input.second && (flags & VESK_FLAG_RANGE_CODER) == 0) {
                    const size_t lastBlock = (input.first.size() - 1) % blockSize + 1;
                    EXPECT_LE(delivered, input.first.size() - lastBlock)
                        << "the last block was delivered though the stream ends inside it; options "
                        << options << ", block size " << blockSize;
                }
            }
        }
    }
    std::printf("%d of %d streams end in a zero byte\n", lastBytesZero, streams);
    EXPECT_GT(lastBytesZero, 10) << "too few streams whose last byte the decoder could do without";
}

}  // namespace
}  // namespace test
}  // namespace vesk
