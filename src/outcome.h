// SPDX-License-Identifier: MIT
// The notify outcome: what one exchange with the supervisor came to. The
// notify call works it out in full and then drops it unreported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "base/one_of.h"
#include "cbor/failure.h"
#include "error/api_error.h"
#include "error/decode.h"
#include "rpc/connection.h"
#include "rpc/response.h"

namespace zolva {

enum class OutcomeClass : std::uint8_t {
  Success,           // status "ok" with a null payload
  SupervisorError,   // status "err", or "ok" with a payload other than null
  TransportFailure,  // a send or receive failed, or the peer closed mid-frame
  SizeLimitFailure,  // the response announced a body over the limit or beyond memory
  EncodingFailure,   // the request could not be encoded; the in-memory writer never reports this
  DecodingFailure,   // the response body is not a valid response
};

// One of the classes with what it carries, an alternative for each class
// in the order of OutcomeClass. Reading a member the class does not carry
// aborts.
class Outcome : private detail::OneOf<detail::Nothing,    // Success
                                      ApiError,           // SupervisorError
                                      rpc::FrameFailure,  // TransportFailure
                                      rpc::FrameFailure,  // SizeLimitFailure
                                      detail::Nothing,    // EncodingFailure
                                      ApiDecodeError> {   // DecodingFailure
  static_assert(kCount == static_cast<std::size_t>(OutcomeClass::DecodingFailure) + 1);

 public:
  static Outcome success() noexcept { return make<OutcomeClass::Success>(); }
  static Outcome supervisor_error(ApiError error) noexcept {
    return make<OutcomeClass::SupervisorError>(std::move(error));
  }
  static Outcome from_frame(const rpc::FrameFailure& failure) noexcept;
  static Outcome decoding_failure(ApiDecodeError failure) noexcept {
    return make<OutcomeClass::DecodingFailure>(std::move(failure));
  }

  // Out of line: one copy of the moves over every alternative. The release
  // is inline: one test of the alternatives' mask, and nothing more for
  // success and the frame failures.
  Outcome(Outcome&& other) noexcept;
  Outcome& operator=(Outcome&& other) noexcept;
  ~Outcome() = default;

  OutcomeClass kind() const noexcept { return static_cast<OutcomeClass>(index()); }
  // TransportFailure and SizeLimitFailure.
  const rpc::FrameFailure& frame() const noexcept;
  // SupervisorError.
  const ApiError& error() const noexcept;
  // DecodingFailure: from the reader (the response map's own failures are
  // semantic ones) or from the error payload rules.
  const ApiDecodeError& decoding() const noexcept;

 private:
  template <OutcomeClass kKind, class... Args>
  static Outcome make(Args&&... args) noexcept {
    return Outcome(std::in_place_index<static_cast<std::size_t>(kKind)>, std::forward<Args>(args)...);
  }
  using OneOf::OneOf;
  template <OutcomeClass kKind>
  const auto& expect(const char* fault) const noexcept {
    if (kind() != kKind) [[unlikely]] {
      internal_fault(fault);
    }
    return get<static_cast<std::size_t>(kKind)>();
  }
};

static_assert(sizeof(Outcome) <= 64);

// Success for "ok" with a null payload; otherwise a supervisor error: the
// supervisor's own, or a BadResponse for an "ok" carrying anything but null.
Outcome evaluate(rpc::Response&& response);

// The body of the response frame, decoded and evaluated: a plain "ok" and
// a plain error (rpc/plain.h) at once, anything else through
// the reader.
Outcome judge_response(std::span<const std::uint8_t> body);

}  // namespace zolva
