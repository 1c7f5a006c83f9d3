// round_trip_check.h - the check of the round-trip fuzz target and of its
// regression replay: compress arbitrary data in any flags mode and block
// size, decompress it, and require the same bytes.
//
// Input layout:
//   byte 0     bits 0-2: the flags word, one of 0, 1, 2, 3, 8, 9, 10, 11;
//              bits 3-4: the shape of the input file: 0 the data under a
//              plain name, 1 the data under a name ending in ".tar" (the tar
//              driver takes it when it happens to walk as an archive), 2 and
//              3 a tar archive built from the data (3 closed by two zero
//              records), which the tar driver must take.
//   bytes 1-2  the maximum block size, little-endian; 0 means the default
//              8 MiB.
//   the rest   the data; for a built archive, members of a 2-byte size
//              (clamped to what is left) followed by their contents.
// Both directions run through the drivers as the program calls them, with the
// tar test in front of compression exactly as the command line does it.
#pragma once

#include <cstdint>
#include <string>

#include "format/container_header.h"
#include "drivers.h"
#include "format/tar_record.h"
#include "fuzz_support.h"

namespace vesk {
namespace fuzz {

namespace roundtrip {

constexpr uint32_t FLAG_WORDS[8] = {0, 1, 2, 3, 8, 9, 10, 11};
constexpr uint32_t DEFAULT_BLOCK_SIZE = 8u << 20;

inline void putOctal(std::string& record, size_t at, size_t width, uint32_t value) {
    // width - 1 octal digits and a NUL, as tar writes them.
    for (size_t i = width - 1; i-- > 0; value >>= 3) record[at + i] = static_cast<char>('0' + (value & 7));
    record[at + width - 1] = '\0';
}

inline std::string tarRecord(uint32_t index, uint32_t size) {
    std::string record(TAR_BLOCK, '\0');
    std::string name = "member" + std::to_string(index) + ".txt";
    record.replace(0, name.size(), name);
    putOctal(record, 100, 8, 0644);
    putOctal(record, 108, 8, 1000);
    putOctal(record, 116, 8, 1000);
    putOctal(record, 124, 12, size);
    putOctal(record, 136, 12, 0);
    record[156] = '0';
    record.replace(257, 6, std::string("ustar\0", 6));
    record.replace(263, 2, "00");
    record.replace(148, 8, "        ");
    uint32_t sum = 0;
    for (unsigned char c : record) sum += c;
    putOctal(record, 148, 7, sum);
    record[155] = ' ';
    return record;
}

inline std::string buildArchive(const uint8_t* data, size_t size, bool closed) {
    std::string archive;
    size_t at = 0;
    for (uint32_t index = 0; at < size; ++index) {
        uint32_t memberSize = data[at];
        if (at + 1 < size) memberSize |= static_cast<uint32_t>(data[at + 1]) << 8;
        at += 2;
        size_t left = at < size ? size - at : 0;
        if (memberSize > left) memberSize = static_cast<uint32_t>(left);
        archive += tarRecord(index, memberSize);
        archive.append(reinterpret_cast<const char*>(data + at), memberSize);
        archive.append((TAR_BLOCK - memberSize % TAR_BLOCK) % TAR_BLOCK, '\0');
        at += memberSize;
    }
    if (closed) archive.append(2 * TAR_BLOCK, '\0');
    return archive;
}

}  // namespace roundtrip

// Returns false for inputs too short to carry the three leading bytes.
inline bool checkRoundTrip(const uint8_t* data, size_t size) {
    using namespace roundtrip;
    if (size < 3) return false;
    const uint32_t flags = FLAG_WORDS[data[0] & 7];
    const uint32_t shape = (data[0] >> 3) & 3;
    uint32_t blockSize = data[1] | static_cast<uint32_t>(data[2]) << 8;
    if (blockSize == 0) blockSize = DEFAULT_BLOCK_SIZE;
    data += 3;
    size -= 3;

    std::string original;
    if (shape >= 2)
        original = buildArchive(data, size, shape == 3);
    else
        original.assign(reinterpret_cast<const char*>(data), size);

    const std::string in = scratchFile(shape == 0 ? "in.bin" : "in.tar");
    const std::string packed = scratchFile("packed.vesk"), out = scratchFile("out.bin");
    writeFile(in, reinterpret_cast<const uint8_t*>(original.data()), original.size());

    std::string console;
    {
        CapturedConsole capture;
        const bool tar = isTarArchive(in);
        if (shape >= 2 && !tar) fail("a well-formed archive was not taken for one");
        const bool ok =
            tar ? compressTarFile(in, packed, blockSize, flags) : compressFile(in, packed, blockSize, flags);
        if (!ok) fail("compression failed", capture.str());

        const std::string compressed = readFile(packed);
        if (compressed.size() < CONTAINER_HEADER_SIZE) fail("no header written");
        ContainerHeader header =
            ContainerHeader::fromBytes(reinterpret_cast<const uint8_t*>(compressed.data()));
        if (header.archiveKind != (tar ? ARCHIVE_TAR : ARCHIVE_PLAIN) || header.flags != flags ||
            header.maxBlockSize != blockSize || header.uncompressedLength != original.size())
            fail("the header does not describe the run");

        if (!decompressFile(packed, out)) fail("decompression refused its own file", capture.str());
        console = capture.str();
    }
    if (readFile(out) != original) fail("the round trip changed the data", console);
    unlink(in.c_str());
    unlink(packed.c_str());
    unlink(out.c_str());
    return true;
}

}  // namespace fuzz
}  // namespace vesk
