// SPDX-License-Identifier: MIT
// The notify call as an operation that reports how it ended. Zolva_Notify
// drops the result; a command-line notifier can show it.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "outcome.h"
#include "rpc/connection.h"

namespace zolva {

// Where the service name comes from. It is read once the connection stands,
// so an unusable name still shows the supervisor a connection.
class ServiceNameSource {
 public:
  // ZOLVA_SERVICE, looked up with getenv at the moment the exchange needs it.
  static ServiceNameSource environment() noexcept { return ServiceNameSource(); }
  // A name the caller already has; the view must outlive the exchange.
  static ServiceNameSource given(std::string_view name) noexcept { return ServiceNameSource(name); }

  // The name, or nothing when it is unset or not valid UTF-8.
  std::optional<std::string_view> read() const noexcept;

 private:
  ServiceNameSource() noexcept = default;
  explicit ServiceNameSource(std::string_view name) noexcept : given_(name) {}
  std::optional<std::string_view> given_;
};

// The service name was unset or not valid UTF-8: the connection was closed
// without a request.
struct NoServiceName {};

// How one notify ended: before the request (no socket or no connection, or
// no usable name), or with the outcome of the exchange.
using NotifyResult = std::variant<rpc::ConnectFailure, NoServiceName, Outcome>;

// One exchange with the supervisor at `socket_path`: connect, read the name,
// send the request, receive and judge the response. Everything it creates is
// released before it returns; the socket is closed exactly once.
NotifyResult notify_exchange(std::string_view socket_path, const ServiceNameSource& name);
// The same with the address made beforehand from the path (rpc::make_address).
NotifyResult notify_exchange(const Result<rpc::SocketAddress, rpc::ConnectFailure>& address,
                             const ServiceNameSource& name);

// The whole notify call: the process-wide build manifest and socket path,
// then an exchange with the service name from the environment.
NotifyResult notify();

}  // namespace zolva
