// SPDX-License-Identifier: MIT
// The payload is read once. Its entries are checked by the rules of the
// buffered form as they come; once the tag has named the variant, each
// entry after it is matched to the variant's fields as it is checked, and
// the entries of a map that stood before the tag are matched again from
// their bytes. A refusal of the matching is kept while the rest of the
// payload is still checked: a fault of the bytes anywhere in the payload,
// or a second tag, comes first, as if the whole payload had been checked
// before any field was looked at.
#include "error/decode.h"

#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "base/utf8.h"

namespace zolva {

namespace {

using cbor::Head;
using cbor::HeadKind;
using cbor::Reader;

// A literal, not a string_view object, as in the manifest decoder.
constexpr std::string_view payload_expected() noexcept { return "a map or an array"; }

bool is_string(const Head& head) noexcept { return head.kind == HeadKind::Text || head.kind == HeadKind::Bytes; }

enum class Path : std::uint8_t { Streaming, Buffered };

// What a head is found as, undefined named as the null the buffered form
// holds.
cbor::Found found_buffered(const Head& head) noexcept {
  if (head.kind == HeadKind::Simple && head.argument == cbor::kSimpleUndefined) {
    return cbor::Found::word(cbor::Found::Word::Null);
  }
  return cbor::found(head);
}

// What a refused head is found as on each path.
cbor::Found found_on(Path path, const Head& head) noexcept {
  return path == Path::Streaming ? cbor::found(head) : found_buffered(head);
}

// The tag value. Streaming takes one whole string, tags in front skipped:
// integers and anything but a short definite string are the wrong kind.
// Buffered takes a string of any form, or a variant index.
Result<ApiErrorCode, ApiDecodeError> read_code(Reader& reader, Path path, String& spill) {
  const bool streamed = path == Path::Streaming;
  ZOLVA_TRY(const Head head, streamed ? reader.read_kind_head() : reader.read_head());
  const bool whole = !head.indefinite && head.argument <= cbor::kScratchSize;
  if (is_string(head) && (whole || !streamed)) {
    reader.push_back(head);
    ZOLVA_TRY(std::string_view wire, reader.read_string_value(spill));
    if (std::optional<ApiErrorCode> code = code_from_wire(wire)) return *code;
    return fail(ApiDecodeFailure::unknown_code(wire));
  }
  if (!streamed && head.kind == HeadKind::Unsigned) {
    if (head.argument < kApiErrorVariantCount) return static_cast<ApiErrorCode>(head.argument);
    return fail(ApiDecodeFailure::index_out_of_range(head.argument));
  }
  return fail(ApiDecodeFailure::wrong_kind(found_on(path, head),
                                           streamed ? "a code string" : "a code string or variant index"));
}

// One item checked by the rules of the buffered form, its failure as a
// payload's.
Result<void, ApiDecodeError> check(Reader& reader) {
  ZOLVA_CHECK(reader.check_buffered());
  return Ok{};
}

// Reads one key by the rules of the buffered form: the content of a text or
// byte string (valid until the next read), else nothing (the head is left
// in `other` and the item has been read and checked).
Result<std::optional<std::string_view>, ApiDecodeError> read_key(Reader& reader, String& spill, Head& other) {
  ZOLVA_TRY(other, reader.read_head());
  reader.push_back(other);
  if (is_string(other)) {
    ZOLVA_TRY(std::string_view content, reader.read_string_value(spill));
    return std::optional<std::string_view>(content);
  }
  ZOLVA_CHECK(check(reader));
  return std::optional<std::string_view>();
}

// The variant's fields, filled in as their entries are checked, and the
// first refusal met.
class Fields {
 public:
  // `spill` holds a string value that does not fit the scratch area's bound.
  Fields(ApiError& out, String& spill) noexcept : out_(out), fields_(fields_of(out.code())), spill_(spill) {}

  std::size_t size() const noexcept { return fields_.size(); }
  bool refused() const noexcept { return refusal_.has_value(); }

  // The field a map key names: by name, or by position for an unsigned
  // integer; size() for none. A key of another kind is refused.
  std::size_t named(const std::optional<std::string_view>& key, const Head& other) {
    if (refused()) return size();
    if (key) {
      std::size_t index = 0;
      while (index < size() && fields_[index].name() != *key) ++index;
      return index;
    }
    if (other.kind == HeadKind::Unsigned) {
      return other.argument < size() ? static_cast<std::size_t>(other.argument) : size();
    }
    refuse(ApiDecodeFailure::wrong_kind(found_buffered(other), "a field name or position"));
    return size();
  }

