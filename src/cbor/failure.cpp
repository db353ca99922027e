// SPDX-License-Identifier: MIT
#include "failure.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zolva::cbor {

namespace {

constexpr std::string_view kFoundWords[] = {
    "bytes",  "string",          "sequence",       "map", "tag", "break", "null", "undefined",
    "simple", "boolean `false`", "boolean `true`",
};
constexpr std::string_view kExpectedWords[] = {
    "map", "array", "string", "str or bytes", "known simple value", "non-break", "any value", "enum", "a string",
};

String backquoted(std::string_view word, std::string_view value) {
  String out = make_string(word);
  out.append(" `");
  out.append(value);
  out.push_back('`');
  return out;
}

}  // namespace

String Found::describe() const {
  switch (kind_) {
    case Kind::Integer: {
      String value;
      append_decimal(value, negative_, (UInt128{high_} << 64) | low_);
      return backquoted("integer", value);
    }
    case Kind::Float: return backquoted("floating point", format_float_plain(std::bit_cast<double>(low_)));
    case Kind::Word: break;
  }
  return make_string(kFoundWords[static_cast<std::size_t>(word_)]);
}

std::string_view expected_word(Expected expected) noexcept {
  return kExpectedWords[static_cast<std::size_t>(expected)];
}

Failure::Failure(const Failure& other) : cls_(other.cls_), says_(other.says_), expected_(other.expected_) {
  if (other.holds_text()) {
    std::construct_at(&text_, other.text_);
  } else {
    copy_plain(other);
  }
}

Failure::Failure(Failure&& other) noexcept : cls_(other.cls_), says_(other.says_), expected_(other.expected_) {
  if (other.holds_text()) {
    std::construct_at(&text_, std::move(other.text_));
  } else {
    copy_plain(other);
  }
}

Failure& Failure::operator=(const Failure& other) {
  if (this != &other) *this = Failure(other);
  return *this;
}

Failure& Failure::operator=(Failure&& other) noexcept {
  if (this != &other) {
    std::destroy_at(this);
    std::construct_at(this, std::move(other));
  }
  return *this;
}

Failure::~Failure() {
  if (holds_text()) std::destroy_at(&text_);
}

std::uint64_t Failure::offset() const noexcept {
  if (cls_ != FailureClass::Syntax) [[unlikely]] {
    internal_fault("zolva: the offset of a failure that has none was taken");
  }
  return offset_;
}

String Failure::message() const {
  if (cls_ != FailureClass::Semantic) [[unlikely]] {
    internal_fault("zolva: the message of a failure that has none was taken");
  }
  String out;
  switch (says_) {
    case Says::Text: out = make_string(text_.view()); break;
    case Says::InvalidType: append_invalid_type(out, found_, expected_word(expected_)); break;
    case Says::IntegerTooLarge: out = make_string("integer too large"); break;
    case Says::TagRefused: out = make_string("untagged and internally tagged enums do not support enum input"); break;
    case Says::DuplicateField:
    case Says::MissingField: append_field_message(out, says_ == Says::DuplicateField, name_); break;
    case Says::UnknownStatus:
      out = make_string("unknown variant `");
      out.append(text_.view());
      out.append("`, expected `ok` or `err`");
      break;
  }
  return out;
}

bool operator==(const Failure& a, const Failure& b) {
  if (a.cls_ != b.cls_) return false;
  switch (a.cls_) {
    case FailureClass::Syntax: return a.offset_ == b.offset_;
    case FailureClass::Semantic: return a.message() == b.message();
    case FailureClass::Io:
    case FailureClass::Nesting: break;
  }
  return true;
}

void append_invalid_type(String& out, const Found& found, std::string_view expected) {
  out.append("invalid type: ");
  out.append(found.describe());
  out.append(", expected ");
  out.append(expected);
}

void append_field_message(String& out, bool duplicate, std::string_view name) {
  out.append(duplicate ? "duplicate field `" : "missing field `");
  out.append(name);
  out.push_back('`');
}

String render(const Failure& failure) {
  String out;
  switch (failure.cls()) {
    case FailureClass::Io:
      out = make_string("io error: ");
      out.append(kUnexpectedEnd);
      break;
    case FailureClass::Syntax:
      out = make_string("syntax error at offset ");
      append_decimal(out, false, failure.offset());
      break;
    case FailureClass::Semantic:
      out = make_string("semantic error: ");
      append_quoted(out, failure.message());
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
