// SPDX-License-Identifier: MIT
#include "rpc/request.h"

#include "cbor/writer.h"

namespace zolva::rpc {

// Builds the request in stages: the name becomes an event record, the event becomes a parameters
// map, and the envelope around that map is serialized last.
EventRecord make_notify_event(std::string_view service_name) {
  return {make_string(kNotifyEvent), make_string(service_name)};
}

cbor::Item make_parameters(const EventRecord& event) {
  cbor::Item params = cbor::Item::map(2);
  params.add_pair(cbor::Item::text(kIdKey), cbor::Item::text(event.id));
  params.add_pair(cbor::Item::text(kEventPayloadKey), cbor::Item::text(event.payload));
  return params;
}

RequestEnvelope make_request(const EventRecord& event) {
  return {make_string(kTriggerEventMethod), make_parameters(event)};
}

Bytes encode_request(const RequestEnvelope& request) {
  Bytes body;
  // A 64-byte name fills the reserve exactly: 62 bytes of envelope, a two-byte text head and the
  // name make 128.
  body.reserve(kRequestReserve);
  cbor::RecordWriter(body, 2).field(kMethodKey, request.method).field(kParamsKey, request.params);
  return body;
}

Bytes encode_notify_request(std::string_view service_name) {
  return encode_request(make_request(make_notify_event(service_name)));
}

}  // namespace zolva::rpc
