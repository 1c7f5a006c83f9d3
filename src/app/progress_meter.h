// progress_meter.h - the conventional interface's progress: one line on
// standard error, rewritten in place, with the percentage done and the
// speed, in the manner of zstd.
//
// A meter that is not shown prints nothing at all. A shown one draws its
// line at the first update, then at most every tenth of a second, and at
// the end; clear() blanks it, so that what follows starts on a clean line.
// Updates come from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace vesk {

class ProgressMeter {
public:
    // `name`: what the line is about; `total`: the bytes the run will have
    // done at its end. When it is not known, the line shows the bytes done
    // instead of a percentage.
    // `sink` and `clock`: where the line goes and the time it reads (a test
    // gives its own).
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    ProgressMeter(bool shown, std::string name, uint64_t total, bool totalKnown = true,
                  std::FILE* sink = stderr, Clock clock = std::chrono::steady_clock::now);
    ~ProgressMeter() { clear(); }
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    // `done` bytes of `total` so far.
    void update(uint64_t done);
    // Draws the line as complete (`done` bytes in all), then blanks it.
    void finish(uint64_t done);
    void clear();

    // Since the meter was made.
    double elapsedSeconds() const;
    // Megabytes (10^6 bytes) per second for `bytes` over the time so far.
    double megabytesPerSecond(uint64_t bytes) const;

private:
    void draw(uint64_t done);

    bool shown;
    std::string name;
    uint64_t total;
    bool totalKnown;
    std::FILE* sink;
    Clock clock;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastDraw;
    bool drawn = false;  // a line is on the screen
    bool everDrawn = false;
    size_t width = 0;  // of the line on the screen
};

}  // namespace vesk
