// SPDX-License-Identifier: MIT
// The supervisor's response: a map with a "status" ("ok" or "err") and a
// "payload" whose meaning depends on the status. Whichever of the two keys
// comes first decides the path: status first streams the payload straight
// from the reader, payload first buffers it until the status is known.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "../base/memory.h"
#include "../base/result.h"
#include "../cbor/item.h"
#include "../error/api_error.h"
#include "../error/decode.h"

namespace zolva::rpc {

// "ok" with its payload item, or "err" with the supervisor's error.
class Response {
 public:
  enum class Kind : std::uint8_t { Success, Error };

  static Response success(cbor::Item payload) noexcept { return Response(std::move(payload)); }
  static Response error(ApiError error) noexcept { return Response(std::move(error)); }

  Response(Response&& other) noexcept : kind_(other.kind_) {
    if (kind_ == Kind::Success) {
      std::construct_at(&payload_, std::move(other.payload_));
    } else {
      std::construct_at(&error_, std::move(other.error_));
    }
  }
  Response& operator=(Response&& other) noexcept {
    if (this != &other) {
      std::destroy_at(this);
      std::construct_at(this, std::move(other));
    }
    return *this;
  }
  ~Response() {
    if (kind_ == Kind::Success) {
      std::destroy_at(&payload_);
    } else {
      std::destroy_at(&error_);
    }
  }

  Kind kind() const noexcept { return kind_; }
  bool ok() const noexcept { return kind_ == Kind::Success; }
  // Each for its own kind; the other is a fault.
  const cbor::Item& payload() const noexcept { return expect(Kind::Success).payload_; }
  cbor::Item& payload() noexcept { return const_cast<cbor::Item&>(std::as_const(*this).payload()); }
  const ApiError& api_error() const noexcept { return expect(Kind::Error).error_; }
  ApiError& api_error() noexcept { return const_cast<ApiError&>(std::as_const(*this).api_error()); }

 private:
  explicit Response(cbor::Item&& payload) noexcept : kind_(Kind::Success) {
    std::construct_at(&payload_, std::move(payload));
  }
  explicit Response(ApiError&& error) noexcept : kind_(Kind::Error) { std::construct_at(&error_, std::move(error)); }
  const Response& expect(Kind kind) const noexcept {
    if (kind_ != kind) [[unlikely]] {
      internal_fault("zolva: a response was read as the other status");
    }
    return *this;
  }

  Kind kind_;
  union {
    cbor::Item payload_;
    ApiError error_;
  };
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
