// SPDX-License-Identifier: MIT
#include "support/cbor.h"

#include <bit>

#include "support/bytes.h"

namespace zolva::test {

// Encodes CBOR values into byte strings by plain concatenation. Nearly everything rests on head(),
// which writes the major type and argument; strings, arrays, maps and tags append their content
// after it. Nothing checks that the result is well formed, so hex() can splice in deliberately
// broken bytes.
Cbor hex(std::string_view digits) { return Cbor(from_hex(digits)); }

// The major type fills the top three bits of the first byte. For example, head(0, 500) needs two
// argument bytes, so it yields 19 01 f4: 25 in the low bits, then 500 in big-endian order.
Cbor head(std::uint8_t major, std::uint64_t argument) {
  const auto initial = static_cast<std::uint8_t>(major << 5);
  if (argument < 24) return Cbor({static_cast<std::uint8_t>(initial | argument)});
  const int width = argument <= 0xff ? 1 : argument <= 0xffff ? 2 : argument <= 0xffffffff ? 4 : 8;
  const int additional = width == 1 ? 24 : width == 2 ? 25 : width == 4 ? 26 : 27;
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(initial | additional)};
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(argument >> (8 * i)));
  return Cbor(std::move(out));
}

Cbor uint64(std::uint64_t value) { return head(0, value); }

// CBOR stores a negative n as -1 - n under major type 1, which equals the bitwise complement: -1
// becomes argument 0, the single byte 20.
Cbor int64(std::int64_t value) {
  // -1 - value without overflow for the most negative value.
  return value >= 0 ? head(0, static_cast<std::uint64_t>(value)) : head(1, ~static_cast<std::uint64_t>(value));
}

Cbor float64(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  std::vector<std::uint8_t> out{0xfb};
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return Cbor(std::move(out));
}

namespace {

// The length in the head counts bytes, not characters, and the content is not checked for valid
// UTF-8.
Cbor string(std::uint8_t major, std::string_view content) {
  return head(major, content.size()) + Cbor(std::vector<std::uint8_t>(content.begin(), content.end()));
}

}  // namespace

Cbor text(std::string_view content) { return string(3, content); }
Cbor bytes(std::string_view content) { return string(2, content); }
Cbor boolean(bool value) { return Cbor({static_cast<std::uint8_t>(value ? 0xf5 : 0xf4)}); }
Cbor null() { return Cbor({0xf6}); }
Cbor tag(std::uint64_t number, const Cbor& content) { return head(6, number) + content; }

Cbor array(std::initializer_list<Cbor> elements) {
  Cbor out = head(4, elements.size());
  for (const Cbor& element : elements) out += element;
  return out;
}

// Pairs are written in the order given, without sorting or removing duplicate keys, so tests
// control the exact layout.
Cbor map(std::initializer_list<std::pair<Cbor, Cbor>> pairs) {
  Cbor out = head(5, pairs.size());
  for (const auto& [key, value] : pairs) out += key + value;
  return out;
}

// A depth of 3 gives 81 81 80. The depth must be at least 1, because the unsigned subtraction
// wraps at 0.
Cbor nested_arrays(std::size_t depth) { return repeat(hex("81"), depth - 1) + hex("80"); }

Cbor repeat(const Cbor& piece, std::size_t count) {
  Cbor out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

Cbor response(std::string_view status, const Cbor& payload) {
  return map({{text("status"), text(status)}, {text("payload"), payload}});
}

Cbor response_payload_first(std::string_view status, const Cbor& payload) {
  return map({{text("payload"), payload}, {text("status"), text(status)}});
}

}  // namespace zolva::test
