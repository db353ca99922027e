// SPDX-License-Identifier: MIT
// Reader failures: four classes, carried as values.
#pragma once

#include <cstdint>
#include <string_view>

#include "../base/memory.h"
#include "item.h"

namespace zolva::cbor {

enum class FailureClass : std::uint8_t {
  Io,        // input ended early: "failed to fill whole buffer"
  Syntax,    // malformed CBOR or invalid UTF-8, at a byte offset
  Semantic,  // wrong kind or value, or a record-level failure; carries a message
  Nesting,   // nesting budget exhausted
};

inline constexpr std::string_view kUnexpectedEnd = "failed to fill whole buffer";

struct Failure {
  FailureClass cls = FailureClass::Io;
  std::uint64_t offset = 0;  // Syntax only
  String message;            // Semantic only

  static Failure io() { return {FailureClass::Io, 0, {}}; }
  static Failure syntax(std::uint64_t offset) { return {FailureClass::Syntax, offset, {}}; }
  static Failure semantic(String message) { return {FailureClass::Semantic, 0, std::move(message)}; }
  static Failure semantic(std::string_view message) { return semantic(make_string(message)); }
  static Failure semantic(const char* message) { return semantic(std::string_view(message)); }
  static Failure nesting() { return {FailureClass::Nesting, 0, {}}; }

  friend bool operator==(const Failure&, const Failure&) = default;
};

// Record-level failures shared by every record decoder.
Failure duplicate_field(std::string_view name);  // "duplicate field `name`"
Failure missing_field(std::string_view name);    // "missing field `name`"

// "invalid type: <found>, expected <expected>"
Failure invalid_type(std::string_view found, std::string_view expected);

// Text rendering of a failure naming its class and content (used by the
// fatal "bad zolva build" diagnostic).
String render(const Failure& failure);

// Appends `text` as a JSON string literal: \" \\ \b \f \n \r \t, other
// control characters (and DEL) as \u00XX, everything else unchanged.
void append_quoted(String& out, std::string_view text);

// The value in decimal, from its sign and magnitude.
void append_decimal(String& out, bool negative, UInt128 magnitude);

// Shortest decimal that reads back as the same double, never in exponent
// notation, ".0" appended when it has no point; "inf", "-inf", "NaN".
String format_float_plain(double value);

}  // namespace zolva::cbor
