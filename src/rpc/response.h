// SPDX-License-Identifier: MIT
// The supervisor's response: a map with a "status" ("ok" or "err") and a
// "payload" whose meaning depends on the status. Whichever of the two keys
// comes first decides the path: status first streams the payload straight
// from the reader, payload first buffers it until the status is known.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "base/memory.h"
#include "base/result.h"
#include "cbor/item.h"
#include "error/api_error.h"
#include "error/decode.h"

namespace zolva::rpc {

// The response map's keys and the status texts.
inline constexpr char kStatusKey[] = "status";
inline constexpr char kPayloadKey[] = "payload";
inline constexpr char kStatusOk[] = "ok";
inline constexpr char kStatusErr[] = "err";

// "ok" with its payload item, or "err" with the supervisor's error.
class Response : private detail::OneOf<cbor::Item, ApiError> {
 public:
  enum class Kind : std::uint8_t { Success, Error };

  static Response success(cbor::Item payload) noexcept { return Response(std::in_place_index<0>, std::move(payload)); }
  static Response error(ApiError error) noexcept { return Response(std::in_place_index<1>, std::move(error)); }

  Kind kind() const noexcept { return static_cast<Kind>(index()); }
  bool ok() const noexcept { return kind() == Kind::Success; }
  // Each for its own kind; the other is a fault.
  const cbor::Item& payload() const noexcept { return expect(Kind::Success).get<0>(); }
  cbor::Item& payload() noexcept { return const_cast<cbor::Item&>(std::as_const(*this).payload()); }
  const ApiError& api_error() const noexcept { return expect(Kind::Error).get<1>(); }
  ApiError& api_error() noexcept { return const_cast<ApiError&>(std::as_const(*this).api_error()); }

 private:
  using OneOf::OneOf;
  const Response& expect(Kind kind) const noexcept {
    if (this->kind() != kind) [[unlikely]] {
      internal_fault("zolva: a response was read as the other status");
    }
    return *this;
  }
};

// A body that is not a valid response: a reader failure (the record-level
// failures of the response map are semantic ones) or a failure of the error
// payload rules.
using ResponseFailure = ApiDecodeError;

// What is kept of an "ok" payload: its whole item tree, or its top level
// only (containers empty, a tag over null), which is all that judging it
// needs and takes no memory for what lies inside. The notify call keeps the
// outline; the whole tree is for zolva-inspect, the tests and the fuzz
// targets, which compare the two paths and show the payload.
enum class PayloadKept : std::uint8_t { Tree, Outline };

// Reads the whole body as one response map; bytes after the map are never
// looked at.
Result<Response, ResponseFailure> decode_response(std::span<const std::uint8_t> body,
                                                  PayloadKept kept = PayloadKept::Tree);
// The same with PayloadKept::Outline, for callers that only judge the answer:
// a program that calls only this one carries no item-tree reading.
Result<Response, ResponseFailure> decode_response_outline(std::span<const std::uint8_t> body);

}  // namespace zolva::rpc
