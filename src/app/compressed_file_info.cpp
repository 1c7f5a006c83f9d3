// compressed_file_info.cpp - mapping a compressed file, or reading it whole,
// for its header, index and trailer.
#include "compressed_file_info.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vesk {

namespace {

constexpr size_t TRAILER_SIZE = 8;  // "VKCS", then the CRC-32C of the data

int describe(const uint8_t* bytes, size_t size, CompressedFileInfo* info) {
    vesk_info whole;
    const int status = vesk_read_info(bytes, size, &whole);
    info->compressedSize = size;
    info->first = whole.first;
    info->restoredLength = whole.restored_length;
    info->segments = whole.segments;
    info->complete = whole.complete != 0;
    // The trailer ends the last stream: before the index in a segmented file.
    size_t end = size;
    if (info->complete && info->segments > 1) end -= 20 + 8 * static_cast<size_t>(info->segments);
    info->checksum =
        end >= VESK_HEADER_SIZE + TRAILER_SIZE && std::memcmp(bytes + end - TRAILER_SIZE, "VKCS", 4) == 0;
    return status;
}

}  // namespace

int readCompressedFileInfo(std::FILE* file, CompressedFileInfo* info) {
    *info = CompressedFileInfo();
    struct stat status;
    const int descriptor = fileno(file);
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        const size_t size = static_cast<size_t>(status.st_size);
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (mapped != MAP_FAILED) {
            const int result = describe(static_cast<const uint8_t*>(mapped), size, info);
            munmap(mapped, size);
            return result;
        }
    }
    std::vector<uint8_t> bytes;
    uint8_t piece[1 << 16];
    for (size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;)
        bytes.insert(bytes.end(), piece, piece + got);
    if (std::ferror(file)) return VESK_ERROR_READ;
    return describe(bytes.data(), bytes.size(), info);
}

}  // namespace vesk
