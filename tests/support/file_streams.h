// file_streams.h - stdio files as byte sinks and sources, and buffered
// streams over them, for tests that code into temporary files.
//
// The library itself never touches stdio; these wrap an open FILE* that the
// test owns (neither closes it).
#pragma once

#include <cstdio>
#include <vector>

#include "io/byte_channel.h"
#include "io/stream.h"

namespace vesk {
namespace test {

class FileSink : public ByteSink {
public:
    explicit FileSink(std::FILE* file) : file(file) {}
    bool write(const uint8_t* data, size_t size) override {
        return size == 0 || std::fwrite(data, 1, size, file) == size;
    }

private:
    std::FILE* file;
};

class FileSource : public ByteSource {
public:
    explicit FileSource(std::FILE* file) : file(file) {}
    size_t read(uint8_t* into, size_t size) override {
        size_t got = std::fread(into, 1, size, file);
        if (got < size && std::ferror(file)) readFailed = true;
        return got;
    }
    bool failed() const override { return readFailed; }

private:
    std::FILE* file;
    bool readFailed = false;
};

// Every byte of an open file, from its start.
inline std::vector<uint8_t> readWholeFile(std::FILE* file) {
    std::vector<uint8_t> bytes;
    std::fflush(file);
    std::rewind(file);
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    return bytes;
}

// The sink and source are bases listed first, so they exist before the
// stream's constructor uses them (InputStream reads at construction).
struct FileSinkHolder {
    explicit FileSinkHolder(std::FILE* file) : fileSink(file) {}
    FileSink fileSink;
};
struct FileSourceHolder {
    explicit FileSourceHolder(std::FILE* file) : fileSource(file) {}
    FileSource fileSource;
};

class FileOutputStream : private FileSinkHolder, public OutputStream {
public:
    explicit FileOutputStream(std::FILE* file, uint32_t capacity = STREAM_BUFFER_SIZE)
        : FileSinkHolder(file), OutputStream(&fileSink, capacity) {}
};

class FileInputStream : private FileSourceHolder, public InputStream {
public:
    explicit FileInputStream(std::FILE* file, uint32_t size = STREAM_BUFFER_SIZE)
        : FileSourceHolder(file), InputStream(&fileSource, size) {}
};

}  // namespace test
}  // namespace vesk
