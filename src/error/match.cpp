// SPDX-License-Identifier: MIT
#include "match.h"

#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>

#include "../base/utf8.h"
#include "../cbor/failure.h"
#include "../cbor/reader.h"

namespace zolva::error_detail {

namespace {

using cbor::Buffered;
using cbor::BufferedKind;

std::string_view as_view(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_string(const Buffered& item) noexcept {
  return item.kind == BufferedKind::Text || item.kind == BufferedKind::Bytes;
}

String concat(std::initializer_list<std::string_view> parts) {
  String out;
  for (std::string_view part : parts) out.append(part);
  return out;
}

ApiDecodeFailure failure(ApiDecodeClass cls, std::initializer_list<std::string_view> parts) {
  return ApiDecodeFailure{cls, concat(parts)};
}

String decimal(std::uint64_t value) {
  String out;
  cbor::append_decimal(out, false, value);
  return out;
}

// A wire value as a failure text shows it: quoted when it is text, in hex
// when its bytes are not UTF-8.
String render_wire_value(std::span<const std::uint8_t> bytes) {
  String out;
  if (is_valid_utf8(bytes)) {
    cbor::append_quoted(out, as_view(bytes));
    return out;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.append("h'");
  for (std::uint8_t byte : bytes) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xf]);
  }
  out.push_back('\'');
  return out;
}

ApiDecodeFailure wrong_length(ApiErrorCode code, std::size_t found, std::size_t expected) {
  return failure(ApiDecodeClass::WrongLength, {"invalid length ", decimal(found), " after `", wire_code(code),
                                               "`, expected ", decimal(expected), " element(s)"});
}

std::string_view expectation(FieldType type) noexcept {
  return type == FieldType::Text ? "a string" : "a 32-bit integer";
}

ApiDecodeFailure field_failure(ApiDecodeClass cls, const FieldInfo& field, const Buffered& value) {
  const std::string_view what = cls == ApiDecodeClass::WrongKind ? "invalid type for `" : "invalid value for `";
  return failure(cls, {what, field.name, "`: ", describe(value), ", expected ", expectation(field.type)});
}

Result<String, ApiDecodeError> decode_text(const FieldInfo& field, const Buffered& value) {
  if (value.kind == BufferedKind::Text) return String(value.text());
  if (value.kind == BufferedKind::Bytes) {
    if (!is_valid_utf8(value.data)) return fail(field_failure(ApiDecodeClass::InvalidValue, field, value));
    return String(value.text());
  }
  return fail(field_failure(ApiDecodeClass::WrongKind, field, value));
}

Result<std::int32_t, ApiDecodeError> decode_int32(const FieldInfo& field, const Buffered& value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  if (value.kind == BufferedKind::Unsigned) {
    if (value.unsigned_value > kMax) return fail(field_failure(ApiDecodeClass::InvalidValue, field, value));
    return static_cast<std::int32_t>(value.unsigned_value);
  }
  if (value.kind == BufferedKind::Negative) {
    if (value.negative_value < kMin) return fail(field_failure(ApiDecodeClass::InvalidValue, field, value));
    return static_cast<std::int32_t>(value.negative_value);
  }
  return fail(field_failure(ApiDecodeClass::WrongKind, field, value));
}

Result<void, ApiDecodeError> decode_field(ApiError& out, const FieldInfo& field, const Buffered& value) {
  if (field.type == FieldType::Int32) {
    ZOLVA_TRY(std::int32_t number, decode_int32(field, value));
    (field.slot == FieldSlot::ExitCode ? out.exit_code : out.signum) = number;
    return Ok{};
  }
  ZOLVA_TRY(String text, decode_text(field, value));
  switch (field.slot) {
    case FieldSlot::Kind: out.kind = MaybeConstText::owned(std::move(text)); break;
    case FieldSlot::Message: out.message = MaybeConstText::owned(std::move(text)); break;
    default: out.name = std::move(text); break;
  }
  return Ok{};
}

// The field a map key names: by name, or by position for an unsigned
// integer. nullopt for a key that names no field of this variant.
Result<std::optional<std::size_t>, ApiDecodeError> field_for_key(std::span<const FieldInfo> fields,
                                                                 const Buffered& key) {
  if (is_string(key)) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name == key.text()) return std::optional<std::size_t>(i);
    }
    return std::optional<std::size_t>();
  }
  if (key.kind == BufferedKind::Unsigned) {
    if (key.unsigned_value < fields.size()) return std::optional<std::size_t>(key.unsigned_value);
    return std::optional<std::size_t>();
  }
  return fail(wrong_kind(describe(key), "a field name or position"));
}

