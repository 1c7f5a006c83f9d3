// The reading work of many small joined streams: a file of ten thousand
// tiny streams (or of tiny segments with their index) must cost each
// decompression call about what one stream of the same coded size costs, in
// bytes loaded, read ahead, handed back and copied (read_work.h), at one and
// at several threads. Before, every stream read a whole buffer ahead (up to
// a MiB) and handed the rest back by copying it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "io/read_work.h"
#include "sanitized_build.h"
#include "vesk.h"
#include "string_callbacks.h"

namespace vesk {
namespace {

using test::appendToString;
using test::noise;
using test::packSegmented;
using test::readStringAt;
using test::readStringPiece;
using test::StringReader;

std::string packOne(const std::string& data, unsigned flags) {
    std::string out(vesk_compress_bound(data.size(), flags, VESK_DEFAULT_BLOCK_SIZE), '\0');
    size_t size = 0;
    EXPECT_EQ(
        vesk_compress(&out[0], out.size(), &size, data.data(), data.size(), flags, VESK_DEFAULT_BLOCK_SIZE),
        VESK_OK);
    out.resize(size);
    return out;
}

enum class Call { OneShot, Reader, AtOffsets, Pushed };
const char* nameOf(Call call) {
    switch (call) {
        case Call::OneShot: return "vesk_decompress_ex";
        case Call::Reader: return "vesk_decompress_from";
        case Call::AtOffsets: return "vesk_decompress_at";
        case Call::Pushed: return "vesk_decompress_stream";
    }
    return "";
}

struct Decoded {
    int status = VESK_OK;
    std::string data;
    uint64_t work = 0;  // read_work.h's bytes
};

Decoded decompress(Call call, const std::string& packed, size_t restoredSize, unsigned threads) {
    Decoded run;
    const uint64_t before = readWorkBytes.load();
    if (call == Call::OneShot) {
        vesk_params params;
        vesk_params_init(&params);
        params.threads = threads;
        std::string room(restoredSize, '\0');
        size_t size = 0;
        run.status = vesk_decompress_ex(&room[0], room.size(), &size, packed.data(), packed.size(), &params);
        run.data = room.substr(0, size);
    } else {
        vesk_dctx* ctx = vesk_dctx_create();
        vesk_dctx_set_threads(ctx, threads);
        vesk_dctx_set_writer(ctx, appendToString, &run.data);
        if (call == Call::Reader) {
            StringReader reader{&packed};  // a pipe's reads: at most 4096 bytes at a time
            run.status = vesk_decompress_from(ctx, readStringPiece, &reader);
        } else if (call == Call::AtOffsets) {
            run.status =
                vesk_decompress_at(ctx, readStringAt, const_cast<std::string*>(&packed), packed.size());
        } else {
            // Pieces of 64 KiB, as a program reading a pipe would push them.
            size_t at = 0;
            for (;;) {
                const size_t give = std::min<size_t>(65536, packed.size() - at);
                size_t used = 0, written = 0;
                const int status = vesk_decompress_stream(ctx, packed.data() + at, give, &used, nullptr, 0,
                                                          &written, at + give == packed.size());
                at += used;
                if (status != VESK_OK) {
                    run.status = status == VESK_STREAM_END ? VESK_OK : status;
                    break;
                }
            }
        }
        vesk_dctx_free(ctx);
    }
    run.work = readWorkBytes.load() - before;
    return run;
}

struct JoinedCase {
    const char* name;
    unsigned flags;
    bool segmented;  // tiny segments and their index, instead of streams joined by hand
};

class JoinedStreamsWork : public ::testing::TestWithParam<JoinedCase> {};

TEST_P(JoinedStreamsWork, CostAboutWhatOneStreamOfTheSameSizeCosts) {
    const JoinedCase& c = GetParam();
    // Fewer in a sanitizer build: the work per stream is what is compared.
    const size_t streams = 10000 / test::caseStep(5);
    // Streams of 1 to 40 bytes; segments of 16.
    std::string restored, joined;
    if (c.segmented) {
        restored = noise(16 * streams, 3);
        joined = packSegmented(restored, c.flags, 16);
    } else {
        for (size_t i = 0; i < streams; ++i) {
            const std::string piece = noise(1 + i % 40, static_cast<uint32_t>(i));
            restored += piece;
            joined += packOne(piece, c.flags);
        }
    }
    // One stream of about the same coded size.
    const std::string single = noise(joined.size(), 5);
    const std::string packedSingle = packOne(single, c.flags);
    ASSERT_LT(packedSingle.size(), 2 * joined.size());
    ASSERT_GT(2 * packedSingle.size(), joined.size());

    for (Call call : {Call::OneShot, Call::Reader, Call::AtOffsets, Call::Pushed}) {
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(nameOf(call)) + " on " + std::to_string(threads) + " threads");
            const Decoded one = decompress(call, packedSingle, single.size(), threads);
            ASSERT_EQ(one.status, VESK_OK);
            ASSERT_TRUE(one.data == single);
            const Decoded many = decompress(call, joined, restored.size(), threads);
            ASSERT_EQ(many.status, VESK_OK);
            ASSERT_TRUE(many.data == restored);
            // Per coded byte, the many streams take at most a small multiple
            // of the work of the one.
            const double perByteOne = static_cast<double>(one.work) / packedSingle.size();
            const double perByteMany = static_cast<double>(many.work) / joined.size();
            EXPECT_LE(perByteMany, 4 * perByteOne)
                << "one stream: " << one.work << " bytes of work for " << packedSingle.size()
                << "; joined: " << many.work << " for " << joined.size();
        }
    }
}

const JoinedCase JOINED_CASES[] = {
    {"raw_streams", VESK_CHECKSUM, false},
    {"range_streams_without_trailers", VESK_FLAGS_MAX_COMPRESSION, false},
    {"segments", VESK_CHECKSUM | VESK_FLAG_RLE, true},
};

INSTANTIATE_TEST_SUITE_P(Calls, JoinedStreamsWork, ::testing::ValuesIn(JOINED_CASES),
                         [](const ::testing::TestParamInfo<JoinedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vesk
