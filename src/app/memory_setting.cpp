// memory_setting.cpp - parsing a memory limit and VESK_MEMLIMIT.
#include "memory_setting.h"

#include <cstdlib>

namespace vesk {

// Takes an optional unit letter off the end, then builds the number digit by digit, writing the
// result only on success; the environment reader handles unset and empty values itself and passes
// on the rest.
bool readMemoryLimit(const std::string& text, uint64_t* bytes) {
    size_t digits = text.size();
    if (digits == 0) return false;
    unsigned shift = 0;
    switch (text[digits - 1]) {
        case 'k':
        case 'K': shift = 10; break;
        case 'm':
        case 'M': shift = 20; break;
        case 'g':
        case 'G': shift = 30; break;
        default: break;
    }
    if (shift != 0) --digits;
    if (digits == 0) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tested before multiplying, since the product would wrap: after 1844674407370955161 a 5
        // still fits, a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    // The shift would drop high bits silently; with g the largest count is 17179869183.
    if (value > (UINT64_MAX >> shift)) return false;
    *bytes = value << shift;
    return true;
}

bool memoryLimitSetting(uint64_t* bytes) {
    const char* text = std::getenv("VESK_MEMLIMIT");
    *bytes = 0;
    if (text == nullptr || *text == '\0') return true;
    if (readMemoryLimit(text, bytes)) return true;
    *bytes = 0;
    return false;
}

}  // namespace vesk
