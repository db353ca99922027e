// SPDX-License-Identifier: MIT
// The supervisor's response: a map with a "status" ("ok" or "err") and a
// "payload" whose meaning depends on the status. Whichever of the two keys
// comes first decides the path: status first streams the payload straight
// from the reader, payload first buffers it until the status is known.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "../base/memory.h"
#include "../base/result.h"
#include "../cbor/item.h"
#include "../error/api_error.h"
#include "../error/decode.h"

namespace zolva::rpc {

struct Response {
  // "ok": the result item; "err": the supervisor's error.
  std::variant<cbor::Item, ApiError> content;

  bool ok() const noexcept { return content.index() == 0; }
};

// A body that is not a valid response: a reader failure (the record-level
// failures of the response map are semantic ones) or a failure of the error
// payload rules.
using ResponseFailure = ApiDecodeError;

// What is kept of an "ok" payload: its whole item tree, or its top level
// only (containers empty, a tag over null), which is all that judging it
// needs and takes no memory for what lies inside.
enum class PayloadKept : std::uint8_t { Tree, Outline };

// Reads the whole body as one response map; bytes after the map are never
// looked at.
Result<Response, ResponseFailure> decode_response(std::span<const std::uint8_t> body,
                                                  PayloadKept kept = PayloadKept::Tree);

// "integer `24`", "string \"a\"", "sequence", ...: how a wrong success payload
// is named in the BadResponse built for it.
String describe_payload(const cbor::Item& payload);

}  // namespace zolva::rpc
