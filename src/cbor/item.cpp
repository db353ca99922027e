// SPDX-License-Identifier: MIT
#include "cbor/item.h"

#include <algorithm>
#include <bit>

namespace zolva::cbor {

namespace {

// Turns 128-bit integers into CBOR items, using a tagged byte string where a 64-bit argument is
// too small, and compares item trees by content.
constexpr Int128 kTwoTo64 = static_cast<Int128>(UInt128{1} << 64);

}  // namespace

Bytes big_endian_magnitude(UInt128 magnitude) {
  Bytes out;
  out.reserve(sizeof(UInt128));
  for (int shift = 120; shift >= 0; shift -= 8) {
    const auto byte = static_cast<std::uint8_t>(magnitude >> shift);
    // Zero bytes are dropped only ahead of the first nonzero one: 0x0100 gives 01 00, and a
    // magnitude of zero gives no bytes.
    if (byte != 0 || !out.empty()) out.push_back(byte);
  }
  return out;
}

Item Item::from_int128(Int128 value) {
  if (value >= kTwoTo64) {
    return tag(kTagPositiveBignum, bytes(big_endian_magnitude(static_cast<UInt128>(value))));
  }
  // -2^64 itself stays an integer: -1 - value is then 2^64-1, the largest argument.
  if (value < -kTwoTo64) {
    return tag(kTagNegativeBignum, bytes(big_endian_magnitude(static_cast<UInt128>(-1 - value))));
  }
  if (value < 0) {
    return integer(Integer{true, static_cast<std::uint64_t>(-1 - value)});
  }
  return integer(Integer{false, static_cast<std::uint64_t>(value)});
}

// Recursive: trees that come from the wire are bounded by the reader's
// nesting budget, and the library builds only shallow ones.
bool operator==(const Item& a, const Item& b) {
  // Must come first, as the cases below read b as a's kind.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Integer: return a.as_integer() == b.as_integer();
    case Kind::Bytes:
    case Kind::Text: return std::ranges::equal(a.data(), b.data());
    // By bits, 0.0 and -0.0 are unequal.
    case Kind::Float: return std::bit_cast<std::uint64_t>(a.as_float()) == std::bit_cast<std::uint64_t>(b.as_float());
    case Kind::Bool: return a.as_bool() == b.as_bool();
    case Kind::Null: return true;
    case Kind::Tag: return a.tag_number() == b.tag_number() && a.tagged() == b.tagged();
    case Kind::Array:
    // Order counts: maps holding the same pairs in another order are unequal.
    case Kind::Map: return std::ranges::equal(a.children(), b.children());
  }
  return false;
}

}  // namespace zolva::cbor
