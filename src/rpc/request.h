// SPDX-License-Identifier: MIT
// The one request the library sends: trigger the supervisor event
// "notify_active" with the calling service's name as its payload.
#pragma once

#include <cstddef>
#include <string_view>

#include "../base/memory.h"
#include "../cbor/item.h"

namespace zolva::rpc {

inline constexpr std::string_view kNotifyEvent = "notify_active";
inline constexpr std::string_view kTriggerEventMethod = "system.trigger_event";
// Room for the whole body while the service name is at most 64 bytes.
inline constexpr std::size_t kRequestReserve = 128;

// What the supervisor is asked to trigger. Fields in wire order.
struct EventRecord {
  String id;
  String payload;  // the service name, valid UTF-8
};

// The request as a whole. Fields in wire order.
struct RequestEnvelope {
  String method;
  cbor::Item params;
};

EventRecord make_notify_event(std::string_view service_name);

// A map item with room for exactly its two pairs, "id" then "payload",
// holding copies of the record's texts.
cbor::Item make_parameters(const EventRecord& event);

RequestEnvelope make_request(const EventRecord& event);

// The request body: the envelope written as a record map, "method" then
// "params", in a buffer that starts with kRequestReserve bytes of room.
Bytes encode_request(const RequestEnvelope& request);

// The body of the notify request for `service_name`, built as the notify
// call builds it.
Bytes encode_notify_request(std::string_view service_name);

}  // namespace zolva::rpc
