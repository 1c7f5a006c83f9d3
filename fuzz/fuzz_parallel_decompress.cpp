// fuzz_parallel_decompress.cpp - libFuzzer entry of the parallel decoder
// target (the check is in parallel_decompress_check.h): one thread against
// four on the same stream.
//
// Headers whose effective block size is above 1 MiB, or whose length is above
// 8 MiB, are skipped: decoding everything twice, they would make the target
// slow without reaching anything the smaller ones do not (four threads need
// only 1 MiB of data).
#include "parallel_decompress_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= VESK_HEADER_SIZE) {
        vesk_header header;
        vesk_read_header(data, size, &header);  // filled in whatever it says
        if (header.block_size > (1u << 20) || header.uncompressed_length > (8u << 20))
            return -1;  // not added to the corpus
    }
    vesk::fuzz::checkParallelDecompression(data, size);
    return 0;
}
