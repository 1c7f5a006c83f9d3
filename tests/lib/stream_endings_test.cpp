// What may follow a stream, as every way of decoding sees it: one table of
// endings (checksum trailers right and wrong, indexes sound, damaged and
// contradicting the streams before them, joined streams, zero padding,
// garbage, and the file cut at every byte of what lies between the streams),
// each run through the one-shot call, a reader call-back, reads at offsets
// and pushed pieces of several sizes, on one thread and on three. All must
// give the same verdict, and the same bytes when the file is sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "format/segment_index.h"
#include "vesk.h"
#include "string_callbacks.h"

namespace vesk {
namespace {

using test::appendToString;
using test::readStringAt;
using test::readStringPiece;
using test::StringReader;

std::string sample(size_t n, uint32_t seed) {
    static const char* words[] = {"stream ", "end ", "the ", "index ", "trailer\n", "of ", "pad ", "join "};
    std::string out;
    uint32_t x = seed * 2654435761u + 7;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        out += words[(x >> 16) % 8];
    }
    out.resize(n);
    return out;
}

std::string compressed(const std::string& data, unsigned flags, uint32_t blockSize) {
    std::string out(vesk_compress_bound(data.size(), flags, blockSize), '\0');
    size_t size = 0;
    EXPECT_EQ(vesk_compress(&out[0], out.size(), &size, data.data(), data.size(), flags, blockSize), VESK_OK);
    out.resize(size);
    return out;
}

std::string indexOf(const std::vector<SegmentEntry>& entries) {
    const std::vector<uint8_t> bytes = encodeSegmentIndex(entries);
    return std::string(bytes.begin(), bytes.end());
}

SegmentEntry entryOf(const std::string& stream, const std::string& data) {
    return SegmentEntry{static_cast<uint32_t>(stream.size()), static_cast<uint32_t>(data.size())};
}

struct Restored {
    int status = VESK_OK;
    std::string data;
};

Restored oneShot(const std::string& file) {
    Restored r;
    std::vector<char> room(64u << 10);
    size_t size = 0;
    r.status = vesk_decompress(room.data(), room.size(), &size, file.data(), file.size());
    if (r.status == VESK_OK) r.data.assign(room.data(), size);
    return r;
}

vesk_dctx* contextWriting(std::string* into, unsigned threads) {
    vesk_dctx* ctx = vesk_dctx_create();
    vesk_dctx_set_threads(ctx, threads);
    if (into != nullptr) vesk_dctx_set_writer(ctx, appendToString, into);
    return ctx;
}

Restored fromReader(const std::string& file, unsigned threads) {
    Restored r;
    vesk_dctx* ctx = contextWriting(&r.data, threads);
    StringReader reader{&file, 1000};
    r.status = vesk_decompress_from(ctx, readStringPiece, &reader);
    vesk_dctx_free(ctx);
    return r;
}

Restored atOffsets(const std::string& file, unsigned threads) {
    Restored r;
    vesk_dctx* ctx = contextWriting(&r.data, threads);
    r.status = vesk_decompress_at(ctx, readStringAt, const_cast<std::string*>(&file), file.size());
    vesk_dctx_free(ctx);
    return r;
}

Restored pushed(const std::string& file, unsigned threads, size_t piece) {
    Restored r;
    vesk_dctx* ctx = contextWriting(nullptr, threads);
    std::vector<char> out(5000);
    size_t at = 0;
    for (;;) {
        const size_t give = std::min(piece, file.size() - at);
        size_t used = 0, written = 0;
        const int status = vesk_decompress_stream(ctx, file.data() + at, give, &used, out.data(), out.size(),
                                                  &written, at + give == file.size());
        at += used;
        r.data.append(out.data(), written);
        if (status != VESK_OK) {
            r.status = status == VESK_STREAM_END ? VESK_OK : status;
            break;
        }
    }
    vesk_dctx_free(ctx);
    return r;
}

struct Ending {
    std::string name;
    std::string file;
    int status;        // what every call must return
    std::string data;  // and restore, when it succeeds
};

void expectOneVerdict(const Ending& ending) {
    SCOPED_TRACE(ending.name);
    struct Way {
        std::string name;
        Restored restored;
    };
    std::vector<Way> ways;
    ways.push_back({"one-shot", oneShot(ending.file)});
    for (unsigned threads : {1u, 3u}) {
        const std::string on = " on " + std::to_string(threads);
        ways.push_back({"reader" + on, fromReader(ending.file, threads)});
        ways.push_back({"at offsets" + on, atOffsets(ending.file, threads)});
        for (size_t piece : {size_t(1), size_t(7), size_t(1) << 20})
            ways.push_back({"pushed by " + std::to_string(piece) + on, pushed(ending.file, threads, piece)});
    }
    for (const Way& way : ways) {
        EXPECT_EQ(way.restored.status, ending.status) << way.name;
        if (ending.status == VESK_OK) {
            EXPECT_TRUE(way.restored.data == ending.data) << way.name;
        }
    }
}

class StreamEndings : public ::testing::TestWithParam<unsigned> {};

TEST_P(StreamEndings, EveryWayOfDecodingGivesTheSameVerdict) {
    const unsigned flags = GetParam();
    const std::string a = sample(3000, 1), b = sample(1200, 2), c = sample(700, 3);
    // a and c carry a checksum trailer, b does not.
    const std::string pa = compressed(a, flags | VESK_CHECKSUM, 1024);
    const std::string pb = compressed(b, flags, 1024);
    const std::string pc = compressed(c, flags | VESK_CHECKSUM, 1024);
    const std::string empty = compressed("", flags, 1024);
    const size_t trailer = 8;
    const std::string index2 = indexOf({entryOf(pa, a), entryOf(pb, b)});
    const std::string segmented = pa + pb + index2;

    auto flipped = [](std::string s, size_t at, uint8_t bits) {
        s[at] = static_cast<char>(s[at] ^ bits);
        return s;
    };
    SegmentEntry longer = entryOf(pb, b), fuller = entryOf(pb, b);
    longer.codedLength += 1;
    fuller.restoredLength += 1;

    const int OK = VESK_OK, DAMAGED = VESK_ERROR_DAMAGED, CHECKSUM = VESK_ERROR_CHECKSUM;
    std::vector<Ending> endings = {
        {"trailer", pa, OK, a},
        {"no trailer", pb, OK, b},
        {"trailer's CRC wrong", flipped(pa, pa.size() - 1, 0x40), CHECKSUM, ""},
        {"trailer's magic wrong", flipped(pa, pa.size() - trailer + 2, 0x01), DAMAGED, ""},
        {"trailer's CRC wrong, a stream after", flipped(pa, pa.size() - 4, 0x01) + pb, CHECKSUM, ""},
        {"a trailer after a stream without one", pb + pa.substr(pa.size() - trailer), CHECKSUM, ""},
        {"two trailers", pa + pa.substr(pa.size() - trailer), DAMAGED, ""},
        {"joined", pa + pb, OK, a + b},
        {"joined, three", pb + pa + pc, OK, b + a + c},
        {"an empty stream first", empty + pa, OK, a},
        {"an empty stream after", pa + empty, DAMAGED, ""},
        {"index", segmented, OK, a + b},
        {"index, then a stream", segmented + pc, OK, a + b + c},
        {"index of the last stream only", pc + pa + indexOf({entryOf(pa, a)}), OK, c + a},
        {"index, then another index", segmented + pc + pa + indexOf({entryOf(pc, c), entryOf(pa, a)}), OK,
         a + b + c + a},
        {"index's CRC wrong", flipped(segmented, segmented.size() - 6, 0x08), DAMAGED, ""},
        {"index's count wrong", flipped(segmented, pa.size() + pb.size() + 4, 0x01), DAMAGED, ""},
        {"index of more streams than came", pa + indexOf({entryOf(pb, b), entryOf(pa, a)}), DAMAGED, ""},
        {"index with a coded length not the stream's", pa + pb + indexOf({entryOf(pa, a), longer}), DAMAGED,
         ""},
        {"index with a restored length not the stream's", pa + pb + indexOf({entryOf(pa, a), fuller}),
         DAMAGED, ""},
        {"index of streams in the wrong order", pa + pb + indexOf({entryOf(pb, b), entryOf(pa, a)}), DAMAGED,
         ""},
        {"index twice", segmented + index2, DAMAGED, ""},
        {"index magic alone", pa + "VKSX", DAMAGED, ""},
        {"trailer magic alone", pb + "VKCS", DAMAGED, ""},
        {"garbage", pa + "garbage", DAMAGED, ""},
        {"garbage after an index", segmented + "x", DAMAGED, ""},
        {"a cut stream after", pa + pb.substr(0, pb.size() / 2), DAMAGED, ""},
    };
    for (size_t zeros : {1, 4, 8, 12, 13, 14, 512}) {
        endings.push_back(
            {std::to_string(zeros) + " zero bytes", pa + std::string(zeros, '\0'), DAMAGED, ""});
        endings.push_back({std::to_string(zeros) + " zero bytes after an index",
                           segmented + std::string(zeros, '\0'), DAMAGED, ""});
    }
    // The segmented file cut at every byte from the end of a's coded stream
    // on (b's coded bytes only at a few): sound only where a stream, a
    // trailer or the index ends.
    const size_t aCoded = pa.size() - trailer, bStart = pa.size(), indexStart = pa.size() + pb.size();
    for (size_t cut = aCoded; cut < segmented.size(); ++cut) {
        const bool inB = cut > bStart + VESK_HEADER_SIZE + 2 && cut < indexStart - 2;
        if (inB && cut != (bStart + indexStart) / 2) continue;
        const bool soundA = cut == aCoded || cut == bStart, soundB = cut == indexStart;
        endings.push_back({"cut to " + std::to_string(cut) + " of " + std::to_string(segmented.size()),
                           segmented.substr(0, cut), soundA || soundB ? OK : DAMAGED,
                           soundA   ? a
                           : soundB ? a + b
                                    : ""});
    }
    for (const Ending& ending : endings) expectOneVerdict(ending);
}

// What a listing is told of the last stream's trailer without decoding: by
// its tag, before the index that ends the file when one holds there.
TEST(StreamEndings, TheLastStreamsTrailerIsToldByItsTag) {
    const std::string a = sample(3000, 4), b = sample(1000, 5);
    const std::string pa = compressed(a, VESK_CHECKSUM, 1024),
                      pb = compressed(b, VESK_FLAG_RANGE_CODER, 1024);
    const std::string pc = compressed(b, VESK_FLAG_RANGE_CODER | VESK_CHECKSUM, 1024);
    const std::string checked = pa + pc + indexOf({entryOf(pa, a), entryOf(pc, b)});
    const std::string unchecked = pa + pb + indexOf({entryOf(pa, a), entryOf(pb, b)});
    std::string damagedIndex = checked;
    damagedIndex[damagedIndex.size() - 6] ^= 1;  // its CRC: the index does not hold
    const struct {
        const char* name;
        std::string file;
        int has;
    } cases[] = {
        {"a stream with a trailer", pa, 1},
        {"a stream without", pb, 0},
        {"joined, the last without", pa + pb, 0},
        {"joined, the last with", pb + pa, 1},
        {"segments with trailers", checked, 1},
        {"the last segment without", unchecked, 0},
        {"a stream, then segments with trailers", pb + checked, 1},
        {"segments, then a stream without", checked + pb, 0},
        {"an index that does not hold: the file's end", damagedIndex, 0},
        {"a trailer's tag alone", "VKCS", 0},
        {"nothing", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vesk_has_checksum(c.file.data(), c.file.size()), c.has) << c.name;
    }
    EXPECT_EQ(vesk_has_checksum(nullptr, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(SwitchSets, StreamEndings,
                         ::testing::Values(0u, unsigned(VESK_FLAG_RANGE_CODER),
                                           unsigned(VESK_FLAGS_MAX_COMPRESSION)),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return info.param == 0                       ? std::string("raw")
                                    : info.param == VESK_FLAG_RANGE_CODER ? std::string("range")
                                                                          : std::string("max");
                         });

}  // namespace
}  // namespace vesk
