// SPDX-License-Identifier: MIT
#include "outcome.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "cbor/reader.h"
#include "rpc/plain.h"

namespace zolva {

namespace {

// The word in front of the quoted conversion text in a BadResponse message.
constexpr std::string_view kConversionFailure = "conversion failed: ";

// Below -2^63 an integer is only "large"; the rest are named by value.
String describe_payload_integer(cbor::Integer value) {
  if (!value.negative) return cbor::describe_integer(false, value.argument);
  if (value.argument > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return make_string("large integer");
  }
  return cbor::describe_integer(true, cbor::UInt128{value.argument} + 1);
}

// Room for the description of a wrong success payload, at one level or
// two: a text's size, a quarter more for escapes, and the words around it.
std::size_t payload_description_room(const cbor::Item& payload) noexcept {
  constexpr std::size_t kWords = 64;  // the longest description but a text's
  if (payload.kind() != cbor::Kind::Text) return kWords;
  return payload.as_text().size() + payload.as_text().size() / 4 + kWords;
}

// Appends how a wrong success payload is named in the BadResponse built for
// it ("integer `24`", "string \"a\"", "sequence", ...), escaped as
// append_escaped() does at `levels`: at 1 it goes straight into the quoted
// conversion text of the message.
void append_payload_description(TextBuilder& out, const cbor::Item& payload, unsigned levels) {
  const auto word = [&out, levels](std::string_view text) { append_escaped(out, text, levels); };
  switch (payload.kind()) {
    case cbor::Kind::Integer: return word(describe_payload_integer(payload.as_integer()));
    case cbor::Kind::Float: return word(cbor::Found::floating(payload.as_float()).describe());
    case cbor::Kind::Text: {
      // The text quoted within the description: its quotes at this level,
      // its bytes one level deeper.
      word("string \"");
      append_escaped(out, payload.as_text(), levels + 1);
      word("\"");
      return;
    }
    case cbor::Kind::Bytes: return word("byte array");
    case cbor::Kind::Bool:
      return word(cbor::Found::word(payload.as_bool() ? cbor::Found::Word::True : cbor::Found::Word::False).describe());
    case cbor::Kind::Null: return word("null");
    case cbor::Kind::Tag: return word("tag");
    case cbor::Kind::Array: return word("sequence");
    case cbor::Kind::Map: return word("map");
  }
}

}  // namespace

Outcome::Outcome(Outcome&& other) noexcept = default;
Outcome& Outcome::operator=(Outcome&& other) noexcept = default;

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
  TextBuilder message(kConversionFailure.size() + payload_description_room(payload) + 64);
  message.append(kConversionFailure);
  message.append("\"invalid type: ");
  append_payload_description(message, payload, 1);
  message.append(", expected null\"");
  return Outcome::supervisor_error(ApiError::bad_response(std::move(message).take()));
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
  if (rpc::is_plain_ok(body)) return Outcome::success();
  return judge_other(body);
}

}  // namespace zolva
