// SPDX-License-Identifier: MIT
// Decoding an error payload into an ApiError, either straight from the
// reader (status came first) or from the buffered form (payload came first).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "../base/memory.h"
#include "../base/result.h"
#include "../cbor/reader.h"
#include "api_error.h"

namespace zolva {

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
  static ApiDecodeFailure missing_tag() noexcept { return ApiDecodeFailure(ApiDecodeClass::MissingTag); }
  static ApiDecodeFailure duplicate_tag() noexcept { return ApiDecodeFailure(ApiDecodeClass::DuplicateTag); }
  static ApiDecodeFailure unknown_code(std::string_view wire);
  static ApiDecodeFailure index_out_of_range(std::uint64_t index) noexcept;
  static ApiDecodeFailure duplicate_field(const FieldInfo& field) noexcept;
  static ApiDecodeFailure missing_field(const FieldInfo& field) noexcept;
  // A field's value of the wrong kind (WrongKind) or out of its range (InvalidValue).
  static ApiDecodeFailure field_value(ApiDecodeClass cls, const FieldInfo& field, const cbor::Found& found) noexcept;
  static ApiDecodeFailure wrong_length(ApiErrorCode code, std::uint64_t found, std::size_t expected) noexcept;

  ApiDecodeFailure(const ApiDecodeFailure& other);
  ApiDecodeFailure(ApiDecodeFailure&& other) noexcept;
  ApiDecodeFailure& operator=(const ApiDecodeFailure& other);
  ApiDecodeFailure& operator=(ApiDecodeFailure&& other) noexcept;
  ~ApiDecodeFailure();

  ApiDecodeClass cls() const noexcept { return cls_; }
  // Names the offending field, code or value.
  String text() const;

 private:
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): each union starts with its first member set
  explicit ApiDecodeFailure(ApiDecodeClass cls) noexcept : cls_(cls) {}
  bool holds_wire() const noexcept { return cls_ == ApiDecodeClass::UnknownCode; }
  void copy_plain(const ApiDecodeFailure& other) noexcept;

  ApiDecodeClass cls_;
  ApiErrorCode code_ = ApiErrorCode::NotImplemented;  // WrongLength
  bool of_field_ = false;                             // field_ rather than expected_
  union {
    std::string_view expected_{};  // WrongKind of the payload, its tag or a key
    const FieldInfo* field_;       // the field's own failures
  };
  union {
    cbor::Found found_ = cbor::Found::word(cbor::Found::Word::Null);  // WrongKind, InvalidValue
    std::uint64_t counts_[2];                                         // WrongLength: found, expected
    std::uint64_t index_;                                             // IndexOutOfRange
    MaybeConstText wire_;                                             // UnknownCode
  };
};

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
    return first();
  }
  const ApiDecodeFailure& payload() const noexcept {
    if (kind() != Kind::Payload) [[unlikely]] {
      internal_fault("zolva: a reader failure was taken as a payload failure");
    }
    return second();
  }
  // The failure of that kind, or null.
  const cbor::Failure* if_reader() const noexcept { return kind() == Kind::Reader ? &first() : nullptr; }
  const ApiDecodeFailure* if_payload() const noexcept { return kind() == Kind::Payload ? &second() : nullptr; }
};

// Streaming: the reader stands at the head of the payload item; on success,
// just after it.
Result<ApiError, ApiDecodeError> decode_api_error(cbor::Reader& reader);
// Buffered: `payload` reads a payload that was read before by the rules of
// the buffered form (Reader::check_buffered()), from its head.
Result<ApiError, ApiDecodeError> decode_buffered_api_error(cbor::Reader& payload);

}  // namespace zolva
