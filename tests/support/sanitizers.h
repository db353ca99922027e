// SPDX-License-Identifier: MIT
// Whether the build runs under AddressSanitizer, whose allocator aborts on
// requests it cannot serve instead of returning null; and whether a
// sanitizer (AddressSanitizer or ThreadSanitizer) owns malloc, so that a
// test program cannot replace it.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZOLVA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOLVA_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define ZOLVA_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZOLVA_TEST_TSAN 1
#endif
#endif

#if defined(ZOLVA_TEST_ASAN) || defined(ZOLVA_TEST_TSAN)
#define ZOLVA_TEST_SANITIZER_ALLOCATOR 1
#endif

namespace zolva::test {
#ifdef ZOLVA_TEST_ASAN
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#ifdef ZOLVA_TEST_SANITIZER_ALLOCATOR
inline constexpr bool kSanitizerAllocator = true;
#else
inline constexpr bool kSanitizerAllocator = false;
#endif
}  // namespace zolva::test
