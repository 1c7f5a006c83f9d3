// compressed_listing.cpp - the table of `vesk -l`.
#include "compressed_listing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "compressed_file_info.h"
#include "input_file.h"
#include "job_report.h"
#include "vesk.h"

namespace vesk {

namespace {

// The switch letters of `vesk e` that give these flags.
std::string switchSet(uint32_t flags) {
    // The cases compare the whole value, not single bits, so a combination without a case of its
    // own is shown as a number.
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
    // Zero divides by both units and is kept out so that it prints as "0", not "0M". The larger
    // unit is tried first, or 1048576 would come out as "1024K"; 1572864 is no whole number of
    // mebibytes and gives "1536K", and 1000 stays "1000".
    if (bytes != 0 && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + "M";
    if (bytes != 0 && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + "K";
    return std::to_string(bytes);
}

// Opens the file and reads its figures; false after the line saying why.
bool readListing(const std::string& name, const ListingDecode& decode, CompressedFileInfo* info) {
    InputFile input;
    if (name == "-") {
        // A duplicate is opened so that closing the stream leaves descriptor 0 itself open. If dup
        // or fdopen fails, a null file is adopted and the check below reports errno.
        const int copy = dup(0);
        input.adopt(copy >= 0 ? fdopen(copy, "rb") : nullptr);
    } else {
        input.open(name);
    }
    if (input.file() == nullptr) {
        reportFailure(shownName(name), std::strerror(errno));
        return false;
    }
    struct stat status;
    // A directory can open for reading and fail only at the first read, so it is caught here and
    // named as what it is.
    if (fstat(fileno(input.file()), &status) == 0 && S_ISDIR(status.st_mode)) {
        reportFailure(shownName(name), std::strerror(EISDIR));
        return false;
    }
    const int result = readCompressedFileInfo(input.file(), &decode, info);
    // A failed read has its reason in errno; the other failures are the library's own and are
    // reported by status name.
    if (result == VESK_ERROR_READ) {
        reportFailure(shownName(name), std::strerror(errno));
        return false;
    }
    if (result != VESK_OK) {
        reportFailure(shownName(name), vesk_status_name(result));
        return false;
    }
    return true;
}

}  // namespace

bool listCompressedFiles(const std::vector<std::string>& names, unsigned threads, uint64_t memoryLimit) {
    ListingDecode decode;
    decode.threads = threads;
    decode.memoryLimit = memoryLimit;
    bool allListed = true;
    bool headerPrinted = false;
    for (const std::string& name : names) {
        CompressedFileInfo listing;
        // A file that fails has already had its line on standard error, so the loop goes on to the
        // next name and only the final result remembers it.
        if (!readListing(name, decode, &listing)) {
            allListed = false;
            continue;
        }
        // The heading waits for the first file that can be listed, so a run in which none can
        // prints no table at all.
        if (!headerPrinted) {
            std::printf("%12s %12s %7s %-8s %-6s %-5s %-7s %-8s %s\n", "Compressed", "Uncompressed", "Ratio",
                        "Switches", "Block", "Kind", "Check", "Segments", "Name");
            headerPrinted = true;
        }
        const vesk_header& h = listing.first;
        const uint64_t restored = listing.restoredLength;
        char ratio[32];
        // The ratio is restored over compressed size, so 3000 bytes held in 1000 show as "3.000";
        // the test avoids a division by zero.
        if (listing.compressedSize == 0)
            std::snprintf(ratio, sizeof ratio, "-");
        else
            std::snprintf(ratio, sizeof ratio, "%.3f",
                          static_cast<double>(restored) / static_cast<double>(listing.compressedSize));
        // Segments: as the index counts them; a file of one stream has none;
        // streams joined without an index covering them all are "joined".
        const std::string segments = listing.indexed && listing.segments > 1
                                         ? std::to_string(listing.segments)
                                     : listing.joined ? "joined"
                                                      : "no";
        // The column widths must match those of the heading above. The casts are there because
        // %llu takes unsigned long long, which uint64_t need not be.
        std::printf("%12llu %12llu %7s %-8s %-6s %-5s %-7s %-8s %s\n",
                    static_cast<unsigned long long>(listing.compressedSize),
                    static_cast<unsigned long long>(restored), ratio, switchSet(h.flags).c_str(),
                    sizeText(h.max_block_size).c_str(), h.archive_kind == VESK_ARCHIVE_TAR ? "tar" : "plain",
                    listing.checksum ? "CRC-32C" : "none", segments.c_str(), shownName(name).c_str());
    }
    std::fflush(stdout);
    return allListed;
}

}  // namespace vesk
