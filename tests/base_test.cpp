// SPDX-License-Identifier: MIT
// The text functions of src/base: formatting (format.h) and texts that are
// owned or constant (text.h).
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/text.h"

namespace zolva {
namespace {

TEST(Format, FloatsInPlainShortestDecimal) {
  const std::pair<double, std::string> cases[] = {
      {1.5, "1.5"},
      {2.0, "2.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {100000.0, "100000.0"},
      {123.456, "123.456"},
      {1e21, "1000000000000000000000.0"},
      {1e300, "1" + std::string(300, '0') + ".0"},
      {1.5e-7, "0.00000015"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      // Powers of two, whose gap below is half the gap above: the shortest
      // text lies one unit above the correctly rounded one.
      {0x1p-24, "0.00000005960464477539063"},
      {0x1p-44, "0.00000000000005684341886080802"},
      {0x1p89, "618970019642690200000000000.0"},
      {-1.7976931348623157e308, "-17976931348623157" + std::string(292, '0') + ".0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::bit_cast<double>(std::uint64_t{0xfff8000000000001}), "NaN"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(std::string_view(format_float_plain(value)), expected);
  }
}

// The reference: the shortest round-trip digits of the standard library's
// own conversion, laid out without an exponent.
std::string plain_reference(double value) {
  char buffer[64];
  const auto converted = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string text(buffer, converted.ptr);
  const std::size_t e = text.find('e');
  const bool negative = text[0] == '-';
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const int point = std::stoi(text.substr(e + 1)) + 1;  // digits before the point
  const int count = static_cast<int>(digits.size());
  std::string out = negative ? "-" : "";
  if (point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  if (point >= count) return out + digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
  return out + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
}

// Formats every value and compares with the reference; names the first few
// that differ.
void expect_shortest(const std::vector<double>& values) {
  std::size_t wrong = 0;
  for (const double value : values) {
    const std::string got(std::string_view(format_float_plain(value)));
    const std::string want = plain_reference(value);
    if (got == want) continue;
    if (++wrong <= 10) {
      ADD_FAILURE() << std::hexfloat << value << ": " << got << ", shortest is " << want;
    }
  }
  EXPECT_EQ(wrong, 0u) << "of " << values.size();
}

TEST(Format, FloatsAreTheShortestTextThatReadsBack) {
  {
    SCOPED_TRACE("every power of two, both signs");
    std::vector<double> values;
    for (int exponent = -1074; exponent <= 1023; ++exponent) {
      values.push_back(std::ldexp(1.0, exponent));
      values.push_back(-std::ldexp(1.0, exponent));
    }
    expect_shortest(values);
  }
  {
    SCOPED_TRACE("the extremes of half, single and double width, and subnormals");
    std::vector<double> values = {
        65504.0,                                                        // largest half
        0x1p-14,                                                        // smallest normal half
        0x1.ff8p-15,                                                    // largest subnormal half
        0x1p-24,                                                        // smallest subnormal half
        static_cast<double>(std::numeric_limits<float>::max()),         //
        static_cast<double>(std::numeric_limits<float>::min()),         //
        static_cast<double>(std::numeric_limits<float>::denorm_min()),  //
        std::numeric_limits<double>::max(),                             //
        std::numeric_limits<double>::min(),                             //
        std::numeric_limits<double>::denorm_min(),                      //
        std::bit_cast<double>(0x000fffffffffffffu),                     // largest subnormal double
        std::nextafter(1.0, 2.0),
        std::nextafter(1.0, 0.0),
    };
    std::mt19937_64 random(24);
    for (int i = 0; i < 2000; ++i) values.push_back(std::bit_cast<double>(random() >> 12));  // subnormals
    expect_shortest(values);
  }
  {
    SCOPED_TRACE("random doubles");
    std::vector<double> values;
    std::mt19937_64 random(8949);
    while (values.size() < 300000) {
      const double value = std::bit_cast<double>(random());
      if (std::isfinite(value)) values.push_back(value);
    }
    expect_shortest(values);
  }
}

// The digits come in groups of nine: zeros inside a group, and groups of
// zeros, must stay; the leading group must lose its zeros.
TEST(Format, DecimalOfEveryWidth) {
  const UInt128 e18 = 1'000'000'000'000'000'000u;
  const std::pair<UInt128, const char*> cases[] = {
      {0, "0"},
      {7, "7"},
      {999'999'999, "999999999"},
      {1'000'000'000, "1000000000"},
      {1'000'000'007, "1000000007"},
      {e18, "1000000000000000000"},
      {e18 * 10, "10000000000000000000"},
      {UInt128{1} << 64, "18446744073709551616"},
      // Groups of nine that are all zero, and parts of 32 bits that are.
      {UInt128{1} << 32, "4294967296"},
      {(UInt128{1} << 32) * 1'000'000'000, "4294967296000000000"},
      {(UInt128{1} << 64) * 1'000'000'000, "18446744073709551616000000000"},
      {UInt128{1} << 96, "79228162514264337593543950336"},
      {e18 * 1'000'000'000, "1000000000000000000000000000"},
      {e18 * e18 + 5, "1000000000000000000000000000000000005"},
      {~UInt128{0}, "340282366920938463463374607431768211455"},
  };
  for (const auto& [value, expected] : cases) {
    String out;
    append_decimal(out, false, value);
    EXPECT_EQ(std::string_view(out), expected);
  }
  String negative;
  append_decimal(negative, true, 1'000'000'000);
  EXPECT_EQ(std::string_view(negative), "-1000000000");
}

// Quoting one byte at a time, as the notation reads: the bulk quoting must
// give the same text for every byte value wherever it falls in a word.
std::string quoted_char_by_char(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          const char digits[] = "0123456789abcdef";
          out += "\\u00";
          out += digits[byte >> 4];
          out += digits[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

TEST(Format, QuotingInBulkMatchesQuotingByteByByte) {
  std::mt19937 random(8);
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 70, 'x');
    // Mostly plain text, with any byte now and then.
    for (char& c : text) c = static_cast<char>(random() % 4 == 0 ? random() % 256 : 'a' + random() % 26);
    String out = make_string("prefix ");
    append_quoted(out, text);
    ASSERT_EQ(std::string(out), "prefix " + quoted_char_by_char(text)) << testing::PrintToString(text);
    // Nested levels in one pass: what quoting the quoted text again puts
    // between its quotes.
    std::string quoted = text;
    for (unsigned levels = 0; levels <= 3; ++levels) {
      String nested;
      append_escaped(nested, text, levels);
      ASSERT_EQ(std::string(nested), quoted) << levels << " levels of " << testing::PrintToString(text);
      quoted = quoted_char_by_char(quoted);
      quoted = quoted.substr(1, quoted.size() - 2);
    }
  }
}

// Texts longer than the window escaping writes in, into a string and into an
// owned text whose block starts too small: the same as byte by byte.
TEST(Format, LongTextsEscapeAcrossWindowsAndGrowth) {
  std::mt19937 random(9);
  for (int round = 0; round < 400; ++round) {
    std::string text(random() % 3000, 'x');
    const auto density = 1 + random() % 40;
    for (char& c : text) {
      c = static_cast<char>(random() % density == 0 ? random() % 256 : 'a' + random() % 26);
    }
    const auto levels = static_cast<unsigned>(round % 4);
    std::string expected = text;
    for (unsigned level = 0; level < levels; ++level) {
      expected = quoted_char_by_char(expected);
      expected = expected.substr(1, expected.size() - 2);
    }
    String in_string = make_string("<");
    append_escaped(in_string, text, levels);
    ASSERT_EQ(std::string(in_string), "<" + expected) << levels << " levels of " << testing::PrintToString(text);
    TextBuilder builder(static_cast<std::size_t>(round % 64));
    builder.append("<");
    append_escaped(builder, text, levels);
    const MaybeConstText built = std::move(builder).take();
    ASSERT_EQ(built.view(), "<" + expected) << levels << " levels of " << testing::PrintToString(text);
  }
}

// Longer than any small-string buffer, so an owned text lives on the heap and
// a leak or a wrong free shows under the sanitizers.
constexpr std::string_view kLong = "a text long enough to need its own allocation on the heap";

TEST(MaybeConstText, ConstantIsReferencedAndOwnedIsCopied) {
  const MaybeConstText constant = MaybeConstText::constant(kLong);
  EXPECT_TRUE(constant.is_constant());
  EXPECT_EQ(constant.view().data(), kLong.data());

  const MaybeConstText owned = MaybeConstText::owned(make_string(kLong));
  EXPECT_FALSE(owned.is_constant());
  EXPECT_EQ(owned.view(), kLong);
  EXPECT_NE(owned.view().data(), kLong.data());

  const MaybeConstText empty;
  EXPECT_EQ(empty.view(), "");
  EXPECT_EQ(MaybeConstText::owned(String()).view(), "");
  static constexpr std::string_view kEmpty;
  EXPECT_EQ(MaybeConstText::constant(kEmpty).view(), "");
  const MaybeConstText copied = owned;
  EXPECT_EQ(copied.view(), kLong);
  EXPECT_NE(copied.view().data(), owned.view().data());
}

TEST(MaybeConstText, ReleaseAfterMoveAndReassignment) {
  // Each assignment replaces an owned text by a constant or the other way round;
  // the sanitizers report a leaked owned text or a freed constant.
  MaybeConstText text = MaybeConstText::owned(make_string(kLong));
  text = MaybeConstText::constant(kLong);
  EXPECT_EQ(text.view().data(), kLong.data());
  text = MaybeConstText::owned(make_string(kLong));
  MaybeConstText moved = std::move(text);
  EXPECT_EQ(moved.view(), kLong);
  moved = MaybeConstText::constant(kLong);
  EXPECT_TRUE(moved.is_constant());
}

}  // namespace
}  // namespace zolva
