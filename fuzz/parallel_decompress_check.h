// parallel_decompress_check.h - the check of the parallel decoder fuzz target:
// a compressed stream decoded by a decompression context on one thread and on
// four must end the same way, with the same status and the same bytes handed
// to the writer (a failed stream included: what it wrote before failing).
//
// The library spreads decompression over threads only for streams whose
// header announces at least a quarter MiB per thread, and looks for block
// starts ahead of the serial decoder only in raw modes of the plain kind with
// more than two blocks; the seeds (make_parallel_seeds.sh) are such streams,
// small highly repetitive inputs of 1 to 4 MiB in blocks of 4 to 64 KiB.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "vesk.h"

namespace vesk {
namespace fuzz {

namespace parallel {

// What the writer was given: how many bytes and a 64-bit FNV-1a hash of them
// (holding up to 4 GiB of output to compare is not an option).
struct Written {
    uint64_t bytes = 0;
    uint64_t hash = 14695981039346656037ull;
};

inline int collect(void* opaque, const void* data, size_t size) {
    Written* written = static_cast<Written*>(opaque);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t h = written->hash;
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    written->hash = h;
    written->bytes += size;
    return 0;
}

inline int decode(const uint8_t* data, size_t size, unsigned threads, Written* written) {
    vesk_dctx* context = vesk_dctx_create();
    if (context == nullptr) fail("cannot make a decompression context");
    if (vesk_dctx_set_threads(context, threads) != VESK_OK) fail("vesk_dctx_set_threads refused");
    vesk_dctx_set_writer(context, collect, written);
    MemoryInput input{data, size};
    const int status = vesk_decompress_from(context, readMemoryInput, &input);
    vesk_dctx_free(context);
    return status;
}

}  // namespace parallel

inline void checkParallelDecompression(const uint8_t* data, size_t size) {
    parallel::Written one, four;
    const int serial = parallel::decode(data, size, 1, &one);
    const int spread = parallel::decode(data, size, 4, &four);
    if (serial != spread)
        fail("one thread and four end differently",
             "1 thread: " + std::to_string(serial) + " (" + vesk_status_name(serial) +
                 "), 4 threads: " + std::to_string(spread) + " (" + vesk_status_name(spread) + ")");
    if (one.bytes != four.bytes)
        fail("one thread and four write different lengths",
             std::to_string(one.bytes) + " against " + std::to_string(four.bytes));
    if (one.hash != four.hash) fail("one thread and four write different bytes");
}

}  // namespace fuzz
}  // namespace vesk
