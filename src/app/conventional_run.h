// conventional_run.h - a whole run of the conventional interface: the
// command line settled into one set of job settings, then every file in
// turn.
#pragma once

namespace vesk {

// Returns the exit status: 0 when every file succeeded, 1 when any failed
// (the others are still done) or the command line is unusable.
int runConventional(int argc, const char* const* argv);

}  // namespace vesk
