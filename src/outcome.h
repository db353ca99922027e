// SPDX-License-Identifier: MIT
// The notify outcome: what one exchange with the supervisor came to. The
// notify call works it out in full and then drops it unreported.
#pragma once

#include <cstdint>

#include <utility>
#include <variant>

#include "cbor/failure.h"
#include "error/api_error.h"
#include "error/decode.h"
#include "rpc/connection.h"

namespace zolva {

enum class OutcomeClass : std::uint8_t {
  Success,           // status "ok" with a null payload
  SupervisorError,   // status "err", or "ok" with a payload other than null
  TransportFailure,  // a send or receive failed, or the peer closed mid-frame
  SizeLimitFailure,  // the response announced a body over the limit or beyond memory
  EncodingFailure,   // the request could not be encoded; the in-memory writer never reports this
  DecodingFailure,   // the response body is not a valid response
};

struct Outcome {
  OutcomeClass cls = OutcomeClass::Success;
  rpc::FrameFailure frame{};  // TransportFailure and SizeLimitFailure
  ApiError error{};           // SupervisorError
  // DecodingFailure: from the reader (the response map's own failures are
  // semantic ones) or from the error payload rules.
  ApiDecodeError decoding{};

  static Outcome success() { return {}; }
  static Outcome supervisor_error(ApiError error) {
    Outcome outcome;
    outcome.cls = OutcomeClass::SupervisorError;
    outcome.error = std::move(error);
    return outcome;
  }
  static Outcome from_frame(const rpc::FrameFailure& failure) {
    Outcome outcome;
    outcome.cls = failure.is_transport() ? OutcomeClass::TransportFailure : OutcomeClass::SizeLimitFailure;
    outcome.frame = failure;
    return outcome;
  }
  static Outcome decoding_failure(ApiDecodeError failure) {
    Outcome outcome;
    outcome.cls = OutcomeClass::DecodingFailure;
    outcome.decoding = std::move(failure);
    return outcome;
  }
};

}  // namespace zolva
