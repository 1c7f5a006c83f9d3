// vesk_decompress into a buffer too small for the file: refused, and a
// segmented file whose index tells its length is refused before any block
// is decoded (the work is counted through the progress calls).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk.h"

namespace {

std::string mixedText(size_t length) {
    std::string text;
    uint32_t state = 12345;
    while (text.size() < length) {
        state = state * 1103515245u + 12345u;
        text += "segment words " + std::to_string(state >> 20) + (state & 0x100 ? "\n" : " ");
    }
    text.resize(length);
    return text;
}

std::string compressSegmented(const std::string& data, uint32_t segmentSize) {
    vesk_params params;
    vesk_params_init(&params);
    params.segment_size = segmentSize;
    std::string out(vesk_compress_bound(data.size(), VESK_SEGMENTS, 4096) + 4096, '\0');
    size_t size = 0;
    EXPECT_EQ(vesk_compress_ex(&out[0], out.size(), &size, data.data(), data.size(), 0, 4096, &params),
              VESK_OK);
    out.resize(size);
    return out;
}

struct Outcome {
    int code = VESK_OK;
    size_t calls = 0;  // progress calls: blocks decoded
    std::string restored;
};

Outcome decompressInto(const std::string& file, size_t capacity, unsigned threads) {
    Outcome outcome;
    vesk_params params;
    vesk_params_init(&params);
    params.threads = threads;
    params.progress = [](void* opaque, const vesk_progress*) { ++*static_cast<size_t*>(opaque); };
    params.progress_opaque = &outcome.calls;
    std::vector<char> buffer(capacity + 1);
    size_t size = 0;
    outcome.code = vesk_decompress_ex(buffer.data(), capacity, &size, file.data(), file.size(), &params);
    outcome.restored.assign(buffer.data(), size);
    return outcome;
}

TEST(ShortBuffer, SegmentedFileOneByteShortIsRefusedWithoutDecoding) {
    const std::string data = mixedText(50000);
    const std::string file = compressSegmented(data, 10000);
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const Outcome whole = decompressInto(file, data.size(), threads);
        ASSERT_EQ(whole.code, VESK_OK);
        EXPECT_TRUE(whole.restored == data);
        EXPECT_GT(whole.calls, 0u);

        const Outcome shortOne = decompressInto(file, data.size() - 1, threads);
        EXPECT_EQ(shortOne.code, VESK_ERROR_DST_TOO_SMALL);
        EXPECT_EQ(shortOne.calls, 0u);
    }
}

// Where no index tells the whole length (two segmented files joined: the last
// index covers only the streams after the first index; a damaged index), the
// file is decoded and still refused.
TEST(ShortBuffer, FilesWithoutTheirLengthUpFrontAreStillRefused) {
    const std::string data = mixedText(40000);
    const std::string half = compressSegmented(data.substr(0, 20000), 8000);
    std::string damaged = compressSegmented(data, 8000);
    damaged[damaged.size() - 14] ^= 1;  // a byte of the index's CRC
    struct Case {
        const char* what;
        std::string file;
        size_t restored;
        int code;
    };
    const std::vector<Case> cases = {
        {"joined", half + compressSegmented(data.substr(20000), 8000), data.size(), VESK_ERROR_DST_TOO_SMALL},
        {"damaged index", damaged, data.size(), VESK_ERROR_DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome shortOne = decompressInto(c.file, c.restored - 1, 1);
        EXPECT_EQ(shortOne.code, c.code);
    }
    EXPECT_EQ(decompressInto(cases[0].file, data.size(), 1).code, VESK_OK);
}

}  // namespace
