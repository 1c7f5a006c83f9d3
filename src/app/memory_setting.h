// memory_setting.h - the program's decompression memory limit: a byte count
// as --memlimit and VESK_MEMLIMIT both write it, and the variable's value.
#pragma once

#include <cstdint>
#include <string>

namespace vesk {

// Reads a memory limit: a decimal byte count, optionally ending in k, m or
// g (1024, 1048576, 1073741824; either case); 0 means no limit. False for
// anything else, the empty text and a count beyond 2^64 - 1 bytes among
// them.
bool readMemoryLimit(const std::string& text, uint64_t* bytes);

// Reads VESK_MEMLIMIT: unset or empty gives 0 (no limit), anything else as
// readMemoryLimit. False (and 0) for a value readMemoryLimit refuses.
bool memoryLimitSetting(uint64_t* bytes);

}  // namespace vesk
