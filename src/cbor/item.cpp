// SPDX-License-Identifier: MIT
#include "item.h"

#include <bit>

namespace zolva::cbor {

namespace {

constexpr Int128 kTwoTo64 = static_cast<Int128>(UInt128{1} << 64);

// The magnitude of a bignum: big-endian, without leading zero bytes.
Bytes big_endian_magnitude(UInt128 magnitude) {
  Bytes out;
  out.reserve(sizeof(UInt128));
  bool leading = true;
  for (int shift = 120; shift >= 0; shift -= 8) {
    const auto byte = static_cast<std::uint8_t>(magnitude >> shift);
    if (leading && byte == 0) continue;
    leading = false;
    out.push_back(byte);
  }
  return out;
}

}  // namespace

Item Item::from_int128(Int128 value) {
  if (value >= kTwoTo64) {
    return tag(2, bytes(big_endian_magnitude(static_cast<UInt128>(value))));
  }
  if (value < -kTwoTo64) {
    return tag(3, bytes(big_endian_magnitude(static_cast<UInt128>(-1 - value))));
  }
  if (value < 0) {
    return integer(Integer{true, static_cast<std::uint64_t>(-1 - value)});
  }
  return integer(Integer{false, static_cast<std::uint64_t>(value)});
}

// Recursive: trees that come from the wire are bounded by the reader's
// nesting budget, and the library builds only shallow ones.
bool operator==(const Item& a, const Item& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::Integer: return a.integer_ == b.integer_;
    case Kind::Bytes:
    case Kind::Text: return a.data_ == b.data_;
    case Kind::Float: return std::bit_cast<std::uint64_t>(a.float_) == std::bit_cast<std::uint64_t>(b.float_);
    case Kind::Bool: return a.bool_ == b.bool_;
    case Kind::Null: return true;
    case Kind::Tag: return a.tag_ == b.tag_ && a.children_ == b.children_;
    case Kind::Array:
    case Kind::Map: return a.children_ == b.children_;
  }
  return false;
}

}  // namespace zolva::cbor
