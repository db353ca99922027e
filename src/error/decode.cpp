// SPDX-License-Identifier: MIT
#include "error/decode.h"

#include <optional>
#include <utility>

#include "error/match.h"

namespace zolva {

using cbor::Head;
using cbor::HeadKind;
using error_detail::is_string;
using error_detail::Shape;

namespace {

// A literal, not a string_view object, as in the manifest decoder.
constexpr std::string_view payload_expected() noexcept { return "a map or an array"; }

// The payload item read so far, from its head to the reader's position.
cbor::Reader reread(const cbor::Reader& reader, std::size_t start) {
  return reader.over(reader.input().subspan(start, reader.position() - start));
}

// --- first pass --------------------------------------------------------------

enum class Path : std::uint8_t { Streaming, Buffered };

// What a refused head is found as: the buffered form names undefined as null.
cbor::Found found_on(Path path, const Head& head) noexcept {
  return path == Path::Streaming ? cbor::found(head) : error_detail::found_buffered(head);
}

// The tag value. Streaming takes one whole string, tags in front skipped:
// integers and anything but a short definite string are the wrong kind.
// Buffered takes a string of any form, or a variant index.
Result<ApiErrorCode, ApiDecodeError> read_code(cbor::Reader& reader, Path path) {
  const bool streamed = path == Path::Streaming;
  ZOLVA_TRY(const Head head, streamed ? reader.read_kind_head() : reader.read_head());
  const bool whole = !head.indefinite && head.argument <= cbor::kScratchSize;
  if (is_string(head) && (whole || !streamed)) {
    reader.push_back(head);
    String spill;
    ZOLVA_TRY(std::string_view wire, reader.read_string_value(spill));
    return error_detail::code_from_bytes(wire);
  }
  if (!streamed && head.kind == HeadKind::Unsigned) {
    if (head.argument < kApiErrorVariantCount) return static_cast<ApiErrorCode>(head.argument);
    return fail(ApiDecodeFailure::index_out_of_range(head.argument));
  }
  return fail(ApiDecodeFailure::wrong_kind(found_on(path, head),
                                           streamed ? "a code string" : "a code string or variant index"));
}

// Finds the tag value, the value of the "code" key of a map or the first
// element of an array, read as the path reads tag values; every other item
// is checked by the rules of the buffered form. A second tag key is refused
// before its value is looked at.
Result<ApiErrorCode, ApiDecodeError> scan(cbor::Reader& reader, Shape shape, Path path) {
  ZOLVA_TRY(cbor::Container items, shape == Shape::Map ? reader.open_map() : reader.open_array());
  std::optional<ApiErrorCode> code;
  String spill;
  for (;;) {
    ZOLVA_TRY(bool more, reader.next(items));
    if (!more) break;
    bool is_tag = !code;
    if (shape == Shape::Map) {
      Head other;
      ZOLVA_TRY(std::optional<std::string_view> key, error_detail::read_key(reader, spill, other));
      is_tag = key && *key == error_detail::kTagKey;
      if (is_tag && code) return fail(ApiDecodeFailure::duplicate_tag());
    }
    if (is_tag) {
      ZOLVA_TRY(code, read_code(reader, path));
    } else {
      ZOLVA_CHECK(reader.check_buffered());
    }
  }
  if (!code) return fail(ApiDecodeFailure::missing_tag());
  return *code;
}

// The payload is a map or an array; a tagged payload is refused too, as
// tags are not dropped here.
Result<ApiError, ApiDecodeError> decode(cbor::Reader& reader, Path path) {
  ZOLVA_TRY(const Head head, reader.read_head());
  if (head.kind != HeadKind::Map && head.kind != HeadKind::Array) {
    return fail(ApiDecodeFailure::wrong_kind(found_on(path, head), payload_expected()));
  }
  reader.push_back(head);
  const Shape shape = head.kind == HeadKind::Map ? Shape::Map : Shape::Array;
  ZOLVA_TRY(ApiErrorCode code, scan(reader, shape, path));
  return error_detail::match_remaining(code, shape, reread(reader, head.offset));
}

}  // namespace

std::string_view class_name(ApiDecodeClass cls) noexcept {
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

Result<ApiError, ApiDecodeError> decode_api_error(cbor::Reader& reader) { return decode(reader, Path::Streaming); }

Result<ApiError, ApiDecodeError> decode_buffered_api_error(cbor::Reader& payload) {
  return decode(payload, Path::Buffered);
}

}  // namespace zolva
