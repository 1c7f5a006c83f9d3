// fuzz_decompress.cpp - libFuzzer entry of the decoder target (the check is
// in decompress_check.h).
//
// Built three times: with VESK_FUZZ_BLOCK_LIMIT the target skips headers
// whose effective block size is larger, so that the fuzzer stays fast and the
// memory limits can be tight; with VESK_FUZZ_LENGTH_LIMIT as well it also
// skips headers announcing more data, so that no input costs more than a
// small file's work (the fastest of the three, for long campaigns); without
// either every header is tried, which is what exercises the refusal of
// blocks beyond the supported maximum and the allocations of big blocks.
#include "decompress_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef VESK_FUZZ_BLOCK_LIMIT
    if (size >= VESK_HEADER_SIZE) {
        vesk_header header;
        vesk_read_header(data, size, &header);                     // filled in whatever it says
        if (header.block_size > VESK_FUZZ_BLOCK_LIMIT) return -1;  // not added to the corpus
#ifdef VESK_FUZZ_LENGTH_LIMIT
        if (header.uncompressed_length > VESK_FUZZ_LENGTH_LIMIT) return -1;
#endif
    }
#endif
    vesk::fuzz::checkDecompression(data, size);
    return 0;
}
