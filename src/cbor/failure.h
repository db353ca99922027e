// SPDX-License-Identifier: MIT
// Reader failures: four classes, carried as values.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "base/memory.h"
#include "base/one_of.h"
#include "base/text.h"
#include "cbor/item.h"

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

  static Failure io() noexcept { return Failure(FailureClass::Io, Says::Text, std::in_place_index<0>); }
  static Failure syntax(std::uint64_t offset) noexcept {
    return Failure(FailureClass::Syntax, Says::Text, std::in_place_index<1>, offset);
  }
  static Failure nesting() noexcept { return Failure(FailureClass::Nesting, Says::Text, std::in_place_index<0>); }
  static Failure semantic(std::string_view message) { return with_text(Says::Text, message); }
  static Failure invalid_type(const Found& found, Expected expected) noexcept {
    Failure failure = semantic_saying(Says::InvalidType, std::in_place_index<2>, found);
    failure.expected_ = expected;
    return failure;
  }
  static Failure integer_too_large() noexcept { return semantic_saying(Says::IntegerTooLarge); }
  static Failure tag_refused() noexcept { return semantic_saying(Says::TagRefused); }
  // `name` is a field name of the library: a constant that outlives the failure.
  static Failure duplicate_field(std::string_view name) noexcept {
    return semantic_saying(Says::DuplicateField, std::in_place_index<3>, name);
  }
  static Failure missing_field(std::string_view name) noexcept {
    return semantic_saying(Says::MissingField, std::in_place_index<3>, name);
  }
  static Failure unknown_status(std::string_view text) { return with_text(Says::UnknownStatus, text); }

  FailureClass cls() const noexcept { return cls_; }
  // The byte offset of a syntax failure.
  std::uint64_t offset() const noexcept;
  // The message of a semantic failure.
  String message() const;

  // Same class, offset and message.
  friend bool operator==(const Failure& a, const Failure& b);

 private:
  // What a failure carries, by shape: nothing, an offset (Syntax), a found
  // item (InvalidType), a field name (DuplicateField, MissingField) or a
  // text (Text, UnknownStatus).
  using Content = zolva::detail::OneOf<zolva::detail::Nothing, std::uint64_t, Found, std::string_view, MaybeConstText>;

  template <std::size_t kShape, class... Args>
  Failure(FailureClass cls, Says says, std::in_place_index_t<kShape> shape, Args&&... args) noexcept
      : content_(shape, std::forward<Args>(args)...), cls_(cls), says_(says) {}
  template <std::size_t kShape = 0, class... Args>
  static Failure semantic_saying(Says says, std::in_place_index_t<kShape> shape = std::in_place_index<0>,
                                 Args&&... args) noexcept {
    return Failure(FailureClass::Semantic, says, shape, std::forward<Args>(args)...);
  }
  static Failure with_text(Says says, std::string_view text) {
    return semantic_saying(says, std::in_place_index<4>, MaybeConstText::owned(text));
  }

  // The class and the words go into the tail of the content's room.
  [[no_unique_address]] Content content_;
  FailureClass cls_;
  Says says_;
  Expected expected_ = Expected::Map;
};

static_assert(sizeof(Failure) <= 32);

// Record-level failures shared by every record decoder.
inline Failure duplicate_field(std::string_view name) { return Failure::duplicate_field(name); }
inline Failure missing_field(std::string_view name) { return Failure::missing_field(name); }

// The wrong-kind and field texts, for every decoder that words one.
void append_invalid_type(String& out, const Found& found, std::string_view expected);
void append_field_message(String& out, bool duplicate, std::string_view name);

// Text rendering of a failure naming its class and content (used by the
// fatal "bad zolva build" diagnostic).
String render(const Failure& failure);

}  // namespace zolva::cbor
