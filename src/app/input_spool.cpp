// input_spool.cpp - measuring an input in place, or reading it to its end
// into memory or an unlinked temporary file.
#include "input_spool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

namespace {

constexpr size_t SPOOL_CHUNK = 1u << 20;

// An unlinked temporary file under TMPDIR; -1 when none can be made.
int createUnlinkedTemporary() {
    const char* directory = std::getenv("TMPDIR");
    std::string pattern =
        std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") + "/vesk-input-XXXXXX";
    int descriptor = mkstemp(&pattern[0]);
    if (descriptor >= 0) unlink(pattern.c_str());
    return descriptor;
}

// Appends bytes to the temporary file; a run of zero bytes becomes a hole
// (the file is cut to its full length at the end), so that a long run of
// zeros, /dev/zero say, costs no disk space.
bool appendToTemporary(int descriptor, const char* bytes, size_t count) {
    if (count != 0 && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, count - 1) == 0)
        return lseek(descriptor, static_cast<off_t>(count), SEEK_CUR) >= 0;
    while (count != 0) {
        ssize_t written = write(descriptor, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

// Reads `source` to its end (closing it) into a copy positioned at its start.
InputProblem spool(std::FILE* source, CompressionInput* input, int* error) {
    std::unique_ptr<char[]> chunk(new char[SPOOL_CHUNK]);
    std::vector<char> held;
    int temporary = -1;
    uint64_t total = 0;
    InputProblem problem = InputProblem::None;
    for (;;) {
        const size_t got = std::fread(chunk.get(), 1, SPOOL_CHUNK, source);
        if (got == 0) {
            if (std::ferror(source)) {
                problem = InputProblem::ReadFailed;
                *error = errno;
            }
            break;
        }
        total += got;
        if (total > LARGEST_INPUT) {
            problem = InputProblem::TooLarge;
            break;
        }
        if (temporary < 0 && held.size() + got <= SPOOL_MEMORY_LIMIT) {
            held.insert(held.end(), chunk.get(), chunk.get() + got);
            continue;
        }
        if (temporary < 0) {
            temporary = createUnlinkedTemporary();
            if (temporary < 0 || !appendToTemporary(temporary, held.data(), held.size())) {
                problem = InputProblem::SpoolFailed;
                break;
            }
            std::vector<char>().swap(held);
        }
        if (!appendToTemporary(temporary, chunk.get(), got)) {
            problem = InputProblem::SpoolFailed;
            break;
        }
    }
    std::fclose(source);
    chunk.reset();

    std::FILE* copy = nullptr;
    if (problem == InputProblem::None && temporary >= 0) {
        if (ftruncate(temporary, static_cast<off_t>(total)) != 0 || lseek(temporary, 0, SEEK_SET) != 0 ||
            (copy = fdopen(temporary, "rb")) == nullptr)
            problem = InputProblem::SpoolFailed;
    } else if (problem == InputProblem::None) {
        // The stream owns its buffer and frees it when closed. One byte more
        // than the data: a memory stream opened for writing keeps its last
        // byte for a terminating NUL.
        copy = fmemopen(nullptr, held.size() + 1, "w+");
        if (copy == nullptr) return InputProblem::OutOfMemory;
        if ((!held.empty() && std::fwrite(held.data(), 1, held.size(), copy) != held.size()) ||
            std::fseek(copy, 0, SEEK_SET) != 0) {
            std::fclose(copy);
            return InputProblem::OutOfMemory;
        }
    }
    if (problem != InputProblem::None) {
        if (temporary >= 0) close(temporary);
        return problem;
    }
    input->file = copy;
    input->length = total;
    input->spooled = true;
    return InputProblem::None;
}

}  // namespace

InputProblem prepareCompressionInput(std::FILE* file, CompressionInput* input, bool segmented, int* error) {
    *input = CompressionInput();
    struct stat info;
    if (fstat(fileno(file), &info) != 0) {
        *error = errno;
        std::fclose(file);
        return InputProblem::ReadFailed;
    }
    if (S_ISDIR(info.st_mode)) {
        std::fclose(file);
        return InputProblem::Directory;
    }
    int64_t length = -1;
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        length = info.st_size;
    } else if (S_ISBLK(info.st_mode)) {  // a disk: seekable, its size at its end
        if (fseeko(file, 0, SEEK_END) == 0) length = ftello(file);
        if (length < 0 || fseeko(file, 0, SEEK_SET) != 0) length = -1;
    } else if (S_ISREG(info.st_mode)) {
        // Size 0: empty, or a file of /proc that makes its bytes when read.
        const int first = std::fgetc(file);
        if (first == EOF && !std::ferror(file)) length = 0;
        if (first != EOF) std::ungetc(first, file);
    }
    if (length < 0 && segmented) {
        input->file = file;
        input->lengthUnknown = true;
        return InputProblem::None;
    }
    if (length < 0) return spool(file, input, error);
    if (static_cast<uint64_t>(length) > LARGEST_INPUT && !segmented) {
        std::fclose(file);
        return InputProblem::TooLarge;
    }
    input->file = file;
    input->length = static_cast<uint64_t>(length);
    return InputProblem::None;
}

}  // namespace vesk
