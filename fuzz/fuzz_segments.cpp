// fuzz_segments.cpp - libFuzzer entry of the joined-streams and segment-index
// target (the check is in segments_check.h). Headers asking for blocks above
// 1 MiB are skipped wherever they stand at the start, so that every input is
// cheap; the seeds are small segmented and joined files (make_segment_seeds).
#include "segments_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= VESK_HEADER_SIZE) {
        vesk_header header;
        vesk_read_header(data, size, &header);
        if (header.block_size > (1u << 20)) return -1;
    }
    vesk::fuzz::checkSegments(data, size);
    return 0;
}
