// SPDX-License-Identifier: MIT
#include "request.h"

#include <cstring>

#include "../cbor/writer.h"

namespace zolva::rpc {

EventRecord make_notify_event(std::string_view service_name) {
  return {make_string(kNotifyEvent), make_string(service_name)};
}

cbor::Item make_parameters(const EventRecord& event) {
  cbor::Item params = cbor::Item::map(2);
  params.add_pair(cbor::Item::text("id"), cbor::Item::text(event.id));
  params.add_pair(cbor::Item::text("payload"), cbor::Item::text(event.payload));
  return params;
}

RequestEnvelope make_request(const EventRecord& event) {
  return {make_string(kTriggerEventMethod), make_parameters(event)};
}

Bytes encode_request(const RequestEnvelope& request) {
  Bytes body;
  body.reserve(kRequestReserve);
  cbor::RecordWriter(body, 2).field("method", request.method).field("params", request.params);
  return body;
}

Bytes encode_notify_request(std::string_view service_name) {
  return encode_request(make_request(make_notify_event(service_name)));
}

namespace {

// The shortest head of a text of `size` bytes.
std::size_t text_head_size(std::size_t size) noexcept {
  if (size < 24) return 1;
  if (size <= 0xff) return 2;
  if (size <= 0xffff) return 3;
  if (size <= 0xffffffff) return 5;
  return 9;
}

}  // namespace

std::size_t notify_body_size(std::size_t name_size) noexcept {
  return kNotifyBodyPrefix.size() + text_head_size(name_size) + name_size;
}

std::size_t write_notify_body(std::uint8_t* out, std::string_view service_name) noexcept {
  constexpr std::uint8_t kText = 3 << 5;
  std::memcpy(out, kNotifyBodyPrefix.data(), kNotifyBodyPrefix.size());
  std::uint8_t* cursor = out + kNotifyBodyPrefix.size();
  const std::uint64_t size = service_name.size();
  const std::size_t head = text_head_size(size);
  if (head == 1) {
    *cursor++ = static_cast<std::uint8_t>(kText | size);
  } else {
    // 24, 25, 26, 27: the argument in 1, 2, 4 or 8 big-endian bytes.
    const std::size_t width = head - 1;
    *cursor++ = static_cast<std::uint8_t>(kText | (width == 1 ? 24 : width == 2 ? 25 : width == 4 ? 26 : 27));
    for (std::size_t i = width; i-- > 0;) *cursor++ = static_cast<std::uint8_t>(size >> (8 * i));
  }
  if (!service_name.empty()) std::memcpy(cursor, service_name.data(), service_name.size());
  return static_cast<std::size_t>(cursor - out) + service_name.size();
}

}  // namespace zolva::rpc
