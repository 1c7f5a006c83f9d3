// sanitized_build.h - what a test may do less of under ThreadSanitizer,
// where every memory access costs some twenty times more. A sweep over data
// cases (cuts, flipped bits, samples) takes every few cases there, and a run
// of the program fewer thread counts: the threads run the same paths, which
// is what the sanitizer checks; the Release and AddressSanitizer builds run
// every case.
#pragma once

#include <cstddef>

namespace vesk {
namespace test {

#if defined(__SANITIZE_THREAD__)
constexpr bool THREAD_SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool THREAD_SANITIZED = true;
#else
constexpr bool THREAD_SANITIZED = false;
#endif
#else
constexpr bool THREAD_SANITIZED = false;
#endif

// The step through a sweep of data cases: 1, or `stride` under
// ThreadSanitizer.
constexpr size_t caseStep(size_t stride) { return THREAD_SANITIZED ? stride : 1; }

}  // namespace test
}  // namespace vesk
