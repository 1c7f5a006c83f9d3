// decompress_check.h - the check of the decoder fuzz target and of its
// regression replay: arbitrary bytes decompressed in memory through the
// library's C interface, as a caller holding a whole compressed stream does.
//
// Whatever the bytes, decompression must either succeed with exactly the
// header's length of data (or more, from streams joined after the first,
// which fuzz_segments checks), or refuse with an error code that blames the data
// (never a success code, and never "output buffer too small" for a buffer of
// the header's length). A header announcing at most ONE_SHOT_LIMIT bytes is
// decoded by vesk_decompress into a buffer of exactly that length, so that
// the sanitizers see any write beyond it; a longer one by a decompression
// context pulling the bytes, whose writer only counts what it is given.
// Crashes, hangs and oversized allocations are left to the sanitizers and
// libFuzzer's limits. With a memory limit (the capped targets), every stream
// of the input is held to it, those joined after the first too: no single
// allocation may exceed it (the calls allocate through an allocator that
// checks), and a refusal for the limit is one that blames the data.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sanitizer/asan_interface.h>

#include "fuzz_support.h"
#include "vesk.h"

namespace vesk {
namespace fuzz {

constexpr uint32_t ONE_SHOT_LIMIT = 16u << 20;

// The codes decompression may refuse a stream with.
inline bool isRefusalOfData(int status) {
    return status == VESK_ERROR_DAMAGED || status == VESK_ERROR_CHECKSUM ||
           status == VESK_ERROR_BLOCK_SIZE_TOO_LARGE || status == VESK_ERROR_MEMORY;
}

inline std::string statusText(int status) {
    return std::to_string(status) + " (" + vesk_status_name(status) + ")";
}

namespace decompression {

struct Count {
    uint64_t bytes = 0;
    uint64_t limit = 0;
    bool over = false;
};

// Output beyond the header's length comes from streams joined after the
// first (segment_index.h): the writer then stops the decoder, which that
// target (fuzz_segments) checks instead.
inline int countOutput(void* opaque, const void*, size_t size) {
    Count* count = static_cast<Count*>(opaque);
    if (count->bytes + size > count->limit) {
        count->over = true;
        return 1;
    }
    count->bytes += size;
    return 0;
}

// With a memory limit, the calls allocate through this allocator, which
// refuses (and records) any one request beyond the limit: a decoder that
// honours the limit never makes one, whatever the streams joined after the
// first announce.
struct Cap {
    uint64_t limit = 0;
    std::atomic<uint64_t> beyond{0};  // the largest request refused, 0 if none
};

inline Cap& cap() {
    static Cap* held = new Cap();
    return *held;
}

inline void* cappedAllocate(void*, size_t size) {
    Cap& c = cap();
    if (size > c.limit) {
        uint64_t seen = c.beyond.load();
        while (size > seen && !c.beyond.compare_exchange_weak(seen, size)) {
        }
        return nullptr;
    }
    return std::malloc(size);
}

inline void cappedFree(void*, void* block) { std::free(block); }

inline const vesk_allocator* cappedAllocator(uint64_t limit) {
    static const vesk_allocator hook{cappedAllocate, cappedFree, nullptr};
    cap().limit = limit;
    cap().beyond = 0;
    return &hook;
}

// A buffer of exactly `length` bytes (at most ONE_SHOT_LIMIT), valid until
// the next call: the last bytes of a pool kept for the process, the pool
// before them poisoned for AddressSanitizer. A write beyond the buffer meets
// the end of the pool's allocation, one before it the poisoned bytes, as
// with a buffer of its own, but without mapping and faulting in fresh pages
// for every input (freed blocks of many MiB wait in the sanitizer's
// quarantine). Left uninitialised, as a caller's buffer may be.
inline uint8_t* exactBuffer(uint32_t length) {
    static std::unique_ptr<uint8_t[]> pool(new uint8_t[ONE_SHOT_LIMIT]);
    static uint32_t open = ONE_SHOT_LIMIT;  // bytes at the pool's end not poisoned
    uint8_t* const end = pool.get() + ONE_SHOT_LIMIT;
    if (length > open) {
        ASAN_UNPOISON_MEMORY_REGION(end - length, length - open);
    } else if (length < open) {
        ASAN_POISON_MEMORY_REGION(end - open, open - length);
    }
    open = length;
    return end - length;
}

}  // namespace decompression

// Returns true when the stream decoded, false when it was refused.
// memoryLimit: as vesk_dctx_set_memory_limit (0: none).
inline bool checkDecompression(const uint8_t* data, size_t size, uint64_t memoryLimit = 0) {
    vesk_header header;
    const int headerStatus = vesk_read_header(data, size, &header);
    if (size < VESK_HEADER_SIZE) {
        size_t restored = 1;
        const int status = vesk_decompress(nullptr, 0, &restored, data, size);
        if (status != VESK_ERROR_DAMAGED || headerStatus != VESK_ERROR_DAMAGED)
            fail("a stream without a whole header was not refused as damaged", statusText(status));
        if (restored != 0) fail("a refusal reported restored bytes");
        return false;
    }

    int status;
    uint64_t restored;
    if (header.uncompressed_length <= ONE_SHOT_LIMIT) {
        // Exactly the header's length: one byte more would be a write beyond
        // the buffer, which AddressSanitizer reports.
        uint8_t* out = decompression::exactBuffer(header.uncompressed_length);
        size_t written = 0;
        vesk_params params;
        vesk_params_init(&params);
        params.memory_limit = memoryLimit;
        if (memoryLimit != 0) params.allocator = decompression::cappedAllocator(memoryLimit);
        status = vesk_decompress_ex(out, header.uncompressed_length, &written, data, size, &params);
        restored = written;
        // Too small only for sound streams joined after the first.
        if (status == VESK_ERROR_DST_TOO_SMALL) {
            if (headerStatus != VESK_OK) fail("a buffer of the header's length was too small");
            return false;
        }
    } else {
        vesk_dctx* context = vesk_dctx_create();
        if (context == nullptr) fail("cannot make a decompression context");
        decompression::Count count;
        count.limit = header.uncompressed_length;
        MemoryInput input{data, size};
        vesk_dctx_set_writer(context, decompression::countOutput, &count);
        vesk_dctx_set_memory_limit(context, memoryLimit);
        if (memoryLimit != 0) vesk_dctx_set_allocator(context, decompression::cappedAllocator(memoryLimit));
        status = vesk_decompress_from(context, readMemoryInput, &input);
        vesk_dctx_free(context);
        restored = count.bytes;
        if (count.over && status == VESK_ERROR_WRITE) return false;
    }

    if (memoryLimit != 0 && decompression::cap().beyond != 0)
        fail("an allocation beyond the memory limit",
             std::to_string(decompression::cap().beyond) + " bytes, limit " + std::to_string(memoryLimit));
    if (status == VESK_OK) {
        if (headerStatus != VESK_OK) fail("a stream decoded although its header is refused");
        if (restored != header.uncompressed_length) fail("the restored length is not the header's");
        return true;
    }
    if (!isRefusalOfData(status) && !(memoryLimit != 0 && status == VESK_ERROR_MEMORY_LIMIT))
        fail("a refusal with a code that does not blame the data", statusText(status));
    if (headerStatus != VESK_OK && status != headerStatus)
        fail("the refusal of a bad header differs from vesk_read_header's", statusText(status));
    return false;
}

}  // namespace fuzz
}  // namespace vesk
