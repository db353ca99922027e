// SPDX-License-Identifier: MIT
#include "rpc/request.h"

#include <cstring>

#include "cbor/head.h"
#include "cbor/writer.h"

namespace zolva::rpc {

// Builds the notify body in two ways that must give the same bytes. One goes from records through
// an item tree to the general writer; the other copies a fixed prefix and appends the name's head
// and bytes. A changed key or key order has to be changed in both.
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

std::size_t notify_body_size(std::size_t name_size) noexcept {
  // For "svc" this is 62 + 1 + 3 = 66; a name of 24 bytes needs a 2-byte head.
  return kNotifyBodyPrefix.size() + cbor::head_size(name_size) + name_size;
}

std::size_t write_notify_body(std::uint8_t* out, std::string_view service_name) noexcept {
  std::memcpy(out, kNotifyBodyPrefix.data(), kNotifyBodyPrefix.size());
  std::uint8_t* cursor = out + kNotifyBodyPrefix.size();
  cursor += cbor::encode_head(cbor::Major::Text, service_name.size(), cursor);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!service_name.empty()) std::memcpy(cursor, service_name.data(), service_name.size());
  return static_cast<std::size_t>(cursor - out) + service_name.size();
}

}  // namespace zolva::rpc
