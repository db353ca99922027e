// SPDX-License-Identifier: MIT
// Decoding an error payload into an ApiError, either straight from the
// reader (status came first) or from the buffered form (payload came first).
#pragma once

#include "base/result.h"
#include "cbor/reader.h"
#include "error/api_error.h"
#include "error/decode_failure.h"

namespace zolva {

// Streaming: the reader stands at the head of the payload item; on success,
// just after it.
Result<ApiError, ApiDecodeError> decode_api_error(cbor::Reader& reader);
// Buffered: `payload` reads a payload that was read before by the rules of
// the buffered form (Reader::check_buffered()), from its head.
Result<ApiError, ApiDecodeError> decode_buffered_api_error(cbor::Reader& payload);

}  // namespace zolva
