// SPDX-License-Identifier: MIT
#include "support/hex.h"

#include "base/hex.h"

namespace zolva::tools {

// Converts between bytes and hex text for the tools: printing is passed on to the base function,
// parsing is done here digit by digit.
void append_hex(String& out, std::span<const std::uint8_t> bytes) { zolva::append_hex(out, bytes); }

std::optional<Bytes> parse_hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
    const int digit = hex_value(c);
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      // "4 1" gives 4 * 16 + 1, or 0x41, as whitespace may split a pair.
      out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  // A first digit is still waiting for its second.
  if (high >= 0) return std::nullopt;
  return out;
}

}  // namespace zolva::tools
