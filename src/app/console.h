// console.h - progress lines, the elapsed-time clock and blanking lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>

namespace vesk {

// A progress line is rewritten in place: text, blanks, a carriage return.
// Each is flushed as it is written, so that a terminal shows it at once.
inline void printProgress(const std::string& prefix, const char* what, uint32_t block,
                          uint32_t blocks, int blanks) {
    std::cout << prefix << what << block << " of " << blocks << std::string(blanks, ' ') << '\r'
              << std::flush;
}

inline void printBlankLine(int blanks) { std::cout << std::string(blanks, ' ') << '\r' << std::flush; }

// Milliseconds of wall-clock time, for the elapsed-time line.
class Stopwatch {
public:
    void start() { begin = now(); }
    void stop() { end = now(); }
    // "Elapsed time : " seconds, blanks, line feed; seconds in the stream's
    // default floating-point notation.
    void printElapsed(int blanks) const {
        std::cout << "Elapsed time : " << static_cast<double>(end - begin) * 0.001
                  << std::string(blanks, ' ') << "\n";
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
