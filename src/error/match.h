// SPDX-License-Identifier: MIT
// The part of payload decoding shared by the streaming and the buffered path.
// The first pass reads the payload, checks every entry by the rules of the
// buffered form and finds the variant; the second reads the same bytes
// again and matches the remaining entries to the variant's fields. Nothing
// but the chosen variant's field values is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "cbor/reader.h"
#include "error/decode.h"

namespace zolva::error_detail {

inline constexpr std::string_view kTagKey = "code";

inline bool is_string(const cbor::Head& head) noexcept {
  return head.kind == cbor::HeadKind::Text || head.kind == cbor::HeadKind::Bytes;
}

enum class Shape : std::uint8_t { Map, Array };

// Reads one key by the rules of the buffered form: the content of a text or
// byte string (valid until the next read), else nothing (the head is left
// in `other` and the item has been read and checked).
Result<std::optional<std::string_view>, ApiDecodeError> read_key(cbor::Reader& reader, String& spill,
                                                                 cbor::Head& other);

// Wire code bytes (text or byte string content) to a variant.
Result<ApiErrorCode, ApiDecodeError> code_from_bytes(std::string_view bytes);

// Second pass: `payload` is the whole payload item, already read and checked
// by the first pass, whose tag pair (map) or first element (array) is passed
// over.
Result<ApiError, ApiDecodeError> match_remaining(ApiErrorCode code, Shape shape, cbor::Reader payload);

// What a head is found as, undefined named as the null the buffered form
// holds.
cbor::Found found_buffered(const cbor::Head& head) noexcept;

}  // namespace zolva::error_detail
