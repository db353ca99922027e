// SPDX-License-Identifier: MIT
#include "support/bytes.h"

#include <cstdlib>
#include <optional>

#include "base/hex.h"

namespace zolva::test {

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Two digits per byte: 3 bytes need 6 characters.
  out.reserve(bytes.size() * 2);
  append_hex(out, bytes);
  return out;
}

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  const std::optional<Bytes> bytes = parse_hex(hex);
  // Malformed hex is a mistake in the test itself; stopping here also keeps the empty optional
  // from being dereferenced below.
  if (!bytes) std::abort();
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::string string_from_hex(std::string_view hex) {
  const std::vector<std::uint8_t> bytes = from_hex(hex);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace zolva::test
