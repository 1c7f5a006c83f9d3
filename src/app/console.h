// console.h - progress lines, the elapsed-time clock and blanking lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>

namespace vesk {

// Whether the console (standard output, or standard error when the data
// goes to standard output) is a terminal; main sets it before any line is
// printed. On a terminal each progress line is flushed as it is written, so
// that it shows at once; into a pipe or a file the same bytes go out in the
// stream's buffer-sized pieces.
inline bool& consoleIsTerminal() {
    static bool terminal = false;
    return terminal;
}

// The descriptor the console lines go to (1, or 2 when the data goes to
// standard output); main sets it with consoleIsTerminal.
inline int& consoleDescriptor() {
    static int descriptor = 1;
    return descriptor;
}

// The letter commands' console lines end in fixed runs of blanks, part of
// their text as users and scripts see it: a progress line's blanks cover
// what a longer line before it left on a terminal, and the blank line after
// a block loop (as wide as the loop's longest text) clears the last one.
namespace blanks {
constexpr int TRANSFORMING = 13;         // "Transforming block i of n"
constexpr int ENCODING = 12;             // "Encoding block i of n"
constexpr int DECODING = 15;             // "Decoding block i of n"
constexpr int REVERSING = 15;            // "Reversing transform block i of n"
constexpr int AFTER_COMPRESSION = 37;    // the blank line after compression's loop
constexpr int AFTER_DECOMPRESSION = 54;  // the blank line after decompression's loop
constexpr int ELAPSED_PLAIN = 20;        // "Elapsed time : t" after compression
constexpr int ELAPSED_DECOMPRESSION = 17;
constexpr int ELAPSED_TAR = 22;  // both directions, tar-aware
}  // namespace blanks

// A progress line is rewritten in place: text, blanks, a carriage return.
inline void printProgress(const std::string& prefix, const char* what, uint32_t block, uint32_t blocks,
                          int blanks) {
    std::cout << prefix << what << block << " of " << blocks << std::string(blanks, ' ') << '\r';
    if (consoleIsTerminal()) std::cout.flush();
}

inline void printBlankLine(int blanks) {
    std::cout << std::string(blanks, ' ') << '\r';
    if (consoleIsTerminal()) std::cout.flush();
}

// Milliseconds of wall-clock time, for the elapsed-time line.
class Stopwatch {
public:
    void start() { begin = now(); }
    void stop() { end = now(); }
    // "Elapsed time : " seconds, blanks, line feed; seconds in the stream's
    // default floating-point notation.
    void printElapsed(int blanks) const {
        std::cout << "Elapsed time : " << static_cast<double>(end - begin) * 0.001 << std::string(blanks, ' ')
                  << "\n";
    }

private:
    static int64_t now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    int64_t begin = 0;
    int64_t end = 0;
};

}  // namespace vesk
