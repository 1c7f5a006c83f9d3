// thread_setting.h - the program's thread count: VESK_THREADS, or every
// processor the process may run on.
#pragma once

namespace vesk {

// Reads VESK_THREADS: unset or empty gives 0 (every processor); a positive
// decimal integer gives itself. False for anything else.
bool threadSetting(unsigned* threads);

}  // namespace vesk
