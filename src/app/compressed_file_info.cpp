// compressed_file_info.cpp - mapping a compressed file, or reading it whole,
// for what the library tells of its header, index and trailer; decoding it
// with a counting writer when no index covers it.
#include "compressed_file_info.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "input_file.h"

namespace vesk {

namespace {

// Fills a CompressedFileInfo from a file's bytes, mapped when the file is regular and not empty
// and otherwise gathered in a vector. Both routes end in describe, which takes its figures from
// vesk_read_info and turns to decodedLength when no index covers the file and the caller gave
// decode settings. That decode runs over the same bytes through readAt, while countRestored adds
// up the output. readIndexedLength is a separate route that goes through a descriptor and adds up
// the index's segments.
struct MemoryFile {
    const uint8_t* bytes;
    size_t size;
};

int readAt(void* opaque, void* into, size_t size, uint64_t offset) {
    const MemoryFile* file = static_cast<const MemoryFile*>(opaque);
    // Testing offset first keeps the subtraction from wrapping: in a file of 100 bytes, offset 120
    // fails at once, and offset 90 with size 20 fails because 20 > 10.
    if (offset > file->size || size > file->size - offset) return -1;
    std::memcpy(into, file->bytes + offset, size);
    return 0;
}

int readDescriptorAt(void* opaque, void* into, size_t size, uint64_t offset) {
    return readFileAt(*static_cast<const int*>(opaque), into, size, offset);
}

int countRestored(void* opaque, const void*, size_t size) {
    *static_cast<uint64_t*>(opaque) += size;
    return 0;
}

// The length of all the file's streams, decoded with nothing written.
int decodedLength(const uint8_t* bytes, size_t size, const ListingDecode& decode, uint64_t* length) {
    vesk_dctx* ctx = vesk_dctx_create();
    if (ctx == nullptr) return VESK_ERROR_MEMORY;
    *length = 0;
    MemoryFile file{bytes, size};
    vesk_dctx_set_threads(ctx, decode.threads);
    vesk_dctx_set_memory_limit(ctx, decode.memoryLimit);
    vesk_dctx_set_writer(ctx, countRestored, length);
    const int status = vesk_decompress_at(ctx, readAt, &file, size);
    // The context is freed whether decoding succeeded or not; after a failure *length may hold a
    // partial count.
    vesk_dctx_free(ctx);
    return status;
}

int describe(const uint8_t* bytes, size_t size, const ListingDecode* decode, CompressedFileInfo* info) {
    vesk_info whole;
    int status = vesk_read_info(bytes, size, &whole);
    info->compressedSize = size;
    info->first = whole.first;
    info->restoredLength = whole.restored_length;
    info->segments = whole.segments;
    info->indexed = whole.complete != 0;
    if (status == VESK_OK && !info->indexed && decode != nullptr) {
        // The decoder's status becomes the result, so damage beyond the header is reported too. If
        // the first stream records 1000 bytes and 1500 are counted, the file is joined.
        status = decodedLength(bytes, size, *decode, &info->restoredLength);
        // Every stream after the first restores at least one byte.
        info->joined = info->restoredLength > whole.first.uncompressed_length;
    }
    info->checksum = vesk_has_checksum(bytes, size) == 1;
    return status;
}

}  // namespace

int readCompressedFileInfo(std::FILE* file, const ListingDecode* decode, CompressedFileInfo* info) {
    *info = CompressedFileInfo();
    struct stat status;
    const int descriptor = fileno(file);
    // mmap refuses a length of zero and a pipe has no size to map, so both are read below, as is a
    // regular file whose mapping fails.
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        const size_t size = static_cast<size_t>(status.st_size);
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (mapped != MAP_FAILED) {
            // The mapping must last until describe returns, since a decode reads from it
            // throughout.
            const int result = describe(static_cast<const uint8_t*>(mapped), size, decode, info);
            munmap(mapped, size);
            return result;
        }
    }
    std::vector<uint8_t> bytes;
    uint8_t piece[1 << 16];
    for (size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;)
        bytes.insert(bytes.end(), piece, piece + got);
    if (std::ferror(file)) return VESK_ERROR_READ;
    return describe(bytes.data(), bytes.size(), decode, info);
}

bool readIndexedLength(int descriptor, uint64_t size, uint64_t* length) {
    int file = descriptor;
    size_t count = 0;
    // The first call passes no array and only learns the count; the second fills a vector of that
    // size. *length is written after both succeed, so a false return leaves it untouched.
    if (vesk_list_segments_at(readDescriptorAt, &file, size, nullptr, 0, &count) != VESK_OK) return false;
    std::vector<vesk_segment> segments(count);
    if (vesk_list_segments_at(readDescriptorAt, &file, size, segments.data(), count, &count) != VESK_OK)
        return false;
    *length = 0;
    for (const vesk_segment& segment : segments) *length += segment.restored_size;
    return true;
}

}  // namespace vesk
