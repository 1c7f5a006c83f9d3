// thread_setting.cpp - parsing VESK_THREADS.
#include "thread_setting.h"

#include <cstdlib>

namespace vesk {

// When the text is refused, *threads is left at 0, so the caller must look at the result.
bool threadSetting(unsigned* threads) {
    const char* text = std::getenv("VESK_THREADS");
    *threads = 0;
    if (text == nullptr || *text == '\0') return true;
    unsigned long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        // Capping after each digit keeps the next step at 40969 or less, so no number of digits
        // can overflow.
        if (value > 4096) value = 4096;  // more threads than this never help
    }
    if (value == 0) return false;
    *threads = static_cast<unsigned>(value);
    return true;
}

}  // namespace vesk
