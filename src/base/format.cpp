// SPDX-License-Identifier: MIT
#include "base/format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Quoting in bulk: sixteen bytes at a time are tested for a byte that needs
// an escape, and the runs between escapes are appended whole.

namespace {

bool needs_escape(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == '"' || byte == '\\' || byte == 0x7f;
}

// Finds the bytes quoting escapes (below 0x20, a quote, a backslash, DEL)
// sixteen at a time, in vector compares. The bytes compared against are
// spread from values the compiler cannot see through (an empty asm statement
// may have changed them), so they are built in registers once rather than
// kept as constants.
class EscapeFinder {
 public:
  static constexpr std::size_t kBlock = 16;

  EscapeFinder() noexcept {
    std::uint8_t space = 0x20;
    std::uint8_t quote = '"';
    std::uint8_t backslash = '\\';
    std::uint8_t del = 0x7f;
    asm("" : "+r"(space), "+r"(quote), "+r"(backslash), "+r"(del));
    space_ = Lane{} + space;
    quote_ = Lane{} + quote;
    backslash_ = Lane{} + backslash;
    del_ = Lane{} + del;
  }
  // The block's bytes that need an escape: 0xff for each, in two words of
  // eight bytes in memory order.
  void find(const char* block, std::uint64_t (&found)[2]) const noexcept {
    Lane bytes;
    std::memcpy(&bytes, block, sizeof bytes);
    const auto hits = (bytes < space_) | (bytes == quote_) | (bytes == backslash_) | (bytes == del_);
    static_assert(sizeof hits == sizeof found);
    std::memcpy(found, &hits, sizeof found);
  }

 private:
  using Lane [[gnu::vector_size(kBlock)]] = std::uint8_t;
  Lane space_;
  Lane quote_;
  Lane backslash_;
  Lane del_;
};

// Runs of bytes and escapes gathered on the stack and appended to the text
// a block at a time: one append per block rather than two per escape.
class Staged {
 public:
  static constexpr std::size_t kRoom = 512;
  static constexpr std::size_t kLongestEscape = 16;

  // The block is written before it is read: not filled here.
  explicit Staged(String& out) noexcept : out_(out) {}  // NOLINT(cppcoreguidelines-pro-type-member-init)
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;

  // Leaves room for one escape behind what it adds.
  void add(const char* bytes, std::size_t size) {
    if (used_ + size > kRoom - kLongestEscape) {
      flush();
      if (size > kRoom - kLongestEscape) {
        out_.append(bytes, size);
        return;
      }
    }
    std::memcpy(block_ + used_, bytes, size);
    used_ += size;
  }
  // The room for one escape, after add(); commit() takes what was written.
  char* room() noexcept { return block_ + used_; }
  void commit(std::size_t size) noexcept { used_ += size; }
  void flush() {
    out_.append(block_, used_);
    used_ = 0;
  }

 private:
  String& out_;
  std::size_t used_ = 0;
  char block_[kRoom];
};

// The escape of one byte that needs one, `levels` (1 to 3) times over.
// Each level doubles the backslashes of the one inside it and escapes its
// quote, so a level-1 escape \X becomes 2^(levels-1) backslashes and X; a
// quote ends up behind 2^levels - 1 backslashes, a backslash as 2^levels.
void append_escape(Staged& out, char c, unsigned levels) {
  constexpr std::string_view kLetters = "btnvfr";  // \b \t \n (\v) \f \r
  char* const escape = out.room();
  const std::size_t doubled = std::size_t{1} << (levels - 1);
  std::size_t size = c == '"' ? 2 * doubled - 1 : c == '\\' ? 2 * doubled : doubled;
  // Eight backslashes, as many as three levels take; only `size` count.
  static_assert(kMaxEscapeLevels <= 3);
  std::fill_n(escape, 8, '\\');
  const auto byte = static_cast<unsigned char>(c);
  if (c == '"') {
    escape[size++] = '"';
  } else if (c != '\\') {
    if (byte >= '\b' && byte <= '\r' && byte != '\v') {
      escape[size++] = kLetters[byte - '\b'];
    } else {
      constexpr std::string_view kDigits = "0123456789abcdef";
      escape[size++] = 'u';
      escape[size++] = '0';
      escape[size++] = '0';
      escape[size++] = kDigits[byte >> 4];
      escape[size++] = kDigits[byte & 0xf];
    }
  }
  out.commit(size);
}

}  // namespace

void append_escaped(String& out, std::string_view text, unsigned levels) {
  if (levels > kMaxEscapeLevels) [[unlikely]] {
    internal_fault("zolva: a text escaped too deep");
  }
  if (levels == 0) {
    out.append(text);
    return;
  }
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;  // where the bytes not yet appended start
  std::size_t at = 0;
  Staged staged(out);
  const auto escape_at = [&](std::size_t position) {
    staged.add(data + run, position - run);
    append_escape(staged, data[position], levels);
    run = position + 1;
  };
  const EscapeFinder finder;
  constexpr std::uint64_t kByteTops = 0x8080808080808080;
  for (; size - at >= EscapeFinder::kBlock; at += EscapeFinder::kBlock) {
    std::uint64_t found[2];
    finder.find(data + at, found);
    if ((found[0] | found[1]) == 0) continue;
    for (std::size_t half = 0; half < 2; ++half) {
      const std::size_t start = at + half * sizeof(std::uint64_t);
      if constexpr (std::endian::native == std::endian::little) {
        // One bit a byte found; the lowest is the first in memory.
        for (std::uint64_t bits = found[half] & kByteTops; bits != 0; bits &= bits - 1) {
          escape_at(start + static_cast<std::size_t>(std::countr_zero(bits)) / 8);
        }
      } else {
        for (std::size_t i = start; i < start + sizeof(std::uint64_t); ++i) {
          if (needs_escape(data[i])) escape_at(i);
        }
      }
    }
  }
  for (; at < size; ++at) {
    if (needs_escape(data[at])) escape_at(at);
  }
  staged.add(data + run, size - run);
  staged.flush();
}

void append_quoted(String& out, std::string_view text) {
  // Room for the text as it is: most texts need few escapes or none.
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  append_escaped(out, text, 1);
  out.push_back('"');
}

}  // namespace zolva
