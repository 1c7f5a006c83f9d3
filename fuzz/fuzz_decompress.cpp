// fuzz_decompress.cpp - libFuzzer entry of the decoder target (the check is
// in decompress_check.h).
//
// Built twice: with VESK_FUZZ_BLOCK_LIMIT the target skips headers whose
// effective block size is larger, so that the fuzzer stays fast and the
// memory limits can be tight; without it every header is tried, which is what
// exercises the refusal of blocks beyond the supported maximum and the
// allocations of big blocks.
#include "decompress_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef VESK_FUZZ_BLOCK_LIMIT
    if (size >= VESK_HEADER_SIZE) {
        vesk_header header;
        vesk_read_header(data, size, &header);  // filled in whatever it says
        if (header.block_size > VESK_FUZZ_BLOCK_LIMIT) return -1;  // not added to the corpus
    }
#endif
    vesk::fuzz::checkDecompression(data, size);
    return 0;
}
