// SPDX-License-Identifier: MIT
// The one request the library sends: trigger the supervisor event
// "notify_active" with the calling service's name as its payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/memory.h"
#include "cbor/item.h"

namespace zolva::rpc {

inline constexpr std::string_view kNotifyEvent = "notify_active";
inline constexpr std::string_view kTriggerEventMethod = "system.trigger_event";
// The records' field names, which are their keys on the wire.
inline constexpr std::string_view kMethodKey = "method";
inline constexpr std::string_view kParamsKey = "params";
inline constexpr std::string_view kIdKey = "id";
inline constexpr std::string_view kEventPayloadKey = "payload";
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

// The general encoder, from the records through the item tree and the
// writer: the reference that tests, fuzz targets and the tools hold the
// notify call's own layout (write_notify_body(), rpc/plain.h) against. The notify
// call itself never runs it, so the shared library does not carry it.
EventRecord make_notify_event(std::string_view service_name);

// A map item with room for exactly its two pairs, "id" then "payload",
// holding copies of the record's texts.
cbor::Item make_parameters(const EventRecord& event);

RequestEnvelope make_request(const EventRecord& event);

// The request body: the envelope written as a record map, "method" then
// "params", in a buffer that starts with kRequestReserve bytes of room.
Bytes encode_request(const RequestEnvelope& request);

// The body of the notify request for `service_name`, built from the records
// by the general writer.
Bytes encode_notify_request(std::string_view service_name);

}  // namespace zolva::rpc
