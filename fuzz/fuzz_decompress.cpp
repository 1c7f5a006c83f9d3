// fuzz_decompress.cpp - libFuzzer entry of the decoder target (the check is
// in decompress_check.h).
//
// Built three times: with VESK_FUZZ_BLOCK_LIMIT the target skips headers
// whose effective block size is larger, so that the fuzzer stays fast and the
// memory limits can be tight; with VESK_FUZZ_LENGTH_LIMIT as well it also
// skips headers announcing more data, so that no input costs more than a
// small file's work (the fastest of the three, for long campaigns); both hold
// every stream of an input, the joined ones too, to the memory a stream of
// their largest block needs (vesk_dctx_set_memory_limit); without
// either every header is tried, which is what exercises the refusal of
// blocks beyond the supported maximum and the allocations of big blocks.
#include "decompress_check.h"
#include "lib/decompressor.h"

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
#ifdef VESK_FUZZ_BLOCK_LIMIT
    // Streams joined after the first may announce any block size: each is
    // held to what a stream of the largest block taken here needs on one
    // thread, so that none makes the decoder reserve beyond the target's
    // allocation limit (refused as over the memory limit instead).
    static const uint64_t cap = vesk::Decompressor::memoryNeeded(VESK_FUZZ_BLOCK_LIMIT, 1);
    vesk::fuzz::checkDecompression(data, size, cap);
#else
    vesk::fuzz::checkDecompression(data, size);
#endif
    return 0;
}
