// fuzz_support.h - what the fuzz targets share: how a check fails, a read
// callback over bytes in memory, a private scratch directory, whole-file
// reads and writes, and a console that swallows the drivers' output but
// keeps it for the checks.
//
// Each fuzzing process (libFuzzer's -fork and -jobs start several) makes its
// own directory, on /dev/shm when there is one, and removes it at exit.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace vesk {
namespace fuzz {

// What a failed check does. Under libFuzzer it aborts, the way a sanitizer
// finding does, so that libFuzzer keeps the input; the regression replay
// installs a handler that throws CheckFailed instead, to report the file and
// go on. A handler must not return.
struct CheckFailed {
    std::string what;
};
using FailureHandler = void (*)(const std::string& what);

inline void abortOnFailure(const std::string& what) {
    std::fprintf(stderr, "FUZZ CHECK FAILED: %s\n", what.c_str());
    std::abort();
}
inline void throwOnFailure(const std::string& what) { throw CheckFailed{what}; }

inline FailureHandler& failureHandler() {
    static FailureHandler handler = abortOnFailure;
    return handler;
}

[[noreturn]] inline void fail(const char* what, const std::string& detail = std::string()) {
    failureHandler()(detail.empty() ? std::string(what) : std::string(what) + "\n" + detail);
    std::abort();  // a handler that returns
}

// Bytes in memory handed to a decompression context's read callback
// (vesk_decompress_from) in whatever pieces it asks for.
struct MemoryInput {
    const uint8_t* data;
    size_t left;
};

inline long readMemoryInput(void* opaque, void* into, size_t size) {
    MemoryInput* input = static_cast<MemoryInput*>(opaque);
    const size_t take = size < input->left ? size : input->left;
    std::memcpy(into, input->data, take);
    input->data += take;
    input->left -= take;
    return static_cast<long>(take);
}

inline std::string& scratchDirectory() {
    static std::string path;
    return path;
}

inline void removeScratch() {
    const std::string& dir = scratchDirectory();
    if (dir.empty()) return;
    for (const char* name : {"in.vesk", "in.bin", "in.tar", "packed.vesk", "out.bin"})
        unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

// The directory of this process, made on first use.
inline const std::string& scratch() {
    std::string& dir = scratchDirectory();
    if (dir.empty()) {
        struct stat info;
        const char* base = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
        if (const char* tmp = std::getenv("VESK_FUZZ_TMPDIR")) base = tmp;
        std::string pattern = std::string(base) + "/vesk-fuzz-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) fail("cannot make a scratch directory", pattern);
        dir = pattern;
        std::atexit(removeScratch);
    }
    return dir;
}

inline std::string scratchFile(const char* name) { return scratch() + "/" + name; }

inline void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) fail("cannot create", path);
    if (size != 0 && std::fwrite(data, 1, size, file) != size) fail("cannot write", path);
    std::fclose(file);
}

inline bool fileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

inline std::string readFile(const std::string& path) {
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) fail("cannot open", path);
    char chunk[1 << 16];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, got);
    std::fclose(file);
    return bytes;
}

// Sends std::cout to a string for as long as it lives.
class CapturedConsole {
public:
    CapturedConsole() : saved(std::cout.rdbuf(text.rdbuf())) {}
    ~CapturedConsole() { std::cout.rdbuf(saved); }
    CapturedConsole(const CapturedConsole&) = delete;
    CapturedConsole& operator=(const CapturedConsole&) = delete;
    std::string str() const { return text.str(); }

private:
    std::ostringstream text;
    std::streambuf* saved;
};

// A failed run prints exactly one line, "Error: ..." at the end of the
// console text (progress lines before it end in carriage returns).
inline void checkRefusal(const std::string& console) {
    size_t error = console.rfind("Error: ");
    if (error == std::string::npos) fail("a refusal without an error line", console);
    if (console.find('\n') != console.size() - 1 || console.back() != '\n')
        fail("a refusal must print exactly one line, at the end", console);
    if (console.find('\r', error) != std::string::npos) fail("progress after the error line", console);
}

}  // namespace fuzz
}  // namespace vesk
