// sanitized_build.h - what a test may do less of in a sanitizer build, where
// every memory access costs several times more (AddressSanitizer) to some
// twenty times more (ThreadSanitizer). A sweep over data cases (every cut,
// every flipped bit, samples) takes every few cases there, and under
// ThreadSanitizer a test takes fewer thread counts: the cases left run the
// same code paths, which is what the sanitizers check; the Release build
// runs every case.
#pragma once

#include <cstddef>

namespace vesk {
namespace test {

#if defined(__has_feature)
#define VESK_TEST_HAS_FEATURE(feature) __has_feature(feature)
#else
#define VESK_TEST_HAS_FEATURE(feature) 0
#endif

#if defined(__SANITIZE_THREAD__) || VESK_TEST_HAS_FEATURE(thread_sanitizer)
constexpr bool THREAD_SANITIZED = true;
#else
constexpr bool THREAD_SANITIZED = false;
#endif
#if defined(__SANITIZE_ADDRESS__) || VESK_TEST_HAS_FEATURE(address_sanitizer)
constexpr bool ADDRESS_SANITIZED = true;
#else
constexpr bool ADDRESS_SANITIZED = false;
#endif

// The step through a sweep of data cases: 1, or `stride` in a sanitizer
// build.
constexpr size_t caseStep(size_t stride) { return THREAD_SANITIZED || ADDRESS_SANITIZED ? stride : 1; }

// The case after `at` in a sweep over [0, end) whose last cases matter most
// (cuts near the end of a stream): every `stride`-th case in a sanitizer
// build, but the last `tail` cases all.
constexpr size_t nextCase(size_t at, size_t end, size_t stride, size_t tail = 8) {
    return at + (at + tail >= end ? 1 : caseStep(stride));
}

}  // namespace test
}  // namespace vesk
