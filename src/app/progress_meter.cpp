// progress_meter.cpp - drawing the progress line on standard error.
#include "progress_meter.h"

#include <cstdio>

namespace vesk {

namespace {
// Redraws a single line by bracketing it with carriage returns and remembering its width, so that
// a later draw or clear() can blank what is left of it. update() holds draws at least this
// interval apart; finish() skips that limit, so the last figures are shown before clear() wipes
// them.
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);
}  // namespace

// `start` calls this->clock because the parameter has been moved from by then; this relies on
// `clock` being declared before `start`.
ProgressMeter::ProgressMeter(bool shown, std::string name, uint64_t total, bool totalKnown, std::FILE* sink,
                             Clock clock)
    : shown(shown),
      name(std::move(name)),
      total(total),
      totalKnown(totalKnown),
      sink(sink),
      clock(std::move(clock)),
      start(this->clock()) {}

double ProgressMeter::elapsedSeconds() const {
    return std::chrono::duration<double>(clock() - start).count();
}

double ProgressMeter::megabytesPerSecond(uint64_t bytes) const {
    const double seconds = elapsedSeconds();
    return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
}

void ProgressMeter::update(uint64_t done) {
    if (!shown) return;
    const auto now = clock();
    // Tests everDrawn, not drawn, so clear() does not lift the limit; before the first draw
    // lastDraw holds no real time.
    if (everDrawn && now - lastDraw < REDRAW_INTERVAL) return;
    draw(done);
}

void ProgressMeter::finish(uint64_t done) {
    if (!shown) return;
    draw(done);
    clear();
}

void ProgressMeter::draw(uint64_t done) {
    char line[512];
    int length;
    // Past the total (streams joined after the one whose length was the
    // total, or an input that grew), the meter shows bytes from then on.
    if (totalKnown && done > total) totalKnown = false;
    if (totalKnown) {
        const double percent =
            total == 0 ? 100.0 : 100.0 * static_cast<double>(done) / static_cast<double>(total);
        length = std::snprintf(line, sizeof line, "%s: %3.0f%%  %.1f MB/s", name.c_str(), percent,
                               megabytesPerSecond(done));
    } else {
        length = std::snprintf(line, sizeof line, "%s: %.1f MB  %.1f MB/s", name.c_str(),
                               static_cast<double>(done) / 1e6, megabytesPerSecond(done));
    }
    if (length < 0) return;
    // snprintf returns the untruncated length: 600 becomes 511 here, the characters the buffer
    // really holds.
    size_t used = static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
    std::string text = "\r" + std::string(line, used);
    // A 17-character line over a 20-character one gets three spaces, which hide the old tail.
    if (used < width) text += std::string(width - used, ' ');
    text += '\r';
    std::fputs(text.c_str(), sink);
    std::fflush(sink);
    width = used;
    drawn = everDrawn = true;
    lastDraw = clock();
}

void ProgressMeter::clear() {
    if (!drawn) return;
    const std::string blank = "\r" + std::string(width, ' ') + "\r";
    std::fputs(blank.c_str(), sink);
    std::fflush(sink);
    drawn = false;
    width = 0;
}

}  // namespace vesk
