// SPDX-License-Identifier: MIT
#include "rpc/response.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "cbor/failure.h"
#include "cbor/reader.h"

namespace zolva::rpc {
namespace {

using cbor::Container;
using cbor::Failure;
using cbor::HeadKind;
using cbor::Reader;
using cbor::ReadResult;

// The keys as views, compared by size first.
constexpr std::string_view kStatus = kStatusKey;
constexpr std::string_view kPayload = kPayloadKey;

enum class Status : std::uint8_t { Ok, Err };
enum class Key : std::uint8_t { Status, Payload, End };

// The next "status" or "payload" key, or the end of the map; the values of
// all other keys are skipped, with every reading rule applied.
ReadResult<Key> next_known_key(Reader& reader, Container& map) {
  for (;;) {
    ZOLVA_TRY(bool more, reader.next(map));
    if (!more) return Key::End;
    ZOLVA_TRY(std::string_view key, reader.read_key());
    if (key == kStatus) return Key::Status;
    if (key == kPayload) return Key::Payload;
    ZOLVA_CHECK(reader.skip());
  }
}

// A text read in one piece; a text that cannot be (too long, or in chunks)
// is refused with the key-reading wording, any other kind as "expected enum".
// Only the text form is taken: a one-pair map naming the variant is refused
// as the wrong kind like any other map.
ReadResult<Status> read_status_text(Reader& reader) {
  ZOLVA_TRY(const cbor::Head head, reader.read_kind_head());
  if (head.kind == HeadKind::Text && (head.indefinite || head.argument > cbor::kScratchSize)) {
    return fail(Failure::invalid_type(cbor::Found::word(cbor::Found::Word::String), cbor::Expected::StrOrBytes));
  }
  reader.push_back(head);
  ZOLVA_TRY(std::string_view text, reader.read_short_string(HeadKind::Text, cbor::Expected::Enum));
  if (text == kStatusOk) return Status::Ok;
  if (text == kStatusErr) return Status::Err;
  return fail(Failure::unknown_status(text));
}

// The status value holds one nesting level while it is read.
ReadResult<Status> read_status(Reader& reader) {
  ZOLVA_CHECK(reader.enter());
  auto status = read_status_text(reader);
  reader.leave();
  return status;
}

Response success(cbor::Item item) { return Response::success(std::move(item)); }
Response error(ApiError api_error) { return Response::error(std::move(api_error)); }

template <PayloadKept kKept>
ReadResult<cbor::Item> read_success_payload(Reader& reader) {
  if constexpr (kKept == PayloadKept::Tree) {
    return reader.read_item();
  } else {
    return reader.read_item_outline();
  }
}

// Status first: the payload is decoded as it is read.
template <PayloadKept kKept>
Result<Response, ResponseFailure> decode_streaming(Reader& reader, Container& map) {
  ZOLVA_TRY(Status status, read_status(reader));
  ZOLVA_TRY(Key key, next_known_key(reader, map));
  if (key == Key::Status) return fail(cbor::duplicate_field(kStatus));
  if (key == Key::End) return fail(cbor::missing_field(kPayload));
  if (status == Status::Ok) {
    ZOLVA_TRY(cbor::Item item, read_success_payload<kKept>(reader));
    return success(std::move(item));
  }
  ZOLVA_TRY(ApiError api_error, decode_api_error(reader));
  return error(std::move(api_error));
}

// Payload first: it is read and checked by the rules of the buffered form
// until the status is known, and then decoded from its bytes in the body.
template <PayloadKept kKept>
Result<Response, ResponseFailure> decode_buffered(Reader& reader, Container& map) {
  ZOLVA_TRY(const cbor::Head head, reader.read_head());
  reader.push_back(head);
  ZOLVA_CHECK(reader.check_buffered());
  Reader payload = reader.over(reader.input().subspan(head.offset, reader.position() - head.offset));
  ZOLVA_TRY(Key key, next_known_key(reader, map));
  if (key == Key::Payload) return fail(cbor::duplicate_field(kPayload));
  if (key == Key::End) return fail(cbor::missing_field(kStatus));
  ZOLVA_TRY(Status status, read_status(reader));
  if (status == Status::Ok) {
    ZOLVA_TRY(cbor::Item item, read_success_payload<kKept>(payload));
    return success(std::move(item));
  }
  ZOLVA_TRY(ApiError api_error, decode_buffered_api_error(payload));
  return error(std::move(api_error));
}

template <PayloadKept kKept>
Result<Response, ResponseFailure> decode(std::span<const std::uint8_t> body) {
  Reader reader(body);
  ZOLVA_TRY(Container map, reader.open_map());
  ZOLVA_TRY(Key first, next_known_key(reader, map));
  if (first == Key::End) return fail(cbor::missing_field(kStatus));
  ZOLVA_TRY(Response response,
            first == Key::Status ? decode_streaming<kKept>(reader, map) : decode_buffered<kKept>(reader, map));
  // The response is complete only at the end of its map.
  ZOLVA_TRY(Key key, next_known_key(reader, map));
  if (key == Key::Status) return fail(cbor::duplicate_field(kStatus));
  if (key == Key::Payload) return fail(cbor::duplicate_field(kPayload));
  return response;
}

}  // namespace

Result<Response, ResponseFailure> decode_response(std::span<const std::uint8_t> body, PayloadKept kept) {
  return kept == PayloadKept::Tree ? decode<PayloadKept::Tree>(body) : decode<PayloadKept::Outline>(body);
}

Result<Response, ResponseFailure> decode_response_outline(std::span<const std::uint8_t> body) {
  return decode<PayloadKept::Outline>(body);
}

}  // namespace zolva::rpc
