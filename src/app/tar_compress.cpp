// tar_compress.cpp - detection of tar archives and their compression member
// by member: each 512-byte header record is coded as a block of its own,
// without the transform, and a member's data never shares a block with the
// next member.
#include <sys/stat.h>

#include <cstring>
#include <iostream>

#include "app/compression_run.h"
#include "app/container_header.h"
#include "app/drivers.h"
#include "app/input_file.h"
#include "app/input_spool.h"
#include "app/messages.h"
#include "app/tar_header.h"

namespace vesk {

bool isTarArchive(const std::string& fileName) {
    if (fileName.size() < 4 || fileName.compare(fileName.size() - 4, 4, ".tar") != 0) return false;
    // Only a regular file is walked: opening a FIFO here would take data the
    // compression run needs. One the container cannot record is not walked
    // either; compressFile refuses it.
    struct stat info;
    if (stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) > LARGEST_INPUT)
        return false;
    InputFile file;
    if (!file.open(fileName)) return false;
    int64_t length = file.measure();
    if (length < 0 || length % TAR_BLOCK != 0 || static_cast<uint64_t>(length) > LARGEST_INPUT)
        return false;

    // Walk the members; the data records are skipped by seeking, which lands
    // where reading them would.
    uint64_t left = static_cast<uint64_t>(length);
    uint8_t record[TAR_BLOCK];
    while (left != 0) {
        if (!file.readExactly(record, TAR_BLOCK)) return false;
        left -= TAR_BLOCK;
        uint32_t dataLength = tarDataLength(tarMemberSize(record));
        if (left < dataLength) return false;
        if (dataLength != 0 && fseeko(file.file(), dataLength, SEEK_CUR) != 0) return false;
        left -= dataLength;
    }
    return true;
}

bool compressTarFile(const std::string& inputName, const std::string& outputName,
                     uint32_t maxBlockSize, uint32_t flags) {
    CompressionRun run;
    if (!run.open(inputName, outputName, maxBlockSize, flags, ARCHIVE_TAR)) return false;

    const uint32_t blockSize = run.blockSize();
    uint32_t left = run.inputLength();
    uint8_t record[TAR_BLOCK];
    while (left != 0) {
        if (left < TAR_BLOCK) {  // the archive changed since it was checked
            std::cout << MSG_INPUT_CHANGED;
            return false;
        }
        if (!run.readInput(record, TAR_BLOCK)) return false;
        uint32_t dataLength = tarDataLength(tarMemberSize(record));
        std::string prefix = tarMemberName(record) + ": ";
        // The record is read before it is coded: the run-length stage may
        // rewrite it inside its buffer.
        if (!run.codeRecord(record)) return false;
        left -= TAR_BLOCK;
        if (dataLength > left) {  // the archive changed since it was checked
            std::cout << MSG_INPUT_CHANGED;
            return false;
        }
        left -= dataLength;

        const uint32_t blocks = dataLength == 0 ? 1 : blockCount(dataLength, blockSize);
        uint32_t memberLeft = dataLength;
        for (uint32_t i = 1; memberLeft != 0; ++i) {
            uint32_t chunk = memberLeft < blockSize ? memberLeft : blockSize;
            if (!run.readInput(nullptr, chunk)) return false;
            if (!run.codeDataBlock(chunk, prefix, i, blocks)) return false;
            memberLeft -= chunk;
        }
    }
    return run.finish(22);
}

}  // namespace vesk
