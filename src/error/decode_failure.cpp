// SPDX-License-Identifier: MIT
// The texts of the payload rules' failures, built when they are asked for.
#include <cstring>

#include "../base/hex.h"
#include "../base/utf8.h"
#include "../cbor/failure.h"
#include "decode.h"

namespace zolva {

namespace {

constexpr std::string_view kTagKey = "code";

String decimal(std::uint64_t value) {
  String out;
  cbor::append_decimal(out, false, value);
  return out;
}

// A wire value as a failure text shows it: quoted when it is text, in hex
// when its bytes are not UTF-8.
void append_wire_value(String& out, std::string_view bytes) {
  if (is_valid_utf8(bytes)) {
    cbor::append_quoted(out, bytes);
    return;
  }
  out.append("h'");
  append_hex(out, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  out.push_back('\'');
}

std::string_view expectation(FieldType type) noexcept {
  return type == FieldType::Text ? "a string" : "a 32-bit integer";
}

}  // namespace

ApiDecodeFailure ApiDecodeFailure::wrong_kind(const cbor::Found& found, std::string_view expected) noexcept {
  ApiDecodeFailure failure(ApiDecodeClass::WrongKind);
  failure.expected_ = expected;
  failure.found_ = found;
  return failure;
}

ApiDecodeFailure ApiDecodeFailure::unknown_code(std::string_view wire) {
  ApiDecodeFailure failure(ApiDecodeClass::UnknownCode);
  std::construct_at(&failure.wire_, MaybeConstText::owned(wire));
  return failure;
}

ApiDecodeFailure ApiDecodeFailure::index_out_of_range(std::uint64_t index) noexcept {
  ApiDecodeFailure failure(ApiDecodeClass::IndexOutOfRange);
  failure.index_ = index;
  return failure;
}

ApiDecodeFailure ApiDecodeFailure::duplicate_field(const FieldInfo& field) noexcept {
  ApiDecodeFailure failure(ApiDecodeClass::DuplicateField);
  failure.field_ = &field;
  return failure;
}

ApiDecodeFailure ApiDecodeFailure::missing_field(const FieldInfo& field) noexcept {
  ApiDecodeFailure failure(ApiDecodeClass::MissingField);
  failure.field_ = &field;
  return failure;
}

ApiDecodeFailure ApiDecodeFailure::field_value(ApiDecodeClass cls, const FieldInfo& field,
                                               const cbor::Found& found) noexcept {
  ApiDecodeFailure failure(cls);
  failure.field_ = &field;
  failure.of_field_ = true;
  failure.found_ = found;
  return failure;
}

ApiDecodeFailure ApiDecodeFailure::wrong_length(ApiErrorCode code, std::uint64_t found, std::size_t expected) noexcept {
  ApiDecodeFailure failure(ApiDecodeClass::WrongLength);
  failure.code_ = code;
  failure.counts_[0] = found;
  failure.counts_[1] = expected;
  return failure;
}

void ApiDecodeFailure::copy_plain(const ApiDecodeFailure& other) noexcept {
  code_ = other.code_;
  of_field_ = other.of_field_;
  std::memcpy(&expected_, &other.expected_, sizeof(std::string_view));
  std::memcpy(&found_, &other.found_, sizeof found_);
}

// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): the unions are copied whole below
ApiDecodeFailure::ApiDecodeFailure(const ApiDecodeFailure& other) : cls_(other.cls_) {
  if (other.holds_wire()) {
    std::construct_at(&wire_, other.wire_);
  } else {
    copy_plain(other);
  }
}

// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): the unions are copied whole below
ApiDecodeFailure::ApiDecodeFailure(ApiDecodeFailure&& other) noexcept : cls_(other.cls_) {
  if (other.holds_wire()) {
    std::construct_at(&wire_, std::move(other.wire_));
  } else {
    copy_plain(other);
  }
}

ApiDecodeFailure& ApiDecodeFailure::operator=(const ApiDecodeFailure& other) {
  if (this != &other) *this = ApiDecodeFailure(other);
  return *this;
}

ApiDecodeFailure& ApiDecodeFailure::operator=(ApiDecodeFailure&& other) noexcept {
  if (this != &other) {
    std::destroy_at(this);
    std::construct_at(this, std::move(other));
  }
  return *this;
}

ApiDecodeFailure::~ApiDecodeFailure() {
  if (holds_wire()) std::destroy_at(&wire_);
}

String ApiDecodeFailure::text() const {
  String out;
  switch (cls_) {
    case ApiDecodeClass::WrongKind:
    case ApiDecodeClass::InvalidValue:
      if (!of_field_) {
        cbor::append_invalid_type(out, found_, expected_);
        break;
      }
      out.append(cls_ == ApiDecodeClass::WrongKind ? "invalid type for `" : "invalid value for `");
      out.append(field_->name());
      out.append("`: ");
      out.append(found_.describe());
      out.append(", expected ");
      out.append(expectation(field_->type));
      break;
    case ApiDecodeClass::MissingTag:
    case ApiDecodeClass::DuplicateTag:
      cbor::append_field_message(out, cls_ == ApiDecodeClass::DuplicateTag, kTagKey);
      break;
    case ApiDecodeClass::MissingField:
    case ApiDecodeClass::DuplicateField:
      cbor::append_field_message(out, cls_ == ApiDecodeClass::DuplicateField, field_->name());
      break;
    case ApiDecodeClass::UnknownCode:
      out.append("unknown variant ");
      append_wire_value(out, wire_.view());
      break;
    case ApiDecodeClass::IndexOutOfRange:
      out.append("variant index ");
      out.append(decimal(index_));
      out.append(" out of range, expected 0 to ");
      out.append(decimal(kApiErrorVariantCount - 1));
      break;
    case ApiDecodeClass::WrongLength:
      out.append("invalid length ");
      out.append(decimal(counts_[0]));
      out.append(" after `");
      out.append(wire_code(code_));
      out.append("`, expected ");
      out.append(decimal(counts_[1]));
      out.append(" element(s)");
      break;
  }
  return out;
}

}  // namespace zolva
