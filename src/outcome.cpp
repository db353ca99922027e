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

// Room for the description of a wrong success payload: a text's size, a
// sixteenth more for escapes, and the words around it. A text with more
// escapes grows its block in place (TextBuilder::room()), so a large text
// is held about once beside the body it is read from.
constexpr std::size_t kDescriptionWords = 64;  // the longest description but a text's
std::size_t text_description_room(std::string_view text) noexcept {
  return text.size() + text.size() / 16 + kDescriptionWords;
}

// How a wrong success payload is named in the BadResponse built for it
// ("integer `24`", "string \"a\"", "sequence", ...), as it stands inside the
// quoted conversion text of the message. Only a text's quotes and bytes
// need escapes there; the other words have none.
void append_text_description(TextBuilder& out, std::string_view text) {
  // The text quoted within the quoted conversion text: its quotes escaped
  // once, its bytes twice.
  out.append("string \\\"");
  append_escaped(out, text, 2);
  out.append("\\\"");
}
void append_payload_description(TextBuilder& out, const cbor::Item& payload) {
  switch (payload.kind()) {
    case cbor::Kind::Integer: return out.append(describe_payload_integer(payload.as_integer()));
    case cbor::Kind::Float: return out.append(cbor::Found::floating(payload.as_float()).describe());
    case cbor::Kind::Text: return append_text_description(out, payload.as_text());
    case cbor::Kind::Bytes: return out.append("byte array");
    case cbor::Kind::Bool:
      return out.append(
          cbor::Found::word(payload.as_bool() ? cbor::Found::Word::True : cbor::Found::Word::False).describe());
    case cbor::Kind::Null: return out.append("null");
    case cbor::Kind::Tag: return out.append("tag");
    case cbor::Kind::Array: return out.append("sequence");
    case cbor::Kind::Map: return out.append("map");
  }
}

// The BadResponse for an "ok" with a payload other than null: `payload`, or
// when it is null the text payload `text`. The conversion text, quoted, in
// one pass (a text payload is quoted within it and so escaped twice), built
// where the error keeps it.
Outcome bad_response(const cbor::Item* payload, std::string_view text) {
  if (payload != nullptr && payload->kind() == cbor::Kind::Text) text = payload->as_text();
  const bool is_text = payload == nullptr || payload->kind() == cbor::Kind::Text;
  TextBuilder message(kConversionFailure.size() + (is_text ? text_description_room(text) : kDescriptionWords) + 64);
  message.append(kConversionFailure);
  message.append("\"invalid type: ");
  if (is_text) {
    append_text_description(message, text);
  } else {
    append_payload_description(message, *payload);
  }
  message.append(", expected null\"");
  return Outcome::supervisor_error(ApiError::bad_response(std::move(message).take()));
}

}  // namespace

Outcome::Outcome(Outcome&& other) noexcept = default;
Outcome& Outcome::operator=(Outcome&& other) noexcept = default;

// Both classes store the same FrameFailure type, so the alternative chosen here is what tells them
// apart later.
Outcome Outcome::from_frame(const rpc::FrameFailure& failure) noexcept {
  return failure.is_transport() ? make<OutcomeClass::TransportFailure>(failure)
                                : make<OutcomeClass::SizeLimitFailure>(failure);
}

const rpc::FrameFailure& Outcome::frame() const noexcept {
  constexpr const char* kFault = "zolva: the frame failure of another outcome was taken";
  // Any kind other than the two frame classes falls to the second expect, which then faults.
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
  return bad_response(&payload, {});
}

namespace {

// Every answer but a plain "ok", out of line: the plain "ok" pays nothing
// for what the others need.
[[gnu::noinline]] Outcome judge_other(std::span<const std::uint8_t> body) {
  {
    ApiError plain;
    if (rpc::decode_plain_error(body, plain)) return Outcome::supervisor_error(std::move(plain));
  }
  // A text payload is described from where it stands in the body: a large
  // one is held once, not copied out first.
  if (const std::optional<std::string_view> text = rpc::plain_text_payload(body)) {
    return bad_response(nullptr, *text);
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
