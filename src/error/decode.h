// SPDX-License-Identifier: MIT
// Decoding an error payload into an ApiError, either straight from the
// reader (status came first) or from the buffered form (payload came first).
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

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

struct ApiDecodeFailure {
  ApiDecodeClass cls = ApiDecodeClass::WrongKind;
  String text;  // names the offending field, code or value
};

// A failure while decoding a payload: from the byte level (the reader) or
// from the payload rules.
using ApiDecodeError = std::variant<cbor::Failure, ApiDecodeFailure>;

// Streaming: the reader stands at the head of the payload item; on success,
// just after it.
Result<ApiError, ApiDecodeError> decode_api_error(cbor::Reader& reader);
// Buffered: `payload` reads a payload that was read before by the rules of
// the buffered form (Reader::check_buffered()), from its head.
Result<ApiError, ApiDecodeError> decode_buffered_api_error(cbor::Reader& payload);

}  // namespace zolva
