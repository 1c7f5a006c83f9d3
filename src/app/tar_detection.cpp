// tar_detection.cpp - whether an input file is a tar archive, to be
// compressed member by member.
#include <sys/stat.h>

#include "drivers.h"
#include "input_file.h"
#include "input_spool.h"
#include "vesk.h"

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
    if (length < 0 || length % VESK_TAR_RECORD_SIZE != 0 || static_cast<uint64_t>(length) > LARGEST_INPUT)
        return false;

    // Walk the members; the data records are skipped by seeking, which lands
    // where reading them would.
    uint64_t left = static_cast<uint64_t>(length);
    uint8_t record[VESK_TAR_RECORD_SIZE];
    while (left != 0) {
        if (!file.readExactly(record, VESK_TAR_RECORD_SIZE)) return false;
        left -= VESK_TAR_RECORD_SIZE;
        uint32_t dataLength = vesk_tar_data_length(record);
        if (left < dataLength) return false;
        if (dataLength != 0 && fseeko(file.file(), dataLength, SEEK_CUR) != 0) return false;
        left -= dataLength;
    }
    return true;
}

}  // namespace vesk
