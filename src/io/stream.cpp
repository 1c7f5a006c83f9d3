// stream.cpp - the buffer writes and refills of OutputStream and InputStream.
#include "io/stream.h"

#include <cstring>

namespace vesk {

OutputStream::OutputStream(std::FILE* file, uint32_t capacity)
    : file(file), buffer(new uint8_t[capacity]), capacity(capacity) {}

OutputStream::~OutputStream() {
    flush();
    delete[] buffer;
}

void OutputStream::writeBuffer() {
    totalWritten += length;
    if (length != 0 && std::fwrite(buffer, 1, length, file) != length) writeFailed = true;
    length = 0;
}

void OutputStream::flush() { writeBuffer(); }

InputStream::InputStream(std::FILE* file, uint32_t size)
    : file(file), data(new uint8_t[size]), size(size) {
    refill();
    consumedBefore = 0;
}

InputStream::~InputStream() { delete[] data; }

void InputStream::refill() {
    consumedBefore += size;
    size_t got = std::fread(data, 1, size, file);
    if (got < size) {
        if (std::ferror(file)) readFailed = true;
        std::memset(data + got, 0, size - got);
    }
    fileBytes += got;
    position = 0;
}

}  // namespace vesk
