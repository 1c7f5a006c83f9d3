// Small segments decoded in runs (a worker takes consecutive segments up to
// 256 KiB at a time): a file read at offsets restores the same bytes at
// every thread count, and a damaged segment inside a run is refused with
// exactly the segments before it written, as one segment a job would write
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "format/segment_index.h"
#include "vesk.h"
#include "string_callbacks.h"

namespace vesk {
namespace {

using test::appendToString;
using test::noise;
using test::packSegmented;
using test::readStringAt;

struct Restored {
    int status = VESK_OK;
    std::string data;
    uint64_t segmentsReported = 0;
};

void countDecoded(void* opaque, const vesk_progress* progress) {
    if (progress->stage == VESK_STAGE_DECODE) ++static_cast<Restored*>(opaque)->segmentsReported;
}

Restored atOffsets(const std::string& packed, unsigned threads) {
    Restored r;
    vesk_dctx* ctx = vesk_dctx_create();
    vesk_dctx_set_threads(ctx, threads);
    vesk_dctx_set_writer(ctx, appendToString, &r.data);
    vesk_dctx_set_progress(ctx, countDecoded, &r);
    r.status = vesk_decompress_at(ctx, readStringAt, const_cast<std::string*>(&packed), packed.size());
    vesk_dctx_free(ctx);
    return r;
}

TEST(SegmentRuns, DamageInsideARunWritesTheSegmentsBeforeIt) {
    // 150 segments of 4 KiB of random bytes (a little more coded): runs of
    // some 60 segments, so segment 100 lies inside the second run.
    const uint32_t segmentSize = 4096;
    const size_t count = 150, damaged = 100;
    const std::string data = noise(segmentSize * count, 9);
    const std::string packed = packSegmented(data, VESK_CHECKSUM, segmentSize);
    const size_t indexSize = segmentIndexSize(count);
    std::vector<SegmentEntry> entries;
    ASSERT_TRUE(decodeSegmentIndex(
        reinterpret_cast<const uint8_t*>(packed.data()) + packed.size() - indexSize, count, &entries));
    uint64_t at = 0;
    for (size_t i = 0; i < damaged; ++i) at += entries[i].codedLength;
    std::string broken = packed;
    broken[at + entries[damaged].codedLength - 3] ^= 0x10;  // in its checksum trailer

    for (unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Restored whole = atOffsets(packed, threads);
        EXPECT_EQ(whole.status, VESK_OK);
        EXPECT_TRUE(whole.data == data);
        EXPECT_EQ(whole.segmentsReported, count);
        const Restored refused = atOffsets(broken, threads);
        EXPECT_EQ(refused.status, VESK_ERROR_CHECKSUM);
        EXPECT_EQ(refused.data.size(), damaged * segmentSize);
        EXPECT_TRUE(refused.data == data.substr(0, damaged * segmentSize));
        EXPECT_EQ(refused.segmentsReported, damaged);
    }
}

}  // namespace
}  // namespace vesk
