// SPDX-License-Identifier: MIT
#include "cbor/writer.h"

#include <bit>
#include <limits>

namespace zolva::cbor {

namespace {

// Appends CBOR items to a byte buffer. write_item() switches on the item's kind and calls itself
// for tags, arrays and maps, so a nested item is written depth first, its head before its content.
// Heads go through write_head(), and a float goes out at the first width, from half up to double,
// that gives back the same 64 bits. The float helpers work in pairs for this: to_half() and
// to_single() may lose bits, and widen_half() and widen_single() show whether they did. The only
// state carried between calls is the buffer itself.
void append_big_endian(Bytes& out, std::uint64_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

constexpr std::uint64_t kExponentMask = std::uint64_t{0x7ff} << 52;
constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << 52) - 1;

// An exponent of all ones with a zero fraction is an infinity, so both tests are needed.
bool is_nan_bits(std::uint64_t bits) { return (bits & kExponentMask) == kExponentMask && (bits & kFractionMask) != 0; }

// Rounds `value` right by `shift` bits, to nearest with ties to even.
std::uint64_t round_shift(std::uint64_t value, int shift) {
  // Shifting a 64-bit value by 64 or more is undefined, so large shifts leave here; to_half() can
  // ask for up to 1050.
  if (shift >= 64) return 0;  // value < 2^53 stays below half of 2^shift
  const std::uint64_t kept = value >> shift;
  const std::uint64_t rest = value & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  // On a tie the even neighbour wins: 5 shifted by 1 gives 2, while 7 shifted by 1 gives 4. The
  // shift must be at least 1 for `half` to exist.
  return (rest > half || (rest == half && (kept & 1) != 0)) ? kept + 1 : kept;
}

// Double to half precision, to nearest with ties to even; overflow gives an
// infinity.
std::uint16_t to_half(std::uint64_t bits) {
  const auto sign = static_cast<std::uint16_t>((bits >> 48) & 0x8000);
  const auto exponent = static_cast<int>((bits & kExponentMask) >> 52);
  const std::uint64_t fraction = bits & kFractionMask;
  if (exponent == 0x7ff) {
    if (fraction == 0) return static_cast<std::uint16_t>(sign | 0x7c00);
    // The top 10 of the 52 fraction bits stay. Setting the quiet bit changes a signalling NaN, so
    // write_float() finds a mismatch at half and single width and writes all eight bytes.
    return static_cast<std::uint16_t>(sign | 0x7e00 | (fraction >> 42));
  }
  if (exponent == 0) return sign;  // zero, or a double subnormal: far below half's range
  const int unbiased = exponent - 1023;
  // 2^16 and above is past the half range. Values just below it can still round up to infinity
  // further down: 65520 gives (29 << 10) + 2048 = 0x7c00.
  if (unbiased > 15) return static_cast<std::uint16_t>(sign | 0x7c00);
  const std::uint64_t mantissa = fraction | (std::uint64_t{1} << 52);
  std::uint64_t magnitude;
  // The mantissa still has its leading 1, which adds one to the exponent field after the shift.
  // The bias added here is therefore 14, not 15: for 1.0, (14 << 10) + 1024 = 0x3c00.
  if (unbiased >= -14) {
    // A carry out of the mantissa steps the exponent up, to infinity at the top.
    magnitude = (static_cast<std::uint64_t>(unbiased + 14) << 10) + round_shift(mantissa, 42);
  } else {
    // Subnormal half: value / 2^-24, rounded; 1024 lands on the smallest normal.
    magnitude = round_shift(mantissa, 28 - unbiased);
  }
  return static_cast<std::uint16_t>(sign | magnitude);
}

// Exact, as each half value has a double equal to it. write_float() relies on this to tell whether
// to_half() lost bits.
std::uint64_t widen_half(std::uint16_t half) {
  const std::uint64_t sign = static_cast<std::uint64_t>(half & 0x8000) << 48;
  const int exponent = (half >> 10) & 0x1f;
  const std::uint64_t fraction = half & 0x3ffu;
  if (exponent == 0x1f) return sign | kExponentMask | (fraction << 42);
  if (exponent != 0) return sign | (static_cast<std::uint64_t>(exponent - 15 + 1023) << 52) | (fraction << 42);
  if (fraction == 0) return sign;
  // Subnormal half: normalise into a double exponent.
  int shift = 0;
  std::uint64_t mantissa = fraction;
  // Ends because the fraction is not zero here. For the half 0x0001 it shifts 10 times, and the
  // exponent field becomes 1023 - 14 - 10 = 999, which is 2^-24.
  while ((mantissa & 0x400) == 0) {
    mantissa <<= 1;
    ++shift;
  }
  return sign | (static_cast<std::uint64_t>(1023 - 14 - shift) << 52) | ((mantissa & 0x3ff) << 42);
}

// Double to single precision; a NaN keeps its sign and top 23 fraction bits
// and becomes quiet, as the conversion instruction does.
std::uint32_t to_single(std::uint64_t bits) {
  if (is_nan_bits(bits)) {
    return static_cast<std::uint32_t>(((bits >> 32) & 0x80000000u) | 0x7fc00000u | ((bits & kFractionMask) >> 29));
  }
  return std::bit_cast<std::uint32_t>(static_cast<float>(std::bit_cast<double>(bits)));
}

std::uint64_t widen_single(std::uint32_t single) {
  // NaN bits are moved by hand, so the fraction arrives unchanged whatever a float conversion
  // would do to it.
  if ((single & 0x7f800000u) == 0x7f800000u && (single & 0x7fffffu) != 0) {
    return (static_cast<std::uint64_t>(single & 0x80000000u) << 32) | kExponentMask |
           (static_cast<std::uint64_t>(single & 0x7fffffu) << 29);
  }
  return std::bit_cast<std::uint64_t>(static_cast<double>(std::bit_cast<float>(single)));
}

}  // namespace

void write_head(Bytes& out, Major major, std::uint64_t argument) {
  std::uint8_t head[kMaxHeadSize];
  // encode_head() returns how many bytes it used, and just those are appended; the rest of `head`
  // is never read.
  out.insert(out.end(), head, head + encode_head(major, argument, head));
}

namespace {

// Same element type on both sides, so the copy is one memmove.
void write_string(Bytes& out, Major major, std::span<const std::uint8_t> content) {
  // The length counts bytes, not characters.
  write_head(out, major, content.size());
  out.insert(out.end(), content.data(), content.data() + content.size());
}

}  // namespace

void write_text(Bytes& out, std::string_view text) {
  write_string(out, Major::Text, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void write_bytes(Bytes& out, std::span<const std::uint8_t> bytes) { write_string(out, Major::Bytes, bytes); }

void write_float(Bytes& out, double value) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const std::uint16_t half = to_half(bits);
  // Compares bits, not values: a NaN never equals itself, and -0.0 equals 0.0. 1.5 passes here as
  // 0x3e00, 100000.0 becomes an infinity and goes on to single, and 0.1 needs all eight bytes.
  if (widen_half(half) == bits) {
    out.push_back(initial_byte(Major::Simple, kAdditionalTwoBytes));
    append_big_endian(out, half, 2);
    return;
  }
  const std::uint32_t single = to_single(bits);
  if (widen_single(single) == bits) {
    out.push_back(initial_byte(Major::Simple, kAdditionalFourBytes));
    append_big_endian(out, single, 4);
    return;
  }
  out.push_back(initial_byte(Major::Simple, kAdditionalEightBytes));
  append_big_endian(out, bits, 8);
}

void write_item(Bytes& out, const Item& item) {
  switch (item.kind()) {
    case Kind::Integer: {
      const Integer n = item.as_integer();
      // For a negative number CBOR stores -1 - n, so -5 goes out with the argument 4.
      write_head(out, n.negative ? Major::Negative : Major::Unsigned, n.argument);
      return;
    }
    case Kind::Bytes: write_bytes(out, item.data()); return;
    case Kind::Text: write_text(out, item.as_text()); return;
    case Kind::Float: write_float(out, item.as_float()); return;
    case Kind::Bool: out.push_back(initial_byte(Major::Simple, item.as_bool() ? kSimpleTrue : kSimpleFalse)); return;
    case Kind::Null: out.push_back(initial_byte(Major::Simple, kSimpleNull)); return;
    case Kind::Tag:
      // A tag head has no length; exactly one item must follow it.
      write_head(out, Major::Tag, item.tag_number());
      write_item(out, item.tagged());
      return;
    case Kind::Array:
      write_head(out, Major::Array, item.elements().size());
      for (const Item& element : item.elements()) write_item(out, element);
      return;
    case Kind::Map:
      // The head counts pairs, not items: after a head of 2 come four items, each key before its
      // value.
      write_head(out, Major::Map, item.pair_count());
      for (std::size_t i = 0; i < item.pair_count(); ++i) {
        write_item(out, item.key(i));
        write_item(out, item.value(i));
      }
      return;
  }
}

}  // namespace zolva::cbor
