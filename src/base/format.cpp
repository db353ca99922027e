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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// an escape and copied whole; an escape is written over the copy from the
// byte on, and the next block starts behind it.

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
  // Where in the block the first byte that needs an escape is, or kBlock.
  std::size_t first(const char* block) const noexcept {
    Lane bytes;
    std::memcpy(&bytes, block, sizeof bytes);
    const auto hits = (bytes < space_) | (bytes == quote_) | (bytes == backslash_) | (bytes == del_);
#if defined(__SSE2__)
    // One bit a byte, the first in memory lowest; the bit above the block's
    // stands for its end.
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(hits))) | 1u << kBlock;
    return static_cast<std::size_t>(std::countr_zero(bits));
#else
    // 0xff for each byte found, in two words of eight bytes in memory order.
    std::uint64_t found[2];
    static_assert(sizeof hits == sizeof found);
    std::memcpy(found, &hits, sizeof found);
    const std::size_t half = found[0] != 0 ? 0 : 1;
    if (found[half] == 0) return kBlock;
    // The first byte in memory is the lowest one on a little-endian machine.
    const int bits =
        std::endian::native == std::endian::little ? std::countr_zero(found[half]) : std::countl_zero(found[half]);
    return half * sizeof(std::uint64_t) + static_cast<std::size_t>(bits) / 8;
#endif
  }

 private:
  using Lane [[gnu::vector_size(kBlock)]] = std::uint8_t;
  Lane space_;
  Lane quote_;
  Lane backslash_;
  Lane del_;
};

// The most one escape takes: \u00XX behind four backslashes at three levels.
constexpr std::size_t kLongestEscape = 9;
// What escape_some() needs free behind its end to go on: a block copied
// whole and an escape written from its last byte, eight backslashes stored
// at once.
constexpr std::size_t kWindowSlack = 2 * EscapeFinder::kBlock;

// Writes the escape of one byte that needs one, `levels` (1 to 3) times over,
// at `to`; returns its end. Each level doubles the backslashes of the one
// inside it and escapes its quote, so a level-1 escape \X becomes
// 2^(levels-1) backslashes and X; a quote ends up behind 2^levels - 1
// backslashes, a backslash as 2^levels.
char* write_escape(char* to, char c, unsigned levels) {
  constexpr std::string_view kLetters = "btnvfr";  // \b \t \n (\v) \f \r
  const std::size_t doubled = std::size_t{1} << (levels - 1);
  std::size_t size = c == '"' ? 2 * doubled - 1 : c == '\\' ? 2 * doubled : doubled;
  // Eight backslashes, as many as three levels take; only `size` count.
  static_assert(kMaxEscapeLevels <= 3 && kLongestEscape + 8 <= kWindowSlack);
  std::memset(to, '\\', 8);
  const auto byte = static_cast<unsigned char>(c);
  if (c == '"') {
    to[size++] = '"';
  } else if (c != '\\') {
    if (byte >= '\b' && byte <= '\r' && byte != '\v') {
      to[size++] = kLetters[byte - '\b'];
    } else {
      constexpr std::string_view kDigits = "0123456789abcdef";
      to[size++] = 'u';
      to[size++] = '0';
      to[size++] = '0';
      to[size++] = kDigits[byte >> 4];
      to[size++] = kDigits[byte & 0xf];
    }
  }
  return to + size;
}

// Where escape_some() stopped: the end written and the first byte not taken.
struct Escaped {
  char* to;
  const char* from;
};

// Escapes [from, end) into [to, limit) until the text ends or fewer than
// kWindowSlack bytes stay free; `limit` - `to` is at least kWindowSlack.
Escaped escape_some(char* to, const char* limit, const char* from, const char* end, unsigned levels) {
  if (levels > kMaxEscapeLevels) [[unlikely]] {
    internal_fault("zolva: a text escaped too deep");
  }
  const EscapeFinder finder;
  const char* const last = limit - kWindowSlack;
  // A byte takes at most kLongestEscape bytes, so up to `stop` every block
  // has room; the rest of the room is then measured again.
  for (;;) {
    const std::size_t blocks_room = static_cast<std::size_t>(last - to) / kLongestEscape;
    if (end - from < static_cast<std::ptrdiff_t>(EscapeFinder::kBlock) || to > last || blocks_room == 0) break;
    const char* const stop = std::min(end - EscapeFinder::kBlock, from + blocks_room - 1);
    while (from <= stop) {
      const std::size_t plain = finder.first(from);
      std::memcpy(to, from, EscapeFinder::kBlock);
      to += plain;
      from += plain;
      if (plain != EscapeFinder::kBlock) to = write_escape(to, *from++, levels);
    }
  }
  for (; to <= last && from != end; ++from) {
    if (needs_escape(*from)) {
      to = write_escape(to, *from, levels);
    } else {
      *to++ = *from;
    }
  }
  return {to, from};
}

}  // namespace

// A window on the stack, appended as it fills: the string grows as little
// as it would by appending the escapes one by one.
void append_escaped(String& out, std::string_view text, unsigned levels) {
  if (levels == 0) return static_cast<void>(out.append(text));
  constexpr std::size_t kWindow = 512;
  char window[kWindow];  // written before it is read
  const char* from = text.data();
  const char* const end = from + text.size();
  do {
    const Escaped escaped = escape_some(window, window + kWindow, from, end, levels);
    out.append(window, static_cast<std::size_t>(escaped.to - window));
    from = escaped.from;
  } while (from != end);
}

void append_escaped(TextBuilder& out, std::string_view text, unsigned levels) {
  if (levels == 0) return out.append(text);
  const char* from = text.data();
  const char* const end = from + text.size();
  do {
    // Should the room run short, it grows by what the rest may take: its
    // size and an eighth more for escapes.
    const auto rest = static_cast<std::size_t>(end - from);
    char* const to = out.room(kWindowSlack, kWindowSlack + rest + rest / 8);
    const Escaped escaped = escape_some(to, out.limit(), from, end, levels);
    out.commit(escaped.to);
    from = escaped.from;
  } while (from != end);
}

char* TextBuilder::room(std::size_t size, std::size_t grow) {
  if (capacity_ - size_ < size) {
    const std::size_t capacity = size_ + std::max(size, grow);
    block_ = static_cast<char*>(reallocate(block_, kHeader + capacity));
    capacity_ = capacity;
  }
  return block_ + kHeader + size_;
}

void append_quoted(String& out, std::string_view text) {
  // Room for the text as it is: most texts need few escapes or none.
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  append_escaped(out, text, 1);
  out.push_back('"');
}

}  // namespace zolva
