// input_file.h - an input file opened for reading, closed when it goes out of scope.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vesk {

class InputFile {
public:
    InputFile() = default;
    ~InputFile() { close(); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool open(const std::string& name) {
        handle = std::fopen(name.c_str(), "rb");
        return handle != nullptr;
    }
    // Takes over an open file (closing any file held before).
    void adopt(std::FILE* file) {
        close();
        handle = file;
    }
    std::FILE* file() const { return handle; }

    // The file's length, leaving the position at the start; -1 when the file
    // cannot be measured (a pipe, a read error).
    int64_t measure();

    // Reads exactly count bytes; false when fewer arrive.
    bool readExactly(void* into, size_t count) { return std::fread(into, 1, count, handle) == count; }

    // True when the file still has bytes to give: after its measured length
    // has been read, it has grown.
    bool deliversMore() { return std::fgetc(handle) != EOF; }

    void close() {
        if (handle != nullptr) std::fclose(handle);
        handle = nullptr;
    }

private:
    std::FILE* handle = nullptr;
};

// Reads size bytes at offset of the file open as `descriptor` (read again
// after an interruption or a short read): 0, or -1 when they cannot all be
// read (errno set by a failed read; left as it was when the file ends first).
int readFileAt(int descriptor, void* into, size_t size, uint64_t offset);

}  // namespace vesk
