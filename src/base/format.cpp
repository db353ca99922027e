// SPDX-License-Identifier: MIT
#include "base/format.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zolva {

// Nine digits at a time, by 64-bit divisions of the magnitude's 32-bit
// parts: a 128-bit division would bring the compiler's half-kilobyte
// runtime routine into the library for this one use.
void append_decimal(String& out, bool negative, UInt128 magnitude) {
  constexpr std::uint32_t kNineDigits = 1'000'000'000;
  std::uint32_t parts[4];  // most significant first
  for (std::size_t i = 0; i < 4; ++i) parts[i] = static_cast<std::uint32_t>(magnitude >> (96 - 32 * i));
  char digits[40];
  char* cursor = digits + sizeof digits;
  bool higher = true;
  while (higher) {
    std::uint64_t rest = 0;
    higher = false;
    for (std::uint32_t& part : parts) {
      const std::uint64_t value = rest << 32 | part;
      part = static_cast<std::uint32_t>(value / kNineDigits);
      rest = value % kNineDigits;
      higher = higher || part != 0;
    }
    // Below higher digits, all nine; the leading group without its zeros.
    auto group = static_cast<std::uint32_t>(rest);
    for (int written = 0; written == 0 || (higher ? written < 9 : group != 0); ++written) {
      *--cursor = static_cast<char>('0' + group % 10);
      group /= 10;
    }
  }
  if (negative) out.push_back('-');
  out.append(cursor, static_cast<std::size_t>(digits + sizeof digits - cursor));
}

namespace {

// A decimal mantissa × 10^exponent, the mantissa of at most 17 digits.
struct Decimal {
  std::uint64_t mantissa;
  int exponent;
};

// Whether the decimal reads back as `magnitude`. The text has no decimal
// point, so the caller's locale has nothing to change in it.
bool reads_back(Decimal decimal, double magnitude) {
  char text[40];
  const int length =
      std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(decimal.mantissa), decimal.exponent);
  if (length < 0 || length >= static_cast<int>(sizeof text)) return false;
  return std::strtod(text, nullptr) == magnitude;
}

// The correctly rounded decimal of `magnitude` with `digits` significant
// digits. Only the digits and the exponent are taken from the C library's
// text, so a locale's decimal comma changes nothing.
Decimal rounded_decimal(double magnitude, int digits) {
  char text[40];
  const int length = std::snprintf(text, sizeof text, "%.*e", digits - 1, magnitude);
  const std::string_view view(text, static_cast<std::size_t>(length < 0 ? 0 : length));
  const std::size_t e = view.find('e');
  Decimal decimal{0, 0};
  for (const char c : view.substr(0, e)) {
    if (c >= '0' && c <= '9') decimal.mantissa = decimal.mantissa * 10 + static_cast<unsigned>(c - '0');
  }
  int exponent = 0;
  for (const char c : view.substr(e + 2)) exponent = exponent * 10 + (c - '0');
  decimal.exponent = (view[e + 1] == '-' ? -exponent : exponent) - (digits - 1);
  return decimal;
}

// The nearest decimal of `digits` significant digits that reads back as
// `magnitude` (finite, not negative), if there is one. The correctly
// rounded candidate is the nearest, and it reads back unless it lies
// outside the interval of values that round to `magnitude`. Around most
// doubles that interval is symmetric, so a candidate outside it has no
// neighbour inside either. An exact power of two is the exception: the gap
// below it is half the gap above, so a candidate just below the interval
// can have its neighbour one unit higher inside, and that neighbour is then
// the nearest candidate that reads back.
bool nearest_reading_back(double magnitude, int digits, bool narrower_below, Decimal& found) {
  const Decimal rounded = rounded_decimal(magnitude, digits);
  if (reads_back(rounded, magnitude)) {
    found = rounded;
    return true;
  }
  if (!narrower_below) return false;
  std::uint64_t smallest = 1;  // the smallest mantissa of `digits` digits
  for (int i = 1; i < digits; ++i) smallest *= 10;
  Decimal above{rounded.mantissa + 1, rounded.exponent};
  if (above.mantissa == smallest * 10) above = {smallest, above.exponent + 1};
  if (!reads_back(above, magnitude)) return false;
  found = above;
  return true;
}

// The shortest decimal that reads back as `magnitude`, and of those the
// nearest. Once a length has a candidate that reads back, every longer one
// has too (it is at least as near), so the length is found by bisection;
// 17 digits always read back. The C library's conversions do the exact
// work, so the library carries no conversion tables of its own.
Decimal shortest_decimal(double magnitude) {
  // A power of two above the smallest normal double: no fraction bits, and a
  // binary exponent whose next lower one is still normal.
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const bool narrower_below = (bits & ((std::uint64_t{1} << 52) - 1)) == 0 && (bits >> 52) > 1;
  Decimal best = rounded_decimal(magnitude, 17);
  int fewest = 1;
  int most = 17;  // a length known to read back
  while (fewest < most) {
    const int digits = (fewest + most) / 2;
    if (nearest_reading_back(magnitude, digits, narrower_below, best)) {
      most = digits;
    } else {
      fewest = digits + 1;
    }
  }
  return best;  // the candidate found at `most`, or the 17 digits
}

}  // namespace

// The shortest round-trip digits, with the decimal point placed by hand so
// no exponent ever shows.
String format_float_plain(double value) {
  if (std::isnan(value)) return make_string("NaN");
  if (std::isinf(value)) return make_string(value < 0 ? "-inf" : "inf");
  const Decimal decimal = shortest_decimal(std::fabs(value));
  char mantissa[24];
  const int mantissa_length =
      std::snprintf(mantissa, sizeof mantissa, "%llu", static_cast<unsigned long long>(decimal.mantissa));
  std::string_view digits(mantissa, static_cast<std::size_t>(mantissa_length));
  // digits before the decimal point
  const long point = static_cast<long>(digits.size()) + decimal.exponent;
  while (digits.size() > 1 && digits.back() == '0') digits.remove_suffix(1);

  String out;
  if (std::signbit(value)) out.push_back('-');
  const auto count = static_cast<long>(digits.size());
  if (point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits);
  } else if (point >= count) {
    out.append(digits);
    out.append(static_cast<std::size_t>(point - count), '0');
    out.append(".0");
  } else {
    out.append(digits.substr(0, static_cast<std::size_t>(point)));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(point)));
  }
  return out;
}

}  // namespace zolva
