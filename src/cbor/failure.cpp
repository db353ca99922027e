// SPDX-License-Identifier: MIT
#include "failure.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zolva::cbor {

namespace {

Failure semantic_with_name(std::string_view prefix, std::string_view name) {
  String message = make_string(prefix);
  message.append(name);
  message.push_back('`');
  return Failure::semantic(std::move(message));
}

}  // namespace

Failure duplicate_field(std::string_view name) { return semantic_with_name("duplicate field `", name); }
Failure missing_field(std::string_view name) { return semantic_with_name("missing field `", name); }

Failure invalid_type(std::string_view found, std::string_view expected) {
  String message = make_string("invalid type: ");
  message.append(found);
  message.append(", expected ");
  message.append(expected);
  return Failure::semantic(std::move(message));
}

String render(const Failure& failure) {
  String out;
  switch (failure.cls) {
    case FailureClass::Io:
      out = make_string("io error: ");
      out.append(kUnexpectedEnd);
      break;
    case FailureClass::Syntax:
      out = make_string("syntax error at offset ");
      append_decimal(out, false, failure.offset);
      break;
    case FailureClass::Semantic:
      out = make_string("semantic error: ");
      append_quoted(out, failure.message);
      break;
    case FailureClass::Nesting: out = make_string("nesting limit exceeded"); break;
  }
  return out;
}

void append_decimal(String& out, bool negative, UInt128 magnitude) {
  char digits[40];
  char* cursor = digits + sizeof digits;
  do {
    *--cursor = static_cast<char>('0' + static_cast<unsigned>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) out.push_back('-');
  out.append(cursor, static_cast<std::size_t>(digits + sizeof digits - cursor));
}

// The shortest round-trip digits: the fewest significant digits whose
// correctly rounded decimal reads back as the same double. The C library's
// formatting and parsing do the exact work, so the shared library carries no
// conversion tables of its own. Both follow the caller's locale alike, and
// only digits and the exponent are taken from the text, so a locale's decimal
// comma changes nothing. The decimal point is then placed by hand, so no
// exponent ever shows.
String format_float_plain(double value) {
  if (std::isnan(value)) return make_string("NaN");
  if (std::isinf(value)) return make_string(value < 0 ? "-inf" : "inf");
  char buffer[64];
  int length = 0;
  for (int precision = 0; precision < 17; ++precision) {
    length = std::snprintf(buffer, sizeof buffer, "%.*e", precision, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  const std::string_view text(buffer, static_cast<std::size_t>(length));

  const std::size_t e = text.find('e');
  int exponent = 0;
  for (const char c : text.substr(e + 2)) exponent = exponent * 10 + (c - '0');
  if (text[e + 1] == '-') exponent = -exponent;
  String digits;
  for (const char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }

  String out;
  if (std::signbit(value)) out.push_back('-');
  const long point = exponent + 1;  // digits before the decimal point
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
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace zolva::cbor
