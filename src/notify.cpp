// SPDX-License-Identifier: MIT
#include "notify.h"

#include <cstdlib>

#include "base/memory.h"
#include "base/utf8.h"
#include "build/manifest.h"
#include "build/socket_path.h"
#include "rpc/request.h"
#include "rpc/response.h"

namespace zolva {

std::optional<std::string_view> ServiceNameSource::read() const noexcept {
  std::string_view name;
  if (given_) {
    name = *given_;
  } else {
    const char* value = std::getenv("ZOLVA_SERVICE");
    if (value == nullptr) return std::nullopt;
    name = value;
  }
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

namespace {

Outcome exchange(rpc::Connection& connection, const rpc::RequestEnvelope& request) {
  {
    // The encoded request goes as soon as it has been sent.
    const Bytes body = rpc::encode_request(request);
    auto sent = connection.send_frame(body);
    if (!sent) return Outcome::from_frame(sent.error());
  }
  auto response = connection.receive_frame();
  if (!response) return Outcome::from_frame(response.error());
  return rpc::handle_response(std::move(response).value());
}

}  // namespace

NotifyResult notify_exchange(std::string_view socket_path, const ServiceNameSource& name) {
  auto connection = rpc::Connection::connect(socket_path);
  if (!connection) return connection.error();
  const std::optional<std::string_view> service = name.read();
  if (!service) return NoServiceName{};
  const rpc::EventRecord event = rpc::make_notify_event(*service);
  const rpc::RequestEnvelope request = rpc::make_request(event);
  return exchange(*connection, request);
}

// The manifest comes first on every call, also when ZOLVA_SOCK makes its
// runtime_dir unnecessary: a broken build must not go unnoticed.
NotifyResult notify() {
  const build::BuildManifest& manifest = build::build_manifest();
  const String& path = build::supervisor_socket_path(manifest.runtime_dir);
  return notify_exchange(path, ServiceNameSource::environment());
}

}  // namespace zolva
