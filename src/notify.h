// SPDX-License-Identifier: MIT
// The notify call as an operation that reports how it ended. Zolva_Notify
// drops the result; a command-line notifier can show it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "base/one_of.h"
#include "outcome.h"
#include "rpc/connection.h"

namespace zolva {

// The notify call lays out its request frame in this much room of its own,
// and reads a response body into it afterwards; only larger ones are
// allocated.
inline constexpr std::size_t kExchangeRoom = 1024;

// Where the service name comes from. It is read once the connection stands,
// so an unusable name still shows the supervisor a connection.
class ServiceNameSource {
 public:
  // ZOLVA_SERVICE, looked up with getenv at the moment the exchange needs it.
  static ServiceNameSource environment() noexcept { return ServiceNameSource(); }
  // A name the caller already has; the view must outlive the exchange.
  static ServiceNameSource given(std::string_view name) noexcept { return ServiceNameSource(name); }

  // The name, or nothing when it is unset; whether it is valid UTF-8 is
  // the caller's to check (the exchange does, before it sends anything).
  std::optional<std::string_view> read_unchecked() const noexcept;

 private:
  ServiceNameSource() noexcept = default;
  explicit ServiceNameSource(std::string_view name) noexcept : given_(name) {}
  std::optional<std::string_view> given_;
};

// How one notify ended: before the request, with no socket or no
// connection (ConnectFailed) or no usable name (NoServiceName: the
// connection was closed without a request), or with the outcome of the
// exchange (Exchanged).
// The alternatives in the order of NotifyResult::Kind.
class NotifyResult : private detail::OneOf<rpc::ConnectFailure, detail::Nothing, Outcome> {
 public:
  enum class Kind : std::uint8_t { ConnectFailed, NoServiceName, Exchanged };
  static_assert(kCount == static_cast<std::size_t>(Kind::Exchanged) + 1);

  static NotifyResult connect_failed(rpc::ConnectFailure failure) noexcept {
    return NotifyResult(std::in_place_index<0>, failure);
  }
  static NotifyResult no_service_name() noexcept { return NotifyResult(std::in_place_index<1>); }
  static NotifyResult exchanged(Outcome outcome) noexcept {
    return NotifyResult(std::in_place_index<2>, std::move(outcome));
  }

  Kind kind() const noexcept { return static_cast<Kind>(index()); }
  // Each for its own kind; the others are a fault.
  const rpc::ConnectFailure& connect_failure() const noexcept;
  const Outcome& outcome() const noexcept;

 private:
  using OneOf::OneOf;
};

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
// The same, with the result released unexamined: Zolva_Notify.
void notify_and_release() noexcept;

}  // namespace zolva
