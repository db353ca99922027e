// SPDX-License-Identifier: MIT
#include "outcome.h"

#include <cstring>
#include <utility>

#include "cbor/reader.h"

namespace zolva {

namespace {

// The word in front of the quoted conversion text in a BadResponse message.
constexpr std::string_view kConversionFailure = "conversion failed: ";

constexpr std::string_view kStatusOk = "\x66status\x62ok";

bool is_null_head(std::uint8_t byte) noexcept {
  return byte == cbor::initial_byte(cbor::Major::Simple, cbor::kSimpleNull) ||
         byte == cbor::initial_byte(cbor::Major::Simple, cbor::kSimpleUndefined);
}

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view text) noexcept {
  return bytes.size() >= offset + text.size() && std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

}  // namespace

Outcome::Outcome(Outcome&& other) noexcept = default;
Outcome& Outcome::operator=(Outcome&& other) noexcept = default;
Outcome::~Outcome() = default;

Outcome Outcome::from_frame(const rpc::FrameFailure& failure) noexcept {
  return failure.is_transport() ? make<OutcomeClass::TransportFailure>(failure)
                                : make<OutcomeClass::SizeLimitFailure>(failure);
}

const rpc::FrameFailure& Outcome::frame() const noexcept {
  constexpr const char* kFault = "zolva: the frame failure of another outcome was taken";
  return kind() == OutcomeClass::TransportFailure ? expect<OutcomeClass::TransportFailure>(kFault)
                                                  : expect<OutcomeClass::SizeLimitFailure>(kFault);
}

const ApiError& Outcome::error() const noexcept {
  return expect<OutcomeClass::SupervisorError>("zolva: the supervisor error of another outcome was taken");
}

const ApiDecodeError& Outcome::decoding() const noexcept {
  return expect<OutcomeClass::DecodingFailure>("zolva: the decoding failure of another outcome was taken");
}

Outcome evaluate(rpc::Response&& response) {
  if (!response.ok()) return Outcome::supervisor_error(std::move(response.api_error()));
  const cbor::Item payload = std::move(response.payload());
  if (payload.kind() == cbor::Kind::Null) return Outcome::success();
  // The conversion text, quoted, in one pass: a text payload is quoted
  // within it and so escaped twice.
  // Built where the error keeps it.
  TextBuilder message(kConversionFailure.size() + rpc::payload_description_room(payload) + 64);
  message.append(kConversionFailure);
  message.append("\"invalid type: ");
  rpc::append_payload_description(message, payload, 1);
  message.append(", expected null\"");
  return Outcome::supervisor_error(ApiError::bad_response(std::move(message).take()));
}

bool is_plain_ok(std::span<const std::uint8_t> body) noexcept {
  constexpr std::size_t kSize = kPlainOkStatusFirst.size() + 1;  // 20
  if (body.size() < kSize) return false;
  if (starts_with(body, 0, kPlainOkStatusFirst)) return is_null_head(body[kSize - 1]);
  return starts_with(body, 0, kPlainOkPayloadFirst) && is_null_head(body[kPlainOkPayloadFirst.size()]) &&
         starts_with(body, kPlainOkPayloadFirst.size() + 1, kStatusOk);
}

namespace {

// Every answer but a plain "ok", out of line: the plain "ok" pays nothing
// for what the others need.
[[gnu::noinline]] Outcome judge_other(std::span<const std::uint8_t> body) {
  {
    ApiError plain;
    if (rpc::decode_plain_error(body, plain)) return Outcome::supervisor_error(std::move(plain));
  }
  auto decoded = rpc::decode_response_outline(body);
  if (!decoded.ok()) return Outcome::decoding_failure(std::move(decoded).error());
  return evaluate(std::move(decoded).value());
}

}  // namespace

Outcome judge_response(std::span<const std::uint8_t> body) {
  if (is_plain_ok(body)) return Outcome::success();
  return judge_other(body);
}

}  // namespace zolva
