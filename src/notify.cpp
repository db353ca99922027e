// SPDX-License-Identifier: MIT
#include "notify.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "base/memory.h"
#include "base/utf8.h"
#include "build/manifest.h"
#include "build/socket_path.h"
#include "rpc/plain.h"

namespace zolva {

// Carries one notify call from a socket path to a NotifyResult. notify() gets the path by way of
// the build manifest, and notify_exchange connects, reads the service name and then lets exchange
// send the request and judge the response. Each early return there maps to its own result kind, so
// a caller checks kind() before taking a failure or an outcome. Taking the wrong one ends in
// internal_fault.
const rpc::ConnectFailure& NotifyResult::connect_failure() const noexcept {
  if (kind() != Kind::ConnectFailed) [[unlikely]] {
    internal_fault("zolva: the connect failure of a call that connected was taken");
  }
  return get<0>();
}

const Outcome& NotifyResult::outcome() const noexcept {
  if (kind() != Kind::Exchanged) [[unlikely]] {
    internal_fault("zolva: the outcome of a call that ended before the request was taken");
  }
  return get<2>();
}

std::optional<std::string_view> ServiceNameSource::read_unchecked() const noexcept {
  if (given_) return *given_;
  const char* value = std::getenv("ZOLVA_SERVICE");
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

namespace {

// Room for `size` bytes: the caller's when it is enough, else allocated.
class Room {
 public:
  // A size equal to the caller's room still fits: with 1024 bytes of room, a frame of 1024 stays
  // there and one of 1025 is allocated. Both initialisers must use the same comparison, or the
  // destructor would free the caller's memory.
  Room(std::span<std::uint8_t> own, std::size_t size)
      : data_(size <= own.size() ? own.data() : static_cast<std::uint8_t*>(allocate(size))),
        allocated_(size > own.size()) {}
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;
  ~Room() {
    if (allocated_) deallocate(data_);
  }
  std::uint8_t* data() const noexcept { return data_; }

 private:
  std::uint8_t* data_;
  bool allocated_;
};

// `room` holds the request's body already when `written`.
[[gnu::always_inline]] inline Outcome exchange(rpc::Connection& connection, std::string_view service_name,
                                               std::span<std::uint8_t, kExchangeRoom> room, bool written) {
  {
    // The encoded request goes as soon as it has been sent.
    const std::size_t frame_size =
        rpc::kFrameHeaderSize + (written ? rpc::kNotifyBodyPrefix.size() + 1 + service_name.size()
                                         : rpc::notify_body_size(service_name.size()));
    const Room frame(room, frame_size);
    if (!written) (void)rpc::write_notify_body(frame.data() + rpc::kFrameHeaderSize, service_name);
    auto sent = connection.send_frame_in_place({frame.data(), frame_size});
    if (!sent) return Outcome::from_frame(sent.error());
  }
  rpc::Body spill;
  auto body = connection.receive_frame(room, spill);
  if (!body) return Outcome::from_frame(body.error());
  return judge_response(*body);
}

// Connect, name, exchange: in the caller's frame, so the notify call runs
// in one frame with one stack canary. A short ASCII name, the common one, is
// checked by the very loads that copy it into the request; any other name
// is checked as UTF-8 on its own. Either way an invalid one sends nothing.
[[gnu::always_inline]] inline NotifyResult exchange_at(const Result<rpc::SocketAddress, rpc::ConnectFailure>& address,
                                                       const ServiceNameSource& name) {
  auto connection = rpc::Connection::connect(address);
  if (!connection) return NotifyResult::connect_failed(connection.error());
  const std::optional<std::string_view> service = name.read_unchecked();
  if (!service) return NotifyResult::no_service_name();
  std::uint8_t room[kExchangeRoom];
  static_assert(rpc::kFrameHeaderSize + rpc::kNotifyBodyPrefix.size() + 1 + rpc::kShortNameSize <= kExchangeRoom);
  const bool written =
      service->size() <= rpc::kShortNameSize && rpc::write_short_notify_body(room + rpc::kFrameHeaderSize, *service);
  if (!written && !is_valid_utf8(*service)) return NotifyResult::no_service_name();
  return NotifyResult::exchanged(exchange(*connection, *service, room, written));
}

}  // namespace

NotifyResult notify_exchange(std::string_view socket_path, const ServiceNameSource& name) {
  return notify_exchange(rpc::make_address(socket_path), name);
}

NotifyResult notify_exchange(const Result<rpc::SocketAddress, rpc::ConnectFailure>& address,
                             const ServiceNameSource& name) {
  return exchange_at(address, name);
}

namespace {

// The manifest comes first on every call, also when ZOLVA_SOCK makes its
// runtime_dir unnecessary: a broken build must not go unnoticed.
[[gnu::always_inline]] inline NotifyResult notify_here() {
  const build::BuildManifest& manifest = build::build_manifest();
  const build::SupervisorSocket& socket = build::supervisor_socket(manifest.runtime_dir);
  return exchange_at(socket.address, ServiceNameSource::environment());
}

}  // namespace

NotifyResult notify() { return notify_here(); }

// The result lives and is released in this frame.
void notify_and_release() noexcept { (void)notify_here(); }

}  // namespace zolva
