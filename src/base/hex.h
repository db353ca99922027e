// SPDX-License-Identifier: MIT
// Hex digits: lowercase out, either case in.
#pragma once

#include <cstdint>
#include <span>

namespace zolva {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// Two digits per byte onto any string with push_back().
template <class Out>
void append_hex(Out& out, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0xf]);
  }
}

// The value of one hex digit, or -1 for any other character.
constexpr int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace zolva
