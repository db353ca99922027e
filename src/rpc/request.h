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
// notify call's own layout (write_notify_body below) against. The notify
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

// The notify request without the item tree, as the notify call sends it:
// the same bytes as encode_notify_request(). Every body starts with the same
// 62 bytes: the envelope up to the key "payload" of the parameters.
inline constexpr std::string_view kNotifyBodyPrefix =
    "\xa2\x66method\x74system.trigger_event\x66params\xa2\x62id\x6dnotify_active\x67payload";
static_assert(kNotifyBodyPrefix.size() == 62);

// 62, the name's text head (1 to 9 bytes) and the name.
std::size_t notify_body_size(std::size_t name_size) noexcept;
// Writes the body for `service_name` at `out`, which has room for
// notify_body_size() bytes; returns that size.
std::size_t write_notify_body(std::uint8_t* out, std::string_view service_name) noexcept;

}  // namespace zolva::rpc
