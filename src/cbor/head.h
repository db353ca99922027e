// SPDX-License-Identifier: MIT
// CBOR heads as the writer, the compile-time manifest encoder, the reader,
// the library's plain forms and the tools all know them: the major types, the
// additional information values, the simple values, the shortest encoding of
// a head, the one decoding of a head's initial byte and argument, and fixed
// runs of wire words built at compile time from their named keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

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

constexpr Major major_of(std::uint8_t initial) { return static_cast<Major>(initial >> 5); }
constexpr std::uint8_t additional_of(std::uint8_t initial) { return initial & 0x1fu; }

// How many argument bytes follow an initial byte with this additional
// information: 0 up to 23, then 1, 2, 4 or 8; kNoArgumentWidth for 28 to 31
// (reserved, or an indefinite length or break), which carry no argument.
inline constexpr std::size_t kNoArgumentWidth = 0xff;
constexpr std::size_t argument_width(std::uint8_t additional) {
  if (additional < kAdditionalOneByte) return 0;
  if (additional > kAdditionalEightBytes) return kNoArgumentWidth;
  return std::size_t{1} << (additional - kAdditionalOneByte);
}

// A head with an argument, as decode_head() finds it.
struct HeadBytes {
  Major major = Major::Unsigned;
  std::uint8_t additional = 0;
  std::uint64_t argument = 0;  // the additional information itself up to 23
};

// The head at `bytes[at]`, when it carries an argument (additional
// information up to 27) and its argument bytes are all there; `at` moves past
// it. Nothing when it does not, `at` then left in any state. Every reader of
// heads goes through this one decoding: the reader's, the item loop's, the
// plain forms' and the tools'.
[[gnu::always_inline]] inline bool decode_head(std::span<const std::uint8_t> bytes, std::size_t& at, HeadBytes& head) {
  if (at >= bytes.size()) return false;
  const std::uint8_t initial = bytes[at++];
  head.major = major_of(initial);
  head.additional = additional_of(initial);
  head.argument = head.additional;
  const std::size_t width = argument_width(head.additional);
  if (width == 0) return true;
  if (width == kNoArgumentWidth || width > bytes.size() - at) return false;
  head.argument = big_endian<std::uint64_t>(std::span(bytes.data() + at, width));
  at += width;
  return true;
}

// Never defined and not constexpr: a call in a constant evaluation stops
// the compilation.
void wire_words_unfilled();

// A fixed run of wire words, written at compile time from the names it
// holds: map heads and texts in shortest form. `kSize` is the run's size;
// bytes() gives them once it is filled exactly, and refuses to compile
// otherwise.
template <std::size_t kSize>
class WireWords {
 public:
  consteval std::array<char, kSize> bytes() const {
    if (size_ != kSize) wire_words_unfilled();
    return bytes_;
  }
  constexpr WireWords& map(std::uint64_t pairs) { return head(Major::Map, pairs); }
  constexpr WireWords& text(std::string_view word) {
    head(Major::Text, word.size());
    for (const char c : word) bytes_[size_++] = c;
    return *this;
  }

 private:
  constexpr WireWords& head(Major major, std::uint64_t argument) {
    std::uint8_t out[kMaxHeadSize] = {};
    const std::size_t size = encode_head(major, argument, out);
    for (std::size_t i = 0; i < size; ++i) bytes_[size_++] = static_cast<char>(out[i]);
    return *this;
  }
  std::array<char, kSize> bytes_ = {};
  std::size_t size_ = 0;
};

// The heads switch width exactly at the boundaries.
static_assert(head_size(23) == 1 && head_size(24) == 2 && head_size(255) == 2);
static_assert(head_size(256) == 3 && head_size(65535) == 3 && head_size(65536) == 5);
static_assert(head_size(0xffffffff) == 5 && head_size(0x100000000) == 9);

}  // namespace zolva::cbor
