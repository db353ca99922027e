// SPDX-License-Identifier: MIT
// The failures of decoding an error payload: a fault of the bytes, found by
// the reader, or a refusal of the payload rules, with its class and the
// facts it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/memory.h"
#include "base/one_of.h"
#include "cbor/failure.h"
#include "error/api_error.h"

namespace zolva {

// The key that names the variant in the map form.
inline constexpr std::string_view kApiErrorTagKey = "code";

enum class ApiDecodeClass : std::uint8_t {
  WrongKind,
  MissingTag,
  DuplicateTag,
  UnknownCode,
  IndexOutOfRange,
  DuplicateField,
  MissingField,
  InvalidValue,
  WrongLength,
};

// "wrong-kind", "missing-tag", ... (as tools print them).
std::string_view class_name(ApiDecodeClass cls) noexcept;

// A failure of the payload rules: its class and the facts it names (a
// field, a code, a found item, a count); the text is built when asked for.
class ApiDecodeFailure {
 public:
  // `expected` is a constant that outlives the failure.
  static ApiDecodeFailure wrong_kind(const cbor::Found& found, std::string_view expected) noexcept;
  static ApiDecodeFailure missing_tag() noexcept {
    return ApiDecodeFailure(ApiDecodeClass::MissingTag, std::in_place_index<kNothing>);
  }
  static ApiDecodeFailure duplicate_tag() noexcept {
    return ApiDecodeFailure(ApiDecodeClass::DuplicateTag, std::in_place_index<kNothing>);
  }
  static ApiDecodeFailure unknown_code(std::string_view wire);
  static ApiDecodeFailure index_out_of_range(std::uint64_t index) noexcept;
  static ApiDecodeFailure duplicate_field(const FieldInfo& field) noexcept;
  static ApiDecodeFailure missing_field(const FieldInfo& field) noexcept;
  // A field's value of the wrong kind (WrongKind) or out of its range (InvalidValue).
  static ApiDecodeFailure field_value(ApiDecodeClass cls, const FieldInfo& field, const cbor::Found& found) noexcept;
  static ApiDecodeFailure wrong_length(ApiErrorCode code, std::uint64_t found, std::size_t expected) noexcept;

  ApiDecodeClass cls() const noexcept { return cls_; }
  // Names the offending field, code or value.
  String text() const;

 private:
  struct Mismatch {  // WrongKind of the payload, its tag or a key
    cbor::Found found;
    std::string_view expected;
  };
  struct FieldMismatch {  // WrongKind and InvalidValue of a field
    cbor::Found found;
    const FieldInfo* field;
  };
  struct Lengths {  // WrongLength
    std::uint64_t found;
    std::uint64_t expected;
  };
  // What a failure carries, by shape; the field of DuplicateField and
  // MissingField, the wire code of UnknownCode, the index of
  // IndexOutOfRange.
  enum Shape : std::size_t { kNothing, kMismatch, kFieldMismatch, kField, kWire, kIndex, kLengths };
  using Content =
      detail::OneOf<detail::Nothing, Mismatch, FieldMismatch, const FieldInfo*, MaybeConstText, std::uint64_t, Lengths>;

  template <std::size_t kShape, class... Args>
  ApiDecodeFailure(ApiDecodeClass cls, std::in_place_index_t<kShape> shape, Args&&... args) noexcept
      : content_(shape, std::forward<Args>(args)...), cls_(cls) {}

  // The class and the code go into the tail of the content's room.
  [[no_unique_address]] Content content_;
  ApiDecodeClass cls_;
  ApiErrorCode code_ = ApiErrorCode::NotImplemented;  // WrongLength
};

static_assert(sizeof(ApiDecodeFailure) <= 48);

// A failure while decoding a payload: from the byte level (the reader) or
// from the payload rules.
class ApiDecodeError : private detail::OneOf<cbor::Failure, ApiDecodeFailure> {
 public:
  enum class Kind : std::uint8_t { Reader, Payload };

  ApiDecodeError() noexcept : ApiDecodeError(cbor::Failure::io()) {}
  ApiDecodeError(cbor::Failure failure) noexcept : OneOf(std::in_place_index<0>, std::move(failure)) {}     // NOLINT
  ApiDecodeError(ApiDecodeFailure failure) noexcept : OneOf(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  Kind kind() const noexcept { return static_cast<Kind>(index()); }
  // Each for its own kind; the other is a fault.
  const cbor::Failure& reader() const noexcept {
    if (kind() != Kind::Reader) [[unlikely]] {
      internal_fault("zolva: a payload failure was taken as a reader failure");
    }
    return get<0>();
  }
  const ApiDecodeFailure& payload() const noexcept {
    if (kind() != Kind::Payload) [[unlikely]] {
      internal_fault("zolva: a reader failure was taken as a payload failure");
    }
    return get<1>();
  }
  // The failure of that kind, or null.
  const cbor::Failure* if_reader() const noexcept { return kind() == Kind::Reader ? &get<0>() : nullptr; }
  const ApiDecodeFailure* if_payload() const noexcept { return kind() == Kind::Payload ? &get<1>() : nullptr; }
};

}  // namespace zolva