  // The value of the entry for field `index` (size(): no field), checked
  // by the rules of the buffered form and, for a field not refused before,
  // decoded: a text field takes a text or a byte string of UTF-8, an
  // integer field a 32-bit integer (a negative -1 - n lies in range when n
  // is at most 2^31 - 1).
  Result<void, ApiDecodeError> value(Reader& reader, std::size_t index) {
    if (index == size() || refused()) return check(reader);
    const FieldInfo& field = fields_[index];
    const unsigned bit = 1u << index;
    if ((seen_ & bit) != 0) {
      refuse(ApiDecodeFailure::duplicate_field(field));
      return check(reader);
    }
    seen_ |= bit;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    ZOLVA_TRY(const Head head, reader.read_head());
    ApiDecodeClass refusal = ApiDecodeClass::WrongKind;
    if (field.type == FieldType::Int32 && (head.kind == HeadKind::Unsigned || head.kind == HeadKind::Negative)) {
      if (head.argument <= kMax) {
        const auto magnitude = static_cast<std::int32_t>(head.argument);
        out_.set_integer(field.slot, head.kind == HeadKind::Unsigned ? magnitude : -1 - magnitude);
        return Ok{};
      }
      refusal = ApiDecodeClass::InvalidValue;
      // Below -2^63 the buffered form refuses the integer itself.
      reader.push_back(head);
      ZOLVA_CHECK(check(reader));
    } else if (field.type == FieldType::Text && is_string(head)) {
      reader.push_back(head);
      ZOLVA_TRY(std::string_view content, reader.read_string_value(spill_));
      if (head.kind == HeadKind::Text || is_valid_utf8(content)) {
        out_.set_text(field.slot, MaybeConstText::owned(content));
        return Ok{};
      }
      refusal = ApiDecodeClass::InvalidValue;
    } else {
      reader.push_back(head);
      ZOLVA_CHECK(check(reader));
    }
    refuse(ApiDecodeFailure::field_value(refusal, field, found_buffered(head)));
    return Ok{};
  }

  // After the last entry: the refusal met, else the first field not seen,
  // in declaration order.
  Result<void, ApiDecodeError> finish() {
    if (refusal_) return fail(std::move(*refusal_));
    for (std::size_t i = 0; i < size(); ++i) {
      if ((seen_ & (1u << i)) == 0) return fail(ApiDecodeFailure::missing_field(fields_[i]));
    }
    return Ok{};
  }

  void refuse(ApiDecodeFailure failure) noexcept {
    if (!refusal_) refusal_.emplace(std::move(failure));
  }

 private:
  ApiError& out_;
  std::span<const FieldInfo> fields_;
  unsigned seen_ = 0;
  std::optional<ApiDecodeFailure> refusal_;
  String& spill_;
};

// One pair of a map before the tag, matched from its bytes once the tag is
// known.
Result<void, ApiDecodeError> match_pair(Reader& reader, Fields& fields, String& spill) {
  Head other;
  ZOLVA_TRY(std::optional<std::string_view> key, read_key(reader, spill, other));
  return fields.value(reader, fields.named(key, other));
}

// The entries of a map or an array. The tag is a map's "code" pair or an
// array's first element. A map's pairs before the tag are checked and
// counted, and matched from their bytes once the tag is known; entries
// after it are matched as they come: a map's by key (a unit variant's are
// only checked), an array's by position, those beyond the fields checked
// and counted. A second tag key is refused before its value is looked at.
Result<void, ApiDecodeError> decode_entries(Reader& reader, Path path, bool map, ApiError& out) {
  ZOLVA_TRY(cbor::Container entries, map ? reader.open_map() : reader.open_array());
  const std::size_t first_entry = reader.position();
  String spill;
  std::optional<Fields> fields;
  std::uint64_t count = 0;  // before the tag in a map, after it in an array
  for (;;) {
    ZOLVA_TRY(bool more, reader.next(entries));
    if (!more) break;
    Head other;
    std::optional<std::string_view> key;
    bool is_tag = !fields;
    if (map) {
      ZOLVA_TRY(key, read_key(reader, spill, other));
      is_tag = key && *key == kApiErrorTagKey;
      if (is_tag && fields) return fail(ApiDecodeFailure::duplicate_tag());
    }
    if (is_tag) {
      ZOLVA_TRY(ApiErrorCode code, read_code(reader, path, spill));
      out = ApiError::of(code);
      fields.emplace(out, spill);
      if (!map || fields->size() == 0) continue;
      Reader again = reader.over(reader.input().subspan(first_entry));
      for (; count != 0; --count) ZOLVA_CHECK(match_pair(again, *fields, spill));
      continue;
    }
    if (!fields || (map && fields->size() == 0)) {
      ++count;
      ZOLVA_CHECK(check(reader));
      continue;
    }
    std::size_t index = fields->size();
    if (map) {
      index = fields->named(key, other);
    } else if (count++ < index) {
      index = static_cast<std::size_t>(count - 1);
    }
    ZOLVA_CHECK(fields->value(reader, index));
  }
  if (!fields) return fail(ApiDecodeFailure::missing_tag());
  if (!map && !fields->refused() && count != fields->size()) {
    return fail(ApiDecodeFailure::wrong_length(out.code(), count, fields->size()));
  }
  return fields->finish();
}

// The payload is a map or an array; a tagged payload is refused too, as
// tags are not dropped here.
Result<ApiError, ApiDecodeError> decode(Reader& reader, Path path) {
  ZOLVA_TRY(const Head head, reader.read_head());
  if (head.kind != HeadKind::Map && head.kind != HeadKind::Array) {
    return fail(ApiDecodeFailure::wrong_kind(found_on(path, head), payload_expected()));
  }
  reader.push_back(head);
  Result<ApiError, ApiDecodeError> result{ApiError{}};
  Result<void, ApiDecodeError> done = decode_entries(reader, path, head.kind == HeadKind::Map, result.value());
  if (!done) return detail::FailureOf<decltype(done)>{&done};
  return result;
}

}  // namespace

Result<ApiError, ApiDecodeError> decode_api_error(cbor::Reader& reader) { return decode(reader, Path::Streaming); }

Result<ApiError, ApiDecodeError> decode_buffered_api_error(cbor::Reader& payload) {
  return decode(payload, Path::Buffered);
}

}  // namespace zolva
