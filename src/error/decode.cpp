// SPDX-License-Identifier: MIT
#include "decode.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "match.h"

namespace zolva {

using cbor::Buffered;
using cbor::BufferedKind;
using cbor::HeadKind;
using error_detail::Shape;

namespace {

constexpr std::string_view kPayloadExpected = "a map or an array";

// Entries to reserve for a container announcing `announced` entries: never
// more than `cap`, nor more than the input left could hold.
std::size_t reservation(std::uint64_t announced, std::size_t cap, std::size_t bytes_left, std::size_t min_bytes) {
  const std::uint64_t by_input = bytes_left / min_bytes;
  return static_cast<std::size_t>(std::min({announced, static_cast<std::uint64_t>(cap), by_input}));
}

// --- buffered decoding -------------------------------------------------------

Result<ApiErrorCode, ApiDecodeError> code_from_buffered(const Buffered& value) {
  if (value.kind == BufferedKind::Text || value.kind == BufferedKind::Bytes) {
    return error_detail::code_from_bytes(value.data);
  }
  if (value.kind == BufferedKind::Unsigned) {
    if (value.unsigned_value < kApiErrorVariantCount) return static_cast<ApiErrorCode>(value.unsigned_value);
    return fail(error_detail::index_out_of_range(value.unsigned_value));
  }
  return fail(error_detail::wrong_kind(error_detail::describe(value), "a code string or variant index"));
}

Result<ApiError, ApiDecodeError> decode_buffered_map(Vector<Buffered>& entries) {
  std::optional<ApiErrorCode> code;
  std::size_t tag_at = 0;
  for (std::size_t i = 0; i + 1 < entries.size(); i += 2) {
    if (!error_detail::is_tag_key(entries[i])) continue;
    if (code) return fail(error_detail::duplicate_tag());
    ZOLVA_TRY(code, code_from_buffered(entries[i + 1]));
    tag_at = i;
  }
  if (!code) return fail(error_detail::missing_tag());
  const auto tag = entries.begin() + static_cast<std::ptrdiff_t>(tag_at);
  entries.erase(tag, tag + 2);
  return error_detail::match_remaining(*code, Shape::Map, entries);
}

Result<ApiError, ApiDecodeError> decode_buffered_array(Vector<Buffered>& elements) {
  if (elements.empty()) return fail(error_detail::missing_tag());
  ZOLVA_TRY(ApiErrorCode code, code_from_buffered(elements.front()));
  return error_detail::match_remaining(code, Shape::Array, std::span(elements).subspan(1));
}

// --- streaming decoding ------------------------------------------------------

// The tag value as one whole string, tags in front skipped. Integers and
// anything but a short definite string are the wrong kind here.
Result<ApiErrorCode, ApiDecodeError> read_code(cbor::Reader& reader) {
  ZOLVA_TRY(const cbor::Head head, reader.read_kind_head());
  const bool is_string = head.kind == HeadKind::Text || head.kind == HeadKind::Bytes;
  if (!is_string || head.indefinite || head.argument > cbor::kScratchSize) {
    return fail(error_detail::wrong_kind(cbor::describe(head), "a code string"));
  }
  reader.push_back(head);
  ZOLVA_TRY(std::string_view wire, reader.read_short_string(head.kind, "str or bytes"));
  return error_detail::code_from_bytes(std::span(reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size()));
}

Result<ApiError, ApiDecodeError> decode_stream_map(cbor::Reader& reader) {
  ZOLVA_TRY(cbor::Container map, reader.open_map());
  Vector<Buffered> rest;
  if (!map.indefinite) {
    rest.reserve(2 * reservation(map.remaining, cbor::kMaxReservedPairs, reader.remaining(), 2));
  }
  std::optional<ApiErrorCode> code;
  for (;;) {
    ZOLVA_TRY(bool more, reader.next(map));
    if (!more) break;
    ZOLVA_TRY(Buffered key, reader.read_buffered());
    if (error_detail::is_tag_key(key)) {
      // Refused before the value is looked at.
      if (code) return fail(error_detail::duplicate_tag());
      ZOLVA_TRY(code, read_code(reader));
      continue;
    }
    ZOLVA_TRY(Buffered value, reader.read_buffered());
    rest.push_back(std::move(key));
    rest.push_back(std::move(value));
  }
  if (!code) return fail(error_detail::missing_tag());
  return error_detail::match_remaining(*code, Shape::Map, rest);
}

Result<ApiError, ApiDecodeError> decode_stream_array(cbor::Reader& reader) {
  ZOLVA_TRY(cbor::Container array, reader.open_array());
  ZOLVA_TRY(bool any, reader.next(array));
  if (!any) return fail(error_detail::missing_tag());
  ZOLVA_TRY(ApiErrorCode code, read_code(reader));
  Vector<Buffered> rest;
  if (!array.indefinite) {
    rest.reserve(reservation(array.remaining, cbor::kMaxReservedElements, reader.remaining(), 1));
  }
  for (;;) {
    ZOLVA_TRY(bool more, reader.next(array));
    if (!more) break;
    ZOLVA_TRY(Buffered element, reader.read_buffered());
    rest.push_back(std::move(element));
  }
  return error_detail::match_remaining(code, Shape::Array, rest);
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

Result<ApiError, ApiDecodeError> decode_api_error(cbor::Reader& reader) {
  ZOLVA_TRY(cbor::Head head, reader.read_head());
  if (head.kind != HeadKind::Map && head.kind != HeadKind::Array) {
    // A tagged payload is refused too: tags are not dropped here.
    return fail(error_detail::wrong_kind(cbor::describe(head), kPayloadExpected));
  }
  reader.push_back(head);
  return head.kind == HeadKind::Map ? decode_stream_map(reader) : decode_stream_array(reader);
}

Result<ApiError, ApiDecodeError> decode_api_error(cbor::Buffered&& payload) {
  Buffered owned = std::move(payload);  // released on every path
  if (owned.kind == BufferedKind::Map) return decode_buffered_map(owned.children);
  if (owned.kind == BufferedKind::Array) return decode_buffered_array(owned.children);
  return fail(error_detail::wrong_kind(error_detail::describe(owned), kPayloadExpected));
}

}  // namespace zolva
