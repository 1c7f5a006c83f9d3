// segments_check.h - the check of the segments fuzz target and of its
// regression replay: arbitrary bytes, read as joined streams and segmented
// files, decompressed by every call of the C interface.
//
// Whatever the bytes, every way of decompressing them must agree: one-shot
// into a buffer, pulled front to back (one thread and three), read at
// offsets so that an index is used (one thread and three), and pushed in
// pieces. Either all restore the same bytes, or all refuse with the same
// error code, one that blames the data. When the file ends with an index
// that covers it all, vesk_read_info's restored length is what they restore,
// and the segments vesk_list_segments lists restore it piece by piece.
// Output beyond OUTPUT_LIMIT stops the check (a write failure), so that no
// input costs more than a few files' work. The contexts allocate through an
// allocator that reuses large blocks (reusing_allocator.h); the one-shot call
// through malloc.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decompress_check.h"
#include "fuzz_support.h"
#include "io/crc32c.h"
#include "reusing_allocator.h"
#include "vesk.h"

namespace vesk {
namespace fuzz {

namespace segments {

constexpr uint64_t OUTPUT_LIMIT = 8u << 20;

struct Digest {
    int status = VESK_OK;
    uint64_t length = 0;
    uint32_t crc = 0;
    bool over = false;  // hit OUTPUT_LIMIT
};

inline int digestOutput(void* opaque, const void* data, size_t size) {
    Digest* digest = static_cast<Digest*>(opaque);
    if (digest->length + size > OUTPUT_LIMIT) {
        digest->over = true;
        return 1;
    }
    digest->length += size;
    digest->crc = crc32cUpdate(digest->crc, data, size);
    return 0;
}

struct Bytes {
    const uint8_t* data;
    size_t size;
};

inline int readBytesAt(void* opaque, void* into, size_t size, uint64_t offset) {
    const Bytes* bytes = static_cast<const Bytes*>(opaque);
    if (offset > bytes->size || size > bytes->size - offset) return -1;
    std::memcpy(into, bytes->data + offset, size);
    return 0;
}

// A decompression context whose large buffers are kept from one stream
// and input to the next (reusing_allocator.h).
inline vesk_dctx* reusingContext() {
    vesk_dctx* ctx = vesk_dctx_create();
    if (ctx == nullptr) fail("cannot make a decompression context");
    vesk_dctx_set_allocator(ctx, ReusingAllocator::get());
    return ctx;
}

// A decompression context on `threads` threads whose writer digests into
// `digest`.
inline vesk_dctx* digestingContext(unsigned threads, Digest* digest) {
    vesk_dctx* ctx = reusingContext();
    vesk_dctx_set_threads(ctx, threads);
    vesk_dctx_set_writer(ctx, digestOutput, digest);
    return ctx;
}

inline Digest atOffsets(const uint8_t* data, size_t size, unsigned threads) {
    Digest digest;
    vesk_dctx* ctx = digestingContext(threads, &digest);
    Bytes bytes{data, size};
    digest.status = vesk_decompress_at(ctx, readBytesAt, &bytes, size);
    vesk_dctx_free(ctx);
    return digest;
}

inline Digest pulled(const uint8_t* data, size_t size, unsigned threads) {
    Digest digest;
    vesk_dctx* ctx = digestingContext(threads, &digest);
    MemoryInput input{data, size};
    digest.status = vesk_decompress_from(ctx, readMemoryInput, &input);
    vesk_dctx_free(ctx);
    return digest;
}

inline Digest pushed(const uint8_t* data, size_t size) {
    Digest digest;
    vesk_dctx* ctx = reusingContext();
    std::vector<uint8_t> out(1u << 16);
    size_t at = 0;
    for (;;) {
        const size_t give = size - at < 977 ? size - at : 977;
        size_t used = 0, written = 0;
        int status = vesk_decompress_stream(ctx, data + at, give, &used, out.data(), out.size(), &written,
                                            at + give == size);
        at += used;
        if (written != 0 && digestOutput(&digest, out.data(), written) != 0) status = VESK_ERROR_WRITE;
        if (status != VESK_OK) {
            digest.status = status == VESK_STREAM_END ? VESK_OK : status;
            break;
        }
    }
    vesk_dctx_free(ctx);
    return digest;
}

inline Digest oneShot(const uint8_t* data, size_t size, uint64_t capacity) {
    Digest digest;
    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    size_t restored = 0;
    digest.status = vesk_decompress(out.data(), out.size(), &restored, data, size);
    if (digest.status == VESK_OK) {
        digest.length = restored;
        digest.crc = crc32c(out.data(), restored);
    }
    return digest;
}

// When the index lists the file's segments, from the buffer and through a
// reader alike, they lie back to back up to the index, and on a file that
// decodes each restores alone its part of what the whole file restores.
inline void checkListing(const uint8_t* data, size_t size, const Digest& reference) {
    size_t count = 0;
    const int status = vesk_list_segments(data, size, nullptr, 0, &count);
    std::vector<vesk_segment> listed(count), read(count);
    size_t again = 0, readCount = 0;
    Bytes bytes{data, size};
    if (status == VESK_OK && vesk_list_segments(data, size, listed.data(), count, &again) != VESK_OK)
        fail("listing the segments again fails");
    if (vesk_list_segments_at(readBytesAt, &bytes, size, read.data(), count, &readCount) != status ||
        readCount != count ||
        (count != 0 && std::memcmp(listed.data(), read.data(), count * sizeof read[0]) != 0))
        fail("the segments listed through a reader differ");
    if (status != VESK_OK) return;
    uint64_t coded = 0, restored = 0;
    uint32_t crc = 0;
    for (const vesk_segment& segment : listed) {
        if (segment.compressed_offset != coded || segment.restored_offset != restored)
            fail("the segments listed do not lie back to back");
        coded += segment.compressed_size;
        restored += segment.restored_size;
        if (reference.status != VESK_OK) continue;
        if (restored > reference.length) fail("the segments listed restore more than the file");
        std::vector<uint8_t> out(static_cast<size_t>(segment.restored_size));
        size_t length = 0;
        const int alone = vesk_decompress(out.data(), out.size(), &length, data + segment.compressed_offset,
                                          static_cast<size_t>(segment.compressed_size));
        if (alone != VESK_OK || length != segment.restored_size)
            fail("a listed segment does not decode alone", statusText(alone));
        crc = crc32cUpdate(crc, out.data(), length);
    }
    if (coded + 20 + 8 * count != size) fail("the segments listed and the index do not fill the file");
    if (reference.status == VESK_OK && (restored != reference.length || crc != reference.crc))
        fail("the segments listed restore other bytes than the file");
}

}  // namespace segments

// Returns true when the bytes decoded.
inline bool checkSegments(const uint8_t* data, size_t size) {
    using namespace segments;
    const Digest reference = atOffsets(data, size, 1);
    if (reference.over) return false;  // too much output to compare cheaply
    const Digest others[] = {atOffsets(data, size, 3), pulled(data, size, 1), pulled(data, size, 3),
                             pushed(data, size)};
    const char* names[] = {"read at offsets on three threads", "pulled on one thread",
                           "pulled on three threads", "pushed in pieces"};
    for (size_t i = 0; i < sizeof others / sizeof others[0]; ++i) {
        if (others[i].over) continue;
        if (others[i].status != reference.status)
            fail("the calls disagree", std::string(names[i]) + ": " + statusText(others[i].status) +
                                           ", read at offsets: " + statusText(reference.status));
        if (reference.status == VESK_OK &&
            (others[i].length != reference.length || others[i].crc != reference.crc))
            fail("the calls restore different bytes", names[i]);
    }
    checkListing(data, size, reference);
    if (reference.status == VESK_OK) {
        const Digest shot = oneShot(data, size, reference.length);
        if (shot.status != VESK_OK || shot.length != reference.length || shot.crc != reference.crc)
            fail("one-shot decompression differs", statusText(shot.status));
        vesk_info info;
        if (vesk_read_info(data, size, &info) == VESK_OK && info.complete &&
            info.restored_length != reference.length)
            fail("vesk_read_info's length is not what the file restores");
        return true;
    }
    if (!isRefusalOfData(reference.status))
        fail("a refusal with a code that does not blame the data", statusText(reference.status));
    return false;
}

}  // namespace fuzz
}  // namespace vesk
