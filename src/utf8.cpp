/*
 * Finds the length of the longest prefix made of whole, valid UTF-8 sequences; a result equal to
 * the input size means all of it is valid.
 */
#include "utf8.h"

namespace zolva {

std::size_t valid_utf8_prefix(std::span<const std::uint8_t> bytes) noexcept {
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    // Only the second byte's range depends on the lead: after E0, 9F is refused and A0 passes.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return i;
    }
    // Tested before any later byte is read: 61 E2 82 ends inside a sequence and gives 1.
    if (size - i < length) {
      return i;
    }
    const std::uint8_t second = bytes[i + 1];
    if (second < low || second > high) {
      return i;
    }
    for (std::size_t k = 2; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) {
        return i;
      }
    }
    i += length;
  }
  return i;
}

}  // namespace zolva
