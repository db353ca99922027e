// SPDX-License-Identifier: MIT
// CBOR heads as the writer, the compile-time manifest encoder and the reader
// all know them: the major types, the additional information values, the
// simple values, and the shortest encoding of a head.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zolva::cbor {

// Each value is written out, as ApiErrorCode's are: they are the wire's.
enum class Major : std::uint8_t {
  Unsigned = 0,
  Negative = 1,
  Bytes = 2,
  Text = 3,
  Array = 4,
  Map = 5,
  Tag = 6,
  Simple = 7,
};

// Additional information: 0 to 23 the argument itself, then 1, 2, 4 or 8
// argument bytes; 31 an indefinite length or, for major type 7, the break.
inline constexpr std::uint8_t kAdditionalOneByte = 24;
inline constexpr std::uint8_t kAdditionalTwoBytes = 25;    // for major type 7: a half-width float
inline constexpr std::uint8_t kAdditionalFourBytes = 26;   // a single-width float
inline constexpr std::uint8_t kAdditionalEightBytes = 27;  // a double-width float
inline constexpr std::uint8_t kAdditionalIndefinite = 31;

inline constexpr std::uint64_t kSimpleFalse = 20;
inline constexpr std::uint64_t kSimpleTrue = 21;
inline constexpr std::uint64_t kSimpleNull = 22;
inline constexpr std::uint64_t kSimpleUndefined = 23;

// The tags of a bignum over its big-endian magnitude n: n and -1 - n.
inline constexpr std::uint64_t kTagPositiveBignum = 2;
inline constexpr std::uint64_t kTagNegativeBignum = 3;

constexpr std::uint8_t initial_byte(Major major, std::uint64_t additional) {
  return static_cast<std::uint8_t>((static_cast<unsigned>(major) << 5) | additional);
}

// The bytes of the shortest head for `argument`: 1, 2, 3, 5 or 9.
constexpr std::size_t head_size(std::uint64_t argument) {
  if (argument < kAdditionalOneByte) return 1;
  if (argument <= 0xff) return 2;
  if (argument <= 0xffff) return 3;
  if (argument <= 0xffffffff) return 5;
  return 9;
}

inline constexpr std::size_t kMaxHeadSize = 9;

// Writes the shortest head into `out` (room for kMaxHeadSize bytes) and
// returns its size: the argument in place up to 23, else in 1, 2, 4 or 8
// big-endian bytes.
constexpr std::size_t encode_head(Major major, std::uint64_t argument, std::uint8_t* out) {
  const std::size_t size = head_size(argument);
  if (size == 1) {
    out[0] = initial_byte(major, argument);
    return 1;
  }
  const std::uint8_t additional = size == 2   ? kAdditionalOneByte
                                  : size == 3 ? kAdditionalTwoBytes
                                  : size == 5 ? kAdditionalFourBytes
                                              : kAdditionalEightBytes;
  out[0] = initial_byte(major, additional);
  for (std::size_t i = 1; i < size; ++i) out[i] = static_cast<std::uint8_t>(argument >> (8 * (size - 1 - i)));
  return size;
}

// The unsigned integer that `bytes` hold, most significant first: a head's
// argument, or a bignum's magnitude.
template <class Unsigned>
constexpr Unsigned big_endian(std::span<const std::uint8_t> bytes) {
  Unsigned value = 0;
  for (const std::uint8_t byte : bytes) value = static_cast<Unsigned>(value << 8) | byte;
  return value;
}

// The heads switch width exactly at the boundaries.
static_assert(head_size(23) == 1 && head_size(24) == 2 && head_size(255) == 2);
static_assert(head_size(256) == 3 && head_size(65535) == 3 && head_size(65536) == 5);
static_assert(head_size(0xffffffff) == 5 && head_size(0x100000000) == 9);

}  // namespace zolva::cbor
