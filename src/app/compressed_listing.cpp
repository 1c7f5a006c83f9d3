// compressed_listing.cpp - the table of `vesk -l`.
#include "compressed_listing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "input_file.h"
#include "job_report.h"
#include "vesk.h"

namespace vesk {

namespace {

constexpr size_t TRAILER_SIZE = 8;  // "VKCS", then the CRC-32C of the data

struct Listing {
    vesk_header header;
    uint64_t compressedSize = 0;
    bool checksum = false;
};

// The switch letters of `vesk e` that give these flags.
std::string switchSet(uint32_t flags) {
    switch (flags) {
        case 0: return "none";
        case VESK_FLAG_RANGE_CODER: return "-a";
        case VESK_FLAG_RLE: return "-r";
        case VESK_FLAG_RANGE_CODER | VESK_FLAG_RLE: return "-ar";
        case VESK_FLAGS_MAX_COMPRESSION: return "-m";
        default: return "flags " + std::to_string(flags);
    }
}

// 8388608 as "8M", 65536 as "64K", others in bytes.
std::string sizeText(uint32_t bytes) {
    if (bytes != 0 && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + "M";
    if (bytes != 0 && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + "K";
    return std::to_string(bytes);
}

// Reads what the listing needs: the header, the length and the last bytes
// (by seeking in a regular file, by reading to the end otherwise).
bool readListing(const std::string& name, Listing* listing) {
    InputFile input;
    if (name == "-") {
        const int copy = dup(0);
        input.adopt(copy >= 0 ? fdopen(copy, "rb") : nullptr);
    } else {
        input.open(name);
    }
    if (input.file() == nullptr) {
        reportFailure(shownName(name), std::strerror(errno));
        return false;
    }
    struct stat info;
    if (fstat(fileno(input.file()), &info) == 0 && S_ISDIR(info.st_mode)) {
        reportFailure(shownName(name), std::strerror(EISDIR));
        return false;
    }
    uint8_t head[VESK_HEADER_SIZE];
    int status = VESK_ERROR_DAMAGED;
    if (input.readExactly(head, sizeof head)) status = vesk_read_header(head, sizeof head, &listing->header);
    if (status != VESK_OK) {
        reportFailure(shownName(name), vesk_status_name(status));
        return false;
    }
    uint8_t tail[TRAILER_SIZE];
    size_t tailSize = 0;
    if (S_ISREG(info.st_mode)) {
        listing->compressedSize = static_cast<uint64_t>(info.st_size);
        if (info.st_size >= static_cast<off_t>(VESK_HEADER_SIZE + TRAILER_SIZE) &&
            fseeko(input.file(), info.st_size - static_cast<off_t>(TRAILER_SIZE), SEEK_SET) == 0 &&
            input.readExactly(tail, TRAILER_SIZE))
            tailSize = TRAILER_SIZE;
    } else {
        // Keeps the last bytes read: a window of the trailer's size.
        listing->compressedSize = VESK_HEADER_SIZE;
        uint8_t piece[1 << 16];
        for (size_t got; (got = std::fread(piece, 1, sizeof piece, input.file())) > 0;) {
            listing->compressedSize += got;
            for (size_t i = 0; i < got; ++i) {
                if (tailSize == TRAILER_SIZE) std::memmove(tail, tail + 1, --tailSize);
                tail[tailSize++] = piece[i];
            }
        }
        if (listing->compressedSize < VESK_HEADER_SIZE + TRAILER_SIZE) tailSize = 0;
    }
    // The trailer is known by its tag, as a decoder that looks for it finds it.
    listing->checksum = tailSize == TRAILER_SIZE && std::memcmp(tail, "VKCS", 4) == 0;
    return true;
}

}  // namespace

bool listCompressedFiles(const std::vector<std::string>& names) {
    bool allListed = true;
    bool headerPrinted = false;
    for (const std::string& name : names) {
        Listing listing;
        if (!readListing(name, &listing)) {
            allListed = false;
            continue;
        }
        if (!headerPrinted) {
            std::printf("%12s %12s %7s %-8s %-6s %-5s %-7s %-8s %s\n", "Compressed", "Uncompressed", "Ratio",
                        "Switches", "Block", "Kind", "Check", "Segments", "Name");
            headerPrinted = true;
        }
        const vesk_header& h = listing.header;
        char ratio[32];
        if (listing.compressedSize == 0)
            std::snprintf(ratio, sizeof ratio, "-");
        else
            std::snprintf(
                ratio, sizeof ratio, "%.3f",
                static_cast<double>(h.uncompressed_length) / static_cast<double>(listing.compressedSize));
        // Segments: none until the format has independent segments; their
        // header flag is read here once it exists.
        std::printf("%12llu %12lu %7s %-8s %-6s %-5s %-7s %-8s %s\n",
                    static_cast<unsigned long long>(listing.compressedSize),
                    static_cast<unsigned long>(h.uncompressed_length), ratio, switchSet(h.flags).c_str(),
                    sizeText(h.max_block_size).c_str(), h.archive_kind == VESK_ARCHIVE_TAR ? "tar" : "plain",
                    listing.checksum ? "CRC-32C" : "none", "no", shownName(name).c_str());
    }
    std::fflush(stdout);
    return allListed;
}

}  // namespace vesk
