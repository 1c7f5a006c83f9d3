// decompress_file.cpp - decompression of plain and tar-kind files.
//
// Plain kind: block after block, the primary index, the coded block, the
// inverse transform and one write. Tar kind: member after member, the coded
// header record (written as decoded), then the member's data blocks, whose
// total length the record itself tells.
#include <iostream>

#include "app/decompression_run.h"
#include "app/drivers.h"
#include "app/messages.h"
#include "app/tar_header.h"

namespace vesk {

bool decompressFile(const std::string& inputName, const std::string& outputName) {
    DecompressionRun run;
    if (!run.openInput(inputName)) return false;
    if (run.header().archiveKind != ARCHIVE_PLAIN) {
        run.closeInput();
        return decompressTarFile(inputName, outputName);
    }
    if (!run.start(outputName)) return false;

    const uint32_t blockSize = run.blockSize();
    const uint32_t blocks = blockCount(run.header().uncompressedLength, blockSize);
    uint32_t owed = run.header().uncompressedLength;
    for (uint32_t i = 1; owed != 0; ++i) {
        uint32_t chunk = owed < blockSize ? owed : blockSize;
        printProgress(std::string(), "Decoding block ", i, blocks, 15);
        uint32_t primaryIndex = run.readPrimaryIndex();
        if (!run.decodeBlock(run.workBuffer(), blockSize, chunk)) return false;
        printProgress(std::string(), "Reversing transform block ", i, blocks, 15);
        if (!run.invert(chunk, primaryIndex)) return false;
        if (!run.write(run.workBuffer(), chunk)) return false;
        owed -= chunk;
    }
    return run.finish(17);
}

bool decompressTarFile(const std::string& inputName, const std::string& outputName) {
    DecompressionRun run;
    if (!run.openInput(inputName)) return false;
    if (run.header().archiveKind == ARCHIVE_PLAIN) {
        std::cout << MSG_NOT_TAR_KIND << std::flush;
        return false;
    }
    if (!run.start(outputName)) return false;

    const uint32_t blockSize = run.blockSize();
    uint32_t left = run.header().uncompressedLength;
    uint8_t record[TAR_BLOCK];
    while (left != 0) {
        // start() has checked that the length is a whole number of records.
        if (!run.decodeBlock(record, TAR_BLOCK, TAR_BLOCK)) return false;
        if (!run.write(record, TAR_BLOCK)) return false;
        left -= TAR_BLOCK;
        uint32_t dataLength = tarDataLength(tarMemberSize(record));
        if (dataLength > left) {
            std::cout << MSG_DAMAGED;
            return false;
        }
        left -= dataLength;
        std::string prefix = tarMemberName(record) + ": ";

        const uint32_t blocks = dataLength == 0 ? 1 : blockCount(dataLength, blockSize);
        uint32_t owed = dataLength;
        for (uint32_t i = 1; owed != 0; ++i) {
            uint32_t chunk = owed < blockSize ? owed : blockSize;
            uint32_t primaryIndex = run.readPrimaryIndex();
            printProgress(prefix, "Decoding block ", i, blocks, 15);
            if (!run.decodeBlock(run.workBuffer(), chunk, chunk)) return false;
            printProgress(prefix, "Transforming block ", i, blocks, 15);
            if (!run.invert(chunk, primaryIndex)) return false;
            if (!run.write(run.workBuffer(), chunk)) return false;
            owed -= chunk;
        }
    }
    return run.finish(22);
}

}  // namespace vesk
