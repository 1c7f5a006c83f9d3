// tar_detection.cpp - whether an input file is a tar archive, to be
// compressed member by member.
#include <sys/stat.h>

#include "drivers.h"
#include "input_file.h"
#include "input_spool.h"
#include "vesk.h"

namespace vesk {

namespace {

int readTarAt(void* opaque, void* into, size_t size, uint64_t offset) {
    return readFileAt(*static_cast<const int*>(opaque), into, size, offset);
}

}  // namespace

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
    if (length < 0 || static_cast<uint64_t>(length) > LARGEST_INPUT) return false;
    // The library's walk reads the header records alone, at their offsets.
    int descriptor = fileno(file.file());
    return vesk_is_tar_archive_at(readTarAt, &descriptor, static_cast<uint64_t>(length)) == 1;
}

}  // namespace vesk
