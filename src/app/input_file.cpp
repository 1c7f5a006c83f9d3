// input_file.cpp - measuring an input file with 64-bit positions.
#include "input_file.h"

#include <sys/types.h>

namespace vesk {

int64_t InputFile::measure() {
    if (fseeko(handle, 0, SEEK_END) != 0) return -1;
    off_t length = ftello(handle);
    if (length < 0 || fseeko(handle, 0, SEEK_SET) != 0) return -1;
    return static_cast<int64_t>(length);
}

}  // namespace vesk