Result<ApiError, ApiDecodeError> match_map(ApiError out, std::span<const FieldInfo> fields,
                                           std::span<const Buffered> rest) {
  unsigned seen = 0;
  for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
    ZOLVA_TRY(std::optional<std::size_t> index, field_for_key(fields, rest[i]));
    if (!index) continue;
    const unsigned bit = 1u << *index;
    if ((seen & bit) != 0) {
      return fail(failure(ApiDecodeClass::DuplicateField, {"duplicate field `", fields[*index].name, "`"}));
    }
    seen |= bit;
    ZOLVA_CHECK(decode_field(out, fields[*index], rest[i + 1]));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if ((seen & (1u << i)) == 0) {
      return fail(failure(ApiDecodeClass::MissingField, {"missing field `", fields[i].name, "`"}));
    }
  }
  return out;
}

Result<ApiError, ApiDecodeError> match_array(ApiError out, std::span<const FieldInfo> fields,
                                             std::span<const Buffered> rest) {
  for (std::size_t i = 0; i < fields.size() && i < rest.size(); ++i) {
    ZOLVA_CHECK(decode_field(out, fields[i], rest[i]));
  }
  if (rest.size() != fields.size()) return fail(wrong_length(out.code, rest.size(), fields.size()));
  return out;
}

}  // namespace

bool is_tag_key(const Buffered& key) noexcept { return is_string(key) && key.text() == kTagKey; }

Result<ApiErrorCode, ApiDecodeError> code_from_bytes(std::span<const std::uint8_t> bytes) {
  if (std::optional<ApiErrorCode> code = code_from_wire(as_view(bytes))) return *code;
  return fail(ApiDecodeFailure{ApiDecodeClass::UnknownCode, concat({"unknown variant ", render_wire_value(bytes)})});
}

Result<ApiError, ApiDecodeError> match_remaining(ApiErrorCode code, Shape shape, std::span<const Buffered> rest) {
  ApiError out;
  out.code = code;
  const std::span<const FieldInfo> fields = fields_of(code);
  if (shape == Shape::Array) return match_array(std::move(out), fields, rest);
  // A unit variant in map form ignores whatever else the map holds.
  if (fields.empty()) return out;
  return match_map(std::move(out), fields, rest);
}

String describe(const Buffered& item) {
  cbor::Head head;
  switch (item.kind) {
    case BufferedKind::Unsigned:
      head.kind = cbor::HeadKind::Unsigned;
      head.argument = item.unsigned_value;
      break;
    case BufferedKind::Negative:
      head.kind = cbor::HeadKind::Negative;
      head.argument = static_cast<std::uint64_t>(-(item.negative_value + 1));
      break;
    case BufferedKind::Float:
      head.kind = cbor::HeadKind::Float;
      head.number = item.float_value;
      break;
    case BufferedKind::Text: head.kind = cbor::HeadKind::Text; break;
    case BufferedKind::Bytes: head.kind = cbor::HeadKind::Bytes; break;
    case BufferedKind::Bool:
      head.kind = cbor::HeadKind::Simple;
      head.argument = item.bool_value ? 21 : 20;
      break;
    case BufferedKind::Null:
      head.kind = cbor::HeadKind::Simple;
      head.argument = 22;
      break;
    case BufferedKind::Array: head.kind = cbor::HeadKind::Array; break;
    case BufferedKind::Map: head.kind = cbor::HeadKind::Map; break;
  }
  return cbor::describe(head);
}

ApiDecodeFailure wrong_kind(std::string_view found, std::string_view expected) {
  return failure(ApiDecodeClass::WrongKind, {"invalid type: ", found, ", expected ", expected});
}

ApiDecodeFailure missing_tag() { return failure(ApiDecodeClass::MissingTag, {"missing field `code`"}); }

ApiDecodeFailure duplicate_tag() { return failure(ApiDecodeClass::DuplicateTag, {"duplicate field `code`"}); }

ApiDecodeFailure index_out_of_range(std::uint64_t index) {
  return failure(ApiDecodeClass::IndexOutOfRange, {"variant index ", decimal(index), " out of range, expected 0 to ",
                                                   decimal(kApiErrorVariantCount - 1)});
}

}  // namespace zolva::error_detail
