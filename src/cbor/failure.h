// SPDX-License-Identifier: MIT
// Reader failures: four classes, carried as values.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "../base/memory.h"
#include "../base/text.h"
#include "item.h"

namespace zolva::cbor {

enum class FailureClass : std::uint8_t {
  Io,        // input ended early: "failed to fill whole buffer"
  Syntax,    // malformed CBOR or invalid UTF-8, at a byte offset
  Semantic,  // wrong kind or value, or a record-level failure; carries a message
  Nesting,   // nesting budget exhausted
};

inline constexpr std::string_view kUnexpectedEnd = "failed to fill whole buffer";

// What a wrong-kind failure names as found, kept as facts and described
// only when the text is asked for: an integer of up to 129 bits, a float, or
// a kind named by a word.
class Found {
 public:
  enum class Kind : std::uint8_t { Integer, Float, Word };
  // The words, in the order of kFoundWords (failure.cpp).
  enum class Word : std::uint8_t { Bytes, String, Sequence, Map, Tag, Break, Null, Undefined, Simple, False, True };

  static Found integer(bool negative, UInt128 magnitude) noexcept {
    Found found(Kind::Integer);
    found.negative_ = negative;
    found.low_ = static_cast<std::uint64_t>(magnitude);
    found.high_ = static_cast<std::uint64_t>(magnitude >> 64);
    return found;
  }
  static Found floating(double value) noexcept {
    Found found(Kind::Float);
    found.low_ = std::bit_cast<std::uint64_t>(value);
    return found;
  }
  static Found word(Word word) noexcept {
    Found found(Kind::Word);
    found.word_ = word;
    return found;
  }

  // "integer `24`", "floating point `1.5`", "sequence", "boolean `true`", ...
  String describe() const;

 private:
  explicit Found(Kind kind) noexcept : kind_(kind) {}
  Kind kind_;
  bool negative_ = false;
  Word word_ = Word::Null;
  std::uint64_t low_ = 0;
  std::uint64_t high_ = 0;
};

// The expectation words of the reader's wrong-kind failures.
enum class Expected : std::uint8_t {
  Map,
  Array,
  String,
  StrOrBytes,
  KnownSimpleValue,
  NonBreak,
  AnyValue,
  Enum,
  AString
};
std::string_view expected_word(Expected expected) noexcept;

// A reader failure: its class and the facts of its content; a semantic
// failure's message is built when it is asked for.
class Failure {
 public:
  // What a semantic failure says.
  enum class Says : std::uint8_t {
    Text,             // a message given whole
    InvalidType,      // "invalid type: <found>, expected <word>"
    IntegerTooLarge,  // "integer too large"
    TagRefused,       // "untagged and internally tagged enums do not support enum input"
    DuplicateField,   // "duplicate field `<name>`"
    MissingField,     // "missing field `<name>`"
    UnknownStatus,    // "unknown variant `<text>`, expected `ok` or `err`"
  };

  static Failure io() noexcept { return Failure(FailureClass::Io); }
  static Failure syntax(std::uint64_t offset) noexcept {
    Failure failure(FailureClass::Syntax);
    failure.offset_ = offset;
    return failure;
  }
  static Failure nesting() noexcept { return Failure(FailureClass::Nesting); }
  static Failure semantic(std::string_view message) { return with_text(Says::Text, message); }
  static Failure invalid_type(const Found& found, Expected expected) noexcept {
    Failure failure = semantic_saying(Says::InvalidType);
    failure.expected_ = expected;
    failure.found_ = found;
    return failure;
  }
  static Failure integer_too_large() noexcept { return semantic_saying(Says::IntegerTooLarge); }
  static Failure tag_refused() noexcept { return semantic_saying(Says::TagRefused); }
  // `name` is a field name of the library: a constant that outlives the failure.
  static Failure duplicate_field(std::string_view name) noexcept { return naming(Says::DuplicateField, name); }
  static Failure missing_field(std::string_view name) noexcept { return naming(Says::MissingField, name); }
  static Failure unknown_status(std::string_view text) { return with_text(Says::UnknownStatus, text); }

  Failure(const Failure& other);
  Failure(Failure&& other) noexcept;
  Failure& operator=(const Failure& other);
  Failure& operator=(Failure&& other) noexcept;
  ~Failure();

  FailureClass cls() const noexcept { return cls_; }
  // The byte offset of a syntax failure.
  std::uint64_t offset() const noexcept;
  // The message of a semantic failure.
  String message() const;

  // Same class, offset and message.
  friend bool operator==(const Failure& a, const Failure& b);

 private:
  explicit Failure(FailureClass cls) noexcept : cls_(cls) {}
  static Failure semantic_saying(Says says) noexcept {
    Failure failure(FailureClass::Semantic);
    failure.says_ = says;
    return failure;
  }
  static Failure naming(Says says, std::string_view name) noexcept {
    Failure failure = semantic_saying(says);
    failure.name_ = name;
    return failure;
  }
  static Failure with_text(Says says, std::string_view text) {
    Failure failure = semantic_saying(says);
    std::construct_at(&failure.text_, MaybeConstText::owned(text));
    return failure;
  }
  // Offsets, found items and names are plain bytes.
  void copy_plain(const Failure& other) noexcept { std::memcpy(&found_, &other.found_, sizeof found_); }
  bool holds_text() const noexcept {
    return cls_ == FailureClass::Semantic && (says_ == Says::Text || says_ == Says::UnknownStatus);
  }

  FailureClass cls_;
  Says says_ = Says::Text;
  Expected expected_ = Expected::Map;
  union {
    std::uint64_t offset_ = 0;  // Syntax
    Found found_;               // InvalidType
    std::string_view name_;     // DuplicateField, MissingField
    MaybeConstText text_;       // Text, UnknownStatus
  };
};

static_assert(sizeof(Failure) <= 32);
static_assert(sizeof(Found) >= sizeof(std::string_view) && sizeof(Found) >= sizeof(std::uint64_t));

// Record-level failures shared by every record decoder.
inline Failure duplicate_field(std::string_view name) { return Failure::duplicate_field(name); }
inline Failure missing_field(std::string_view name) { return Failure::missing_field(name); }

// The wrong-kind and field texts, for every decoder that words one.
void append_invalid_type(String& out, const Found& found, std::string_view expected);
void append_field_message(String& out, bool duplicate, std::string_view name);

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
