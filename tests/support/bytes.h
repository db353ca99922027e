// SPDX-License-Identifier: MIT
// Bytes in tests: hex in both directions, and views as text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zolva::test {

// Lowercase hex without separators.
std::string to_hex(std::span<const std::uint8_t> bytes);
inline std::string to_hex(std::string_view bytes) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Hex digits, whitespace ignored ("a2 66 ..."), read by the tools' own
// parse_hex(); aborts on anything else.
std::vector<std::uint8_t> from_hex(std::string_view hex);
std::string string_from_hex(std::string_view hex);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace zolva::test
