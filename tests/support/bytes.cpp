// SPDX-License-Identifier: MIT
#include "support/bytes.h"

#include <cstdlib>

#include "base/hex.h"

namespace zolva::test {

// Converts between bytes and hex text for tests, aborting on malformed hex so that a mistyped test
// input cannot pass as data.
std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  append_hex(out, bytes);
  return out;
}

namespace {

int digit_value(char c) {
  const int value = hex_value(c);
  if (value < 0) std::abort();
  return value;
}

}  // namespace

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    const int value = digit_value(c);
    if (high < 0) {
      high = value;
    } else {
      // The first digit of a pair is the high half: "a2" gives 10 * 16 + 2 = 162.
      out.push_back(static_cast<std::uint8_t>(high * 16 + value));
      high = -1;
    }
  }
  // A leftover high digit means an odd number of digits, as in "a2 6".
  if (high >= 0) std::abort();
  return out;
}

std::string string_from_hex(std::string_view hex) {
  const std::vector<std::uint8_t> bytes = from_hex(hex);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace zolva::test
