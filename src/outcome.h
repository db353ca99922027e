// The notify outcome: what one exchange with the supervisor came to. The
// notify call works it out in full and then drops it unreported.
#pragma once

#include <cstdint>

#include "cbor/failure.h"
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
  cbor::Failure decoding{};   // DecodingFailure
  // A SupervisorError carries the decoded ApiError; it joins this record
  // together with the response decoding.

  static Outcome success() { return {}; }
  static Outcome from_frame(const rpc::FrameFailure& failure) {
    Outcome outcome;
    outcome.cls = failure.is_transport() ? OutcomeClass::TransportFailure : OutcomeClass::SizeLimitFailure;
    outcome.frame = failure;
    return outcome;
  }
  static Outcome decoding_failure(cbor::Failure failure) {
    Outcome outcome;
    outcome.cls = OutcomeClass::DecodingFailure;
    outcome.decoding = std::move(failure);
    return outcome;
  }
};

}  // namespace zolva
