// SPDX-License-Identifier: MIT
// Whether the build runs under AddressSanitizer, whose allocator aborts on
// requests it cannot serve instead of returning null.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZOLVA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOLVA_TEST_ASAN 1
#endif
#endif

namespace zolva::test {
#ifdef ZOLVA_TEST_ASAN
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
}  // namespace zolva::test
