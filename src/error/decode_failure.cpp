// SPDX-License-Identifier: MIT
// The texts of the payload rules' failures, built when they are asked for.

#include "error/decode_failure.h"
#include "base/hex.h"
#include "base/utf8.h"
#include "cbor/failure.h"

namespace zolva {

namespace {

String decimal(std::uint64_t value) {
  String out;
  append_decimal(out, false, value);
  return out;
}

// A wire value as a failure text shows it: quoted when it is text, in hex
// when its bytes are not UTF-8.
void append_wire_value(String& out, std::string_view bytes) {
  // The tag may come as a byte string, so its content need not be UTF-8. The kind of string is not
  // kept, so equal bytes read the same whether they came as text or as bytes.
  if (is_valid_utf8(bytes)) {
    append_quoted(out, bytes);
    return;
  }
  out.append("h'");
  append_hex(out, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  out.push_back('\'');
}

// Every type but Text is worded as an integer, so a further FieldType needs its own case here.
std::string_view expectation(FieldType type) noexcept {
  return type == FieldType::Text ? "a string" : "a 32-bit integer";
}

}  // namespace

std::string_view class_name(ApiDecodeClass cls) noexcept {
  // With no default, a compiler that checks enum switches can point out a class added without a
  // name. The return after the switch serves values outside the enumerators.
  switch (cls) {
    case ApiDecodeClass::WrongKind: return "wrong-kind";
    case ApiDecodeClass::MissingTag: return "missing-tag";
    case ApiDecodeClass::DuplicateTag: return "duplicate-tag";
    case ApiDecodeClass::UnknownCode: return "unknown-code";
    case ApiDecodeClass::IndexOutOfRange: return "index-out-of-range";
    case ApiDecodeClass::DuplicateField: return "duplicate-field";
    case ApiDecodeClass::MissingField: return "missing-field";
    case ApiDecodeClass::InvalidValue: return "invalid-value";
    case ApiDecodeClass::WrongLength: return "wrong-length";
  }
  return "unknown";
}

// Shares the class WrongKind with field_value(); only the shape kMismatch tells text() that no
// field is involved.
ApiDecodeFailure ApiDecodeFailure::wrong_kind(const cbor::Found& found, std::string_view expected) noexcept {
  return ApiDecodeFailure(ApiDecodeClass::WrongKind, std::in_place_index<kMismatch>, Mismatch{found, expected});
}

// The decoders pass a view that holds only until the reader's next read, so the failure takes it
// as owned text.
ApiDecodeFailure ApiDecodeFailure::unknown_code(std::string_view wire) {
  return ApiDecodeFailure(ApiDecodeClass::UnknownCode, std::in_place_index<kWire>, MaybeConstText::owned(wire));
}

ApiDecodeFailure ApiDecodeFailure::index_out_of_range(std::uint64_t index) noexcept {
  return ApiDecodeFailure(ApiDecodeClass::IndexOutOfRange, std::in_place_index<kIndex>, index);
}

// Keeps the address of `field`, not a copy: the descriptor must outlive the failure, as text()
// reads its name later.
ApiDecodeFailure ApiDecodeFailure::duplicate_field(const FieldInfo& field) noexcept {
  return ApiDecodeFailure(ApiDecodeClass::DuplicateField, std::in_place_index<kField>, &field);
}

ApiDecodeFailure ApiDecodeFailure::missing_field(const FieldInfo& field) noexcept {
  return ApiDecodeFailure(ApiDecodeClass::MissingField, std::in_place_index<kField>, &field);
}

// `cls` must be WrongKind or InvalidValue, the two classes under which text() looks for the shape
// kFieldMismatch.
ApiDecodeFailure ApiDecodeFailure::field_value(ApiDecodeClass cls, const FieldInfo& field,
                                               const cbor::Found& found) noexcept {
  return ApiDecodeFailure(cls, std::in_place_index<kFieldMismatch>, FieldMismatch{found, &field});
}

// Both counts leave out the tag element. This is the one factory that sets code_; elsewhere it
// keeps its default and says nothing about the failure.
ApiDecodeFailure ApiDecodeFailure::wrong_length(ApiErrorCode code, std::uint64_t found, std::size_t expected) noexcept {
  ApiDecodeFailure failure(ApiDecodeClass::WrongLength, std::in_place_index<kLengths>, Lengths{found, expected});
  failure.code_ = code;
  return failure;
}

String ApiDecodeFailure::text() const {
  String out;
  switch (cls_) {
    case ApiDecodeClass::WrongKind:
    case ApiDecodeClass::InvalidValue: {
      // The shape has to be tested before get(), since WrongKind comes with either one.
      // InvalidValue is made by field_value() alone and so falls through to the field's wording.
      if (content_.index() == kMismatch) {
        const Mismatch& mismatch = content_.get<kMismatch>();
        cbor::append_invalid_type(out, mismatch.found, mismatch.expected);
        break;
      }
      const FieldMismatch& mismatch = content_.get<kFieldMismatch>();
      // For an Int32 field, 2147483648 is one above the maximum and gives "invalid value", while a
      // string there gives "invalid type".
      out.append(cls_ == ApiDecodeClass::WrongKind ? "invalid type for `" : "invalid value for `");
      out.append(mismatch.field->name());
      out.append("`: ");
      out.append(mismatch.found.describe());
      out.append(", expected ");
      out.append(expectation(mismatch.field->type));
      break;
    }
    case ApiDecodeClass::MissingTag:
    case ApiDecodeClass::DuplicateTag:
      cbor::append_field_message(out, cls_ == ApiDecodeClass::DuplicateTag, kApiErrorTagKey);
      break;
    case ApiDecodeClass::MissingField:
    case ApiDecodeClass::DuplicateField:
      cbor::append_field_message(out, cls_ == ApiDecodeClass::DuplicateField, content_.get<kField>()->name());
      break;
    case ApiDecodeClass::UnknownCode:
      out.append("unknown variant ");
      append_wire_value(out, content_.get<kWire>().view());
      break;
    case ApiDecodeClass::IndexOutOfRange:
      out.append("variant index ");
      out.append(decimal(content_.get<kIndex>()));
      out.append(" out of range, expected 0 to ");
      // read_code() accepts indexes below the count, so the last valid one is the count less one.
      out.append(decimal(kApiErrorVariantCount - 1));
      break;
    case ApiDecodeClass::WrongLength:
      out.append("invalid length ");
      // For a variant of two fields, an array of the tag and one more element gives "invalid
      // length 1" and "expected 2 element(s)".
      out.append(decimal(content_.get<kLengths>().found));
      out.append(" after `");
      out.append(wire_code(code_));
      out.append("`, expected ");
      out.append(decimal(content_.get<kLengths>().expected));
      out.append(" element(s)");
      break;
  }
  return out;
}

}  // namespace zolva
