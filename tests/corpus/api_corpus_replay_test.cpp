// Replays the decoder's regression corpus through the C interface and holds
// it to the program: every file is decompressed by the program's driver, by
// vesk_decompress into a buffer of exactly the header's length (and one byte
// shorter), and by vesk_decompress_stream in 7-byte pieces into a 7-byte
// buffer. What the program restores the library restores byte for byte; what
// it refuses the library refuses with an error code, the same code both
// ways. Buffers are allocated to their exact size, so that the sanitizer
// build reports any write beyond one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "drivers.h"
#include "vesk.h"

namespace vesk {
namespace test {
namespace {

namespace fs = std::filesystem;

// Headers announcing more than this are not decoded one-shot: the buffer
// would be the header's length, whatever the file holds.
constexpr uint32_t ONE_SHOT_LIMIT = 1u << 20;
constexpr size_t PIECE = 7;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome {
    bool decoded = false;
    int status = VESK_OK;  // the library's code; unused for the program
    std::string bytes;     // what was restored, when decoded
};

// The program's verdict and output for a file of these bytes.
Outcome program(const std::string& compressed) {
    const std::string in = fuzz::scratchFile("in.vesk"), out = fuzz::scratchFile("out.bin");
    fuzz::writeFile(in, reinterpret_cast<const uint8_t*>(compressed.data()), compressed.size());
    std::remove(out.c_str());
    Outcome outcome;
    {
        fuzz::CapturedConsole quiet;
        outcome.decoded = decompressFile(in, out);
    }
    if (outcome.decoded) outcome.bytes = fuzz::readFile(out);
    std::remove(out.c_str());
    std::remove(in.c_str());
    return outcome;
}

Outcome oneShot(const std::string& compressed, size_t capacity) {
    std::vector<uint8_t> dst(capacity);  // exactly: a write beyond it is a sanitizer finding
    size_t restored = 1;
    Outcome outcome;
    outcome.status = vesk_decompress(dst.data(), dst.size(), &restored, compressed.data(), compressed.size());
    outcome.decoded = outcome.status == VESK_OK;
    if (outcome.decoded) {
        EXPECT_LE(restored, capacity);
        outcome.bytes.assign(dst.begin(), dst.begin() + std::min(restored, capacity));
    } else {
        EXPECT_EQ(restored, 0u) << "a refusal reported restored bytes";
    }
    return outcome;
}

Outcome inPieces(const std::string& compressed) {
    vesk_dctx* context = vesk_dctx_create();
    std::vector<uint8_t> piece(PIECE);
    Outcome outcome;
    size_t at = 0, idle = 0;
    for (;;) {
        const size_t give = std::min(PIECE, compressed.size() - at);
        size_t used = 0, written = 0;
        outcome.status = vesk_decompress_stream(context, compressed.data() + at, give, &used, piece.data(),
                                                piece.size(), &written, at + give == compressed.size());
        EXPECT_LE(used, give);
        EXPECT_LE(written, piece.size());
        at += used;
        outcome.bytes.append(piece.begin(), piece.begin() + written);
        if (outcome.status != VESK_OK) break;
        if (used == 0 && written == 0 && ++idle > 1000) {
            ADD_FAILURE() << "no progress in a thousand calls";
            break;
        }
    }
    vesk_header fromContext, fromBytes;
    if (vesk_read_header(compressed.data(), compressed.size(), &fromBytes) == VESK_OK) {
        EXPECT_EQ(vesk_dctx_header(context, &fromContext), VESK_OK);
        EXPECT_EQ(fromContext.uncompressed_length, fromBytes.uncompressed_length);
        EXPECT_EQ(fromContext.flags, fromBytes.flags);
    }
    vesk_dctx_free(context);
    outcome.decoded = outcome.status == VESK_STREAM_END;
    if (!outcome.decoded) outcome.bytes.clear();
    return outcome;
}

TEST(ApiCorpusReplay, MatchesTheProgram) {
    fuzz::failureHandler() = fuzz::throwOnFailure;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(VESK_TEST_DATA) / "corpus" / "decompress"))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    size_t decoded = 0, refused = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string compressed = contents(file);
        Outcome expected;
        try {
            expected = program(compressed);
        } catch (const fuzz::CheckFailed& failure) {
            FAIL() << failure.what;
        }
        (expected.decoded ? decoded : refused)++;

        const Outcome streamed = inPieces(compressed);
        EXPECT_EQ(streamed.decoded, expected.decoded) << "streamed: " << vesk_status_name(streamed.status);
        if (expected.decoded) {
            EXPECT_TRUE(streamed.bytes == expected.bytes) << "streamed bytes differ from the program's";
        } else {
            EXPECT_LT(streamed.status, 0) << "a file the program refuses gave " << streamed.status;
            EXPECT_NE(streamed.status, VESK_ERROR_DST_TOO_SMALL);
        }

        vesk_header header;
        vesk_read_header(compressed.data(), compressed.size(), &header);
        if (compressed.size() >= VESK_HEADER_SIZE && header.uncompressed_length > ONE_SHOT_LIMIT) continue;
        const size_t length = compressed.size() >= VESK_HEADER_SIZE ? header.uncompressed_length : 0;

        const Outcome whole = oneShot(compressed, length);
        EXPECT_EQ(whole.decoded, expected.decoded) << "one-shot: " << vesk_status_name(whole.status);
        if (expected.decoded) {
            EXPECT_TRUE(whole.bytes == expected.bytes) << "one-shot bytes differ from the program's";
            if (length != 0) {
                EXPECT_EQ(oneShot(compressed, length - 1).status, VESK_ERROR_DST_TOO_SMALL);
            }
        } else {
            EXPECT_LT(whole.status, 0) << "a file the program refuses gave " << whole.status;
            EXPECT_EQ(whole.status, streamed.status) << "one-shot and streamed refusals differ";
        }
    }
    // The corpus holds both kinds; a replay that decodes or refuses
    // everything has lost its files' meaning.
    EXPECT_GT(decoded, 0u);
    EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace test
}  // namespace vesk
