// SPDX-License-Identifier: MIT
// The part of payload decoding shared by the streaming and the buffered path:
// once the variant is known, its remaining entries (all buffered) are matched
// to its fields in one pass.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "../base/result.h"
#include "../cbor/buffered.h"
#include "decode.h"

namespace zolva::error_detail {

inline constexpr std::string_view kTagKey = "code";

enum class Shape : std::uint8_t { Map, Array };

// A text or byte string whose bytes are exactly "code".
bool is_tag_key(const cbor::Buffered& key) noexcept;

// Wire code bytes (text or byte string content) to a variant.
Result<ApiErrorCode, ApiDecodeError> code_from_bytes(std::span<const std::uint8_t> bytes);

// Map: `rest` holds keys and values interleaved, in wire order, tag pair
// removed. Array: `rest` holds the elements after the tag.
Result<ApiError, ApiDecodeError> match_remaining(ApiErrorCode code, Shape shape, std::span<const cbor::Buffered> rest);

// "integer `24`", "string", ... as the reader describes heads.
String describe(const cbor::Buffered& item);

ApiDecodeFailure wrong_kind(std::string_view found, std::string_view expected);
ApiDecodeFailure missing_tag();
ApiDecodeFailure duplicate_tag();
ApiDecodeFailure index_out_of_range(std::uint64_t index);

}  // namespace zolva::error_detail
