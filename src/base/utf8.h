// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zolva {

// Length of the longest prefix of `bytes` that is valid UTF-8 (RFC 3629:
// no overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t valid_utf8_prefix(std::span<const std::uint8_t> bytes) noexcept;

// True when `bytes` is the start of one valid sequence that lacks its last
// byte or bytes.
bool is_incomplete_utf8(std::span<const std::uint8_t> bytes) noexcept;

inline bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
  return valid_utf8_prefix(bytes) == bytes.size();
}
inline bool is_valid_utf8(std::string_view text) noexcept {
  return is_valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace zolva
