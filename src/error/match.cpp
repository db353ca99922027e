// SPDX-License-Identifier: MIT
#include "error/match.h"

#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "cbor/failure.h"

namespace zolva::error_detail {

namespace {

using cbor::Head;
using cbor::HeadKind;
using cbor::Reader;

// The value of a field, read from the reader standing at its head.
class FieldReader {
 public:
  explicit FieldReader(Reader& reader) : reader_(reader) {}

  // A text field takes a text or byte string (bytes that are UTF-8); an
  // integer field a 32-bit integer: a negative integer -1 - n lies in range
  // when n is at most 2^31 - 1. Every refusal names the field and the item.
  Result<void, ApiDecodeError> field(ApiError& out, const FieldInfo& field) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    ZOLVA_TRY(const Head head, reader_.read_head());
    ApiDecodeClass refusal = ApiDecodeClass::WrongKind;
    if (field.type == FieldType::Int32) {
      if (head.kind == HeadKind::Unsigned || head.kind == HeadKind::Negative) {
        if (head.argument <= kMax) {
          const auto magnitude = static_cast<std::int32_t>(head.argument);
          out.set_integer(field.slot, head.kind == HeadKind::Unsigned ? magnitude : -1 - magnitude);
          return Ok{};
        }
        refusal = ApiDecodeClass::InvalidValue;
      }
    } else if (is_string(head)) {
      reader_.push_back(head);
      ZOLVA_TRY(std::string_view content, reader_.read_string_value(spill_));
      if (head.kind == HeadKind::Text || is_valid_utf8(content)) {
        out.set_text(field.slot, MaybeConstText::owned(content));
        return Ok{};
      }
      refusal = ApiDecodeClass::InvalidValue;
    }
    return fail(ApiDecodeFailure::field_value(refusal, field, found_buffered(head)));
  }

  String& spill() { return spill_; }

 private:
  Reader& reader_;
  String spill_;
};

// Matches the entries to the fields: a map's by key, an array's by
// position after the tag value. The tag key names no field, so its pair is
// passed over as any other pair whose key names no field of the variant.
Result<ApiError, ApiDecodeError> match(ApiError out, std::span<const FieldInfo> fields, Shape shape, Reader& payload) {
  const bool map = shape == Shape::Map;
  ZOLVA_TRY(cbor::Container items, map ? payload.open_map() : payload.open_array());
  if (!map) {
    ZOLVA_CHECK(payload.next(items));
    ZOLVA_CHECK(payload.skip());  // the tag value
  }
  FieldReader values(payload);
  unsigned seen = 0;
  std::uint64_t count = 0;
  for (;; ++count) {
    ZOLVA_TRY(bool more, payload.next(items));
    if (!more) break;
    std::size_t index = count < fields.size() ? static_cast<std::size_t>(count) : fields.size();
    if (map) {
      Head other;
      ZOLVA_TRY(std::optional<std::string_view> key, read_key(payload, values.spill(), other));
      // The field the key names: by name, or by position for an unsigned integer.
      if (key) {
        index = 0;
        while (index < fields.size() && fields[index].name() != *key) ++index;
      } else if (other.kind == HeadKind::Unsigned) {
        index = other.argument < fields.size() ? static_cast<std::size_t>(other.argument) : fields.size();
      } else {
        return fail(ApiDecodeFailure::wrong_kind(found_buffered(other), "a field name or position"));
      }
    }
    if (index == fields.size()) {
      ZOLVA_CHECK(payload.skip());
      continue;
    }
    const unsigned bit = 1u << index;
    if ((seen & bit) != 0) return fail(ApiDecodeFailure::duplicate_field(fields[index]));
    seen |= bit;
    ZOLVA_CHECK(values.field(out, fields[index]));
  }
  if (!map && count != fields.size()) {
    return fail(ApiDecodeFailure::wrong_length(out.code(), count, fields.size()));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if ((seen & (1u << i)) == 0) return fail(ApiDecodeFailure::missing_field(fields[i]));
  }
  return out;
}

}  // namespace

Result<std::optional<std::string_view>, ApiDecodeError> read_key(Reader& reader, String& spill, Head& other) {
  ZOLVA_TRY(other, reader.read_head());
  reader.push_back(other);
  if (is_string(other)) {
    ZOLVA_TRY(std::string_view content, reader.read_string_value(spill));
    return std::optional<std::string_view>(content);
  }
  ZOLVA_CHECK(reader.check_buffered());
  return std::optional<std::string_view>();
}

Result<ApiErrorCode, ApiDecodeError> code_from_bytes(std::string_view bytes) {
  if (std::optional<ApiErrorCode> code = code_from_wire(bytes)) return *code;
  return fail(ApiDecodeFailure::unknown_code(bytes));
}

Result<ApiError, ApiDecodeError> match_remaining(ApiErrorCode code, Shape shape, Reader payload) {
  ApiError out = ApiError::of(code);
  const std::span<const FieldInfo> fields = fields_of(code);
  // A unit variant in map form ignores whatever else the map holds.
  if (shape == Shape::Map && fields.empty()) return out;
  return match(std::move(out), fields, shape, payload);
}

cbor::Found found_buffered(const Head& head) noexcept {
  if (head.kind == HeadKind::Simple && head.argument == cbor::kSimpleUndefined) {
    return cbor::Found::word(cbor::Found::Word::Null);
  }
  return cbor::found(head);
}

}  // namespace zolva::error_detail
