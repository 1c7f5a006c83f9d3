// memory_setting.h - the program's decompression memory limit: VESK_MEMLIMIT,
// or none.
#pragma once

#include <cstdint>

namespace vesk {

// Reads VESK_MEMLIMIT: unset or empty gives 0 (no limit); a decimal byte
// count, optionally ending in k, m or g (1024, 1048576, 1073741824; either
// case), gives itself, 0 included (no limit). False for anything else,
// a count beyond 2^64 - 1 bytes among them.
bool memoryLimitSetting(uint64_t* bytes);

}  // namespace vesk
