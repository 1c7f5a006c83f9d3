// progress.h - the progress callback of a library context, reported in block
// order by whichever stage runs in order.
#pragma once

#include <string>

#include "format/frame_walk.h"
#include "vesk.h"

namespace vesk {

struct ProgressReporter {
    vesk_progress_fn callback = nullptr;
    void* opaque = nullptr;

    // `member` is the member's name in a tar-aware stream, null otherwise.
    void report(vesk_stage stage, const FrameUnit& unit, const std::string* member) const {
        if (callback == nullptr) return;
        vesk_progress progress;
        progress.stage = stage;
        progress.block = unit.number;
        progress.blocks = unit.count;
        progress.member = member != nullptr ? member->c_str() : nullptr;
        callback(opaque, &progress);
    }
};

}  // namespace vesk
