// SPDX-License-Identifier: MIT
// Arbitrary bytes as a response body. Beyond not crashing: a success payload,
// written out again and sent back in both key orders, must decode to the same
// tree and be judged the same way on both paths, except that the buffered
// path refuses what its form cannot hold. And judging, which keeps only the
// top level of a success payload, must end exactly as decoding the whole
// tree and judging that.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>

#include "cbor/item.h"
#include "cbor/writer.h"
#include "outcome.h"
#include "rpc/response.h"

namespace {

using zolva::Bytes;
using zolva::cbor::Item;
using zolva::cbor::Kind;

void require(bool condition) {
  if (!condition) std::abort();
}

// What a tree allows: the buffered form holds no tags and no integer below
// -2^63; and a tag 2 or 3 over a short byte string reads back as the same
// tree only when it is a bignum the reader itself would have built (a byte
// string in chunks is written back in one piece and read as a bignum then).
struct Shape {
  bool bufferable = true;
  bool stable = true;
};

bool reader_built_bignum(const Item& tag) {
  const Item& enclosed = tag.tagged();
  if (enclosed.kind() != Kind::Bytes || enclosed.data().size() > 16) return true;
  const auto magnitude = enclosed.data();
  if (magnitude.size() <= 8 || magnitude[0] == 0) return false;
  return tag.tag_number() == 2 || magnitude.size() < 16 || magnitude[0] < 0x80;
}

void survey(const Item& item, Shape& shape) {
  switch (item.kind()) {
    case Kind::Integer:
      if (item.as_integer().negative && item.as_integer().argument > (std::uint64_t{1} << 63) - 1) {
        shape.bufferable = false;
      }
      return;
    case Kind::Tag:
      shape.bufferable = false;
      if ((item.tag_number() == 2 || item.tag_number() == 3) && !reader_built_bignum(item)) shape.stable = false;
      survey(item.tagged(), shape);
      return;
    case Kind::Array:
      for (const Item& element : item.elements()) survey(element, shape);
      return;
    case Kind::Map:
      for (std::size_t i = 0; i < item.pair_count(); ++i) {
        survey(item.key(i), shape);
        survey(item.value(i), shape);
      }
      return;
    default: return;
  }
}

Bytes success_body(const Bytes& payload, bool status_first) {
  Bytes body;
  zolva::cbor::write_head(body, zolva::cbor::Major::Map, 2);
  if (status_first) {
    zolva::cbor::write_text(body, "status");
    zolva::cbor::write_text(body, "ok");
  }
  zolva::cbor::write_text(body, "payload");
  body.insert(body.end(), payload.begin(), payload.end());
  if (!status_first) {
    zolva::cbor::write_text(body, "status");
    zolva::cbor::write_text(body, "ok");
  }
  return body;
}

// The message of the BadResponse a payload earns, empty for success.
zolva::String verdict_text(const Item& payload) {
  const zolva::Outcome outcome = zolva::evaluate(zolva::rpc::Response::success(payload));
  if (outcome.kind() == zolva::OutcomeClass::Success) return {};
  require(outcome.kind() == zolva::OutcomeClass::SupervisorError);
  require(outcome.error().code() == zolva::ApiErrorCode::BadResponse);
  require(outcome.error().text(zolva::FieldSlot::Kind).is_constant());
  return zolva::String(outcome.error().text(zolva::FieldSlot::Message).view());
}

void check_round_trip(const Item& payload) {
  Shape shape;
  survey(payload, shape);
  if (!shape.stable) return;
  Bytes encoded;
  zolva::cbor::write_item(encoded, payload);
  auto streamed = zolva::rpc::decode_response(success_body(encoded, true));
  require(streamed.ok() && streamed->ok());
  const Item& tree = streamed->payload();
  require(verdict_text(tree) == verdict_text(payload));

  auto buffered = zolva::rpc::decode_response(success_body(encoded, false));
  if (!shape.bufferable) {
    require(!buffered.ok());
    return;
  }
  require(buffered.ok() && buffered->ok());
  require(buffered->payload() == tree);
}

// One line for a decoding result and its verdict.
zolva::String verdict(zolva::Result<zolva::rpc::Response, zolva::rpc::ResponseFailure> decoded) {
  if (!decoded.ok()) {
    const zolva::ApiDecodeError& failure = decoded.error();
    if (const auto* reader = failure.if_reader()) return zolva::cbor::render(*reader);
    zolva::String line(zolva::class_name(failure.payload().cls()));
    line.append(failure.payload().text());
    return line;
  }
  const zolva::Outcome outcome = zolva::evaluate(std::move(decoded).value());
  zolva::String line(1, static_cast<char>('0' + static_cast<int>(outcome.kind())));
  if (outcome.kind() == zolva::OutcomeClass::SupervisorError) {
    line.append(zolva::variant_name(outcome.error().code()));
    for (const zolva::FieldInfo& field : zolva::fields_of(outcome.error().code())) {
      if (field.type == zolva::FieldType::Text) line.append(outcome.error().text(field.slot).view());
    }
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span body(data, size);
  require(verdict(zolva::rpc::decode_response(body, zolva::rpc::PayloadKept::Outline)) ==
          verdict(zolva::rpc::decode_response(body)));
  auto decoded = zolva::rpc::decode_response(body);
  if (!decoded.ok()) {
    if (const auto* failure = decoded.error().if_reader()) {
      require(failure->cls() != zolva::cbor::FailureClass::Semantic || !failure->message().empty());
    }
    return 0;
  }
  if (decoded->ok()) check_round_trip(decoded->payload());
  const zolva::Outcome outcome = zolva::evaluate(std::move(decoded).value());
  require(outcome.kind() == zolva::OutcomeClass::Success || outcome.kind() == zolva::OutcomeClass::SupervisorError);
  require(outcome.kind() == zolva::OutcomeClass::Success ||
          static_cast<std::size_t>(outcome.error().code()) < zolva::kApiErrorVariantCount);
  return 0;
}
