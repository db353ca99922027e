// SPDX-License-Identifier: MIT
#include "cbor/failure.h"

#include <bit>
#include <cstdint>

#include "base/text_table.h"

namespace zolva::cbor {

namespace {

// In the order of Found::Word.
constexpr auto kFoundWords = make_text_table([] {
  return std::to_array<std::string_view>({"bytes", "string", "sequence", "map", "tag", "break", "null", "undefined",
                                          "simple", "boolean `false`", "boolean `true`"});
});
// In the order of Expected.
constexpr auto kExpectedWords = make_text_table([] {
  return std::to_array<std::string_view>(
      {"map", "array", "string", "str or bytes", "known simple value", "non-break", "any value", "enum", "a string"});
});
// Ties each table's length to the last enumerator (True is 10, so 11 words). Only the count is
// checked: reordering an enum or its table still compiles and yields the wrong word.
static_assert(kFoundWords.size() == static_cast<std::size_t>(Found::Word::True) + 1);
static_assert(kExpectedWords.size() == static_cast<std::size_t>(Expected::AString) + 1);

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
      // The magnitude was split into two 64-bit halves. The high one is widened before the shift,
      // since shifting a 64-bit value by 64 is undefined.
      append_decimal(value, negative_, (UInt128{high_} << 64) | low_);
      return backquoted("integer", value);
    }
    // For a float, `low_` holds the bit pattern of the double, not a number to print.
    case Kind::Float: return backquoted("floating point", format_float_plain(std::bit_cast<double>(low_)));
    case Kind::Word: break;
  }
  return make_string(kFoundWords[static_cast<std::size_t>(word_)]);
}

std::string_view expected_word(Expected expected) noexcept {
  return kExpectedWords[static_cast<std::size_t>(expected)];
}

std::uint64_t Failure::offset() const noexcept {
  if (cls_ != FailureClass::Syntax) [[unlikely]] {
    internal_fault("zolva: the offset of a failure that has none was taken");
  }
  // Shape 1 is the offset, which syntax() alone fills in; the class check above keeps other shapes
  // from being read as one.
  return content_.get<1>();
}

String Failure::message() const {
  if (cls_ != FailureClass::Semantic) [[unlikely]] {
    internal_fault("zolva: the message of a failure that has none was taken");
  }
  String out;
  // `says_` decides which shape of `content_` is read: 2 a found item, 3 a field name, 4 a text.
  // Each case must read the shape its factory stored, so a new kind of message needs both sides
  // changed together.
  switch (says_) {
    case Says::Text: out = make_string(content_.get<4>().view()); break;
    case Says::InvalidType: append_invalid_type(out, content_.get<2>(), expected_word(expected_)); break;
    case Says::IntegerTooLarge: out = make_string("integer too large"); break;
    case Says::TagRefused: out = make_string("untagged and internally tagged enums do not support enum input"); break;
    case Says::DuplicateField:
    case Says::MissingField: append_field_message(out, says_ == Says::DuplicateField, content_.get<3>()); break;
    case Says::UnknownStatus:
      out = make_string("unknown variant `");
      out.append(content_.get<4>().view());
      out.append("`, expected `ok` or `err`");
      break;
  }
  return out;
}

// Semantic failures compare by their finished text, not by how they were made: semantic("integer
// too large") equals integer_too_large(). Each such comparison builds two Strings.
bool operator==(const Failure& a, const Failure& b) {
  if (a.cls_ != b.cls_) return false;
  switch (a.cls_) {
    case FailureClass::Syntax: return a.offset() == b.offset();
    case FailureClass::Semantic: return a.message() == b.message();
    // These classes carry no content, so an equal class is enough.
    case FailureClass::Io:
    case FailureClass::Nesting: break;
  }
  return true;
}

// Appends to `out` and keeps what is there. Taking the expectation as text lets callers use words
// outside the Expected enum.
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

// Switching on the class first means offset() and message() are called only for the class that has
// them; either one faults on another class. A syntax failure at byte 7 gives "syntax error at
// offset 7".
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

}  // namespace zolva::cbor
