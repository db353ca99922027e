// SPDX-License-Identifier: MIT
#include "support/clients.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>

#include "base/hex.h"
#include "support/cli.h"
#include "support/notify_request.h"

namespace zolva::tools {

namespace {

std::optional<Peer> peer_of(int socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // A failure or an answer of another size means the peer is unknown, not an error: the client is
  // served all the same and json_record() writes null for its ids.
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
    return std::nullopt;
  }
  return Peer{credentials.pid, credentials.uid, credentials.gid};
}

// Back to blocking, with the time limit on sending, for the answer.
void prepare_for_answer(int socket, std::chrono::milliseconds limit) {
  const int flags = ::fcntl(socket, F_GETFL);
  // Skipped when the flags could not be read, since -1 with one bit cleared would be written back
  // as flags. The other flags are kept.
  if (flags >= 0) (void)::fcntl(socket, F_SETFL, flags & ~O_NONBLOCK);
  timeval time_limit{};
  time_limit.tv_sec = static_cast<time_t>(limit.count() / 1000);
  // Only the part below a second goes here, in microseconds: 2500 ms is 2 s and 500000 us.
  time_limit.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  (void)::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &time_limit, sizeof time_limit);
}

// recv() without blocking: the bytes read, 0 at the end, -1 with errno.
ssize_t receive_some(int socket, std::uint8_t* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(socket, into, size, MSG_DONTWAIT);
    // A call interrupted by a signal is repeated, so callers see EINTR neither as "nothing there"
    // nor as a failure.
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

std::string ClientRequest::describe(const std::string& time_limit_text) const {
  switch (kind) {
    case Kind::Notify: return "notify_active " + quoted(service);
    case Kind::Unexpected: {
      std::string hex;
      append_hex(hex, body);
      return "unexpected request " + hex;
    }
    case Kind::Closed:
      // Nothing received at all is worded apart from a request that was cut off.
      if (received == 0) return "connection closed without a request";
      return "connection closed after " + std::to_string(received) + " bytes of a request";
    case Kind::TooLarge:
      return "request too large: " + std::to_string(announced) + " bytes announced, over the limit of " +
             std::to_string(kMaxRequestSize) + "; connection closed";
    case Kind::TimedOut:
      return "no whole request within " + time_limit_text + " s (" + std::to_string(received) +
             " bytes came); connection closed";
    case Kind::Failed: return std::string("connection failed: ") + std::strerror(error);
  }
  // Reached only if `kind` holds none of the enumerators.
  return {};
}

int Clients::accept(int listener) {
  // Non-blocking, so one slow client cannot hold up the others; close-on-exec, so a program
  // started meanwhile does not inherit the connection.
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    // Nothing waiting after all, or a client that left before it was taken.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return 0;
    return errno;
  }
  Pending client;
  client.socket = UniqueFd(fd);
  client.peer = peer_of(fd);
  // Fixed once at accept and not extended by arriving bytes, so a client that sends one byte at a
  // time still runs out of time.
  client.deadline = Clock::now() + time_limit_;
  pending_.push_back(std::move(client));
  return 0;
}

std::vector<pollfd> Clients::poll_fds() const {
  std::vector<pollfd> fds;
  fds.reserve(pending_.size());
  // The entries are in the order of pending_, which holds until the next accept() or collect().
  // collect() does not need the poll results, as it tries every client.
  for (const Pending& client : pending_) fds.push_back({client.socket.get(), POLLIN, 0});
  return fds;
}

// Empty when no client is open, which poll_timeout() turns into a wait without limit.
std::optional<Clients::Clock::time_point> Clients::next_deadline() const {
  std::optional<Clock::time_point> earliest;
  for (const Pending& client : pending_) {
    if (!earliest || client.deadline < *earliest) earliest = client.deadline;
  }
  return earliest;
}

// Can be called again and again for one client: header_read, body_read and sized keep its
// progress, so a frame may arrive in any number of pieces. An empty result means the client is
// still in the middle of its frame.
std::optional<ClientRequest> Clients::read_available(Pending& client) {
  ClientRequest request;
  request.peer = client.peer;
  // Fills `buffer` from `filled` on; a request when the client is done
  // before it is full.
  const auto fill = [&](std::span<std::uint8_t> buffer, std::size_t& filled) -> std::optional<bool> {
    // Three results: true when the buffer is full, false when nothing more is there now, and
    // nullopt when the connection ended and `request` says how. An empty buffer is full at once,
    // so a frame with a body of length 0 completes without another read.
    while (filled < buffer.size()) {
      const ssize_t n = receive_some(client.socket.get(), buffer.data() + filled, buffer.size() - filled);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      if (n < 0) {
        request.kind = ClientRequest::Kind::Failed;
        request.error = errno;
        return std::nullopt;
      }
      if (n == 0) {
        request.kind = ClientRequest::Kind::Closed;
        // Counts header and body bytes together, so a client that closes in the middle of the
        // header is also reported with what it sent.
        request.received = client.header_read + client.body_read;
        return std::nullopt;
      }
      filled += static_cast<std::size_t>(n);
    }
    return true;
  };
  // Once the header is decoded, later calls go straight to the body.
  if (!client.sized) {
    const std::optional<bool> whole = fill(client.header, client.header_read);
    if (!whole) return request;
    if (!*whole) return std::nullopt;
    const std::uint64_t length = rpc::decode_frame_length(client.header);
    // Must come before the resize below, so that an announced length cannot force a huge
    // allocation. 1048576 bytes are still accepted, 1048577 are not.
    if (length > kMaxRequestSize) {
      request.kind = ClientRequest::Kind::TooLarge;
      request.announced = length;
      return request;
    }
    client.body.resize(static_cast<std::size_t>(length));
    client.sized = true;
  }
  // Exactly the body: whatever the client sends after it stays unread.
  const std::optional<bool> whole = fill(client.body, client.body_read);
  if (!whole) return request;
  if (!*whole) return std::nullopt;
  // Any body that is not a notify request is still a whole frame: it becomes Unexpected and gets
  // an answer too.
  if (const auto service = notify_request_service(client.body)) {
    request.kind = ClientRequest::Kind::Notify;
    request.service = *service;
  } else {
    request.kind = ClientRequest::Kind::Unexpected;
  }
  // Moved last, because the check above still reads the body.
  request.body = std::move(client.body);
  return request;
}

std::vector<FinishedClient> Clients::collect(Clock::time_point now) {
  std::vector<FinishedClient> finished;
  for (auto it = pending_.begin(); it != pending_.end();) {
    std::optional<ClientRequest> request = read_available(*it);
    // Tested after the read, so a request that has arrived whole counts even if its deadline has
    // just passed.
    if (!request && now >= it->deadline) {
      request.emplace();
      request->kind = ClientRequest::Kind::TimedOut;
      request->peer = it->peer;
      request->received = it->header_read + it->body_read;
    }
    if (!request) {
      ++it;
      continue;
    }
    // Wall-clock time for the record; the deadlines use the steady clock, which changes of the
    // system time do not move.
    request->at = std::chrono::system_clock::now();
    // Only a whole request is due an answer, so the other sockets stay non-blocking.
    if (request->complete()) prepare_for_answer(it->socket.get(), time_limit_);
    // The connection takes over the socket before the entry is erased, so erasing it does not
    // close the connection.
    finished.push_back({rpc::Connection::adopt(std::move(it->socket)), std::move(*request)});
    // erase() returns the entry after the removed one, so the loop must not advance as well.
    it = pending_.erase(it);
  }
  return finished;
}

std::string json_record(const ClientRequest& request, const std::string& time_limit_text,
                        const std::optional<std::string>& reply, const std::string& reply_error) {
  const auto since_epoch = request.at.time_since_epoch();
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // The part below a second of the same instant: 1500 ms after the epoch gives second 1 and
  // ".500".
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
  std::tm utc{};
  (void)::gmtime_r(&seconds, &utc);
  char time_text[80];
  (void)std::snprintf(time_text, sizeof time_text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  std::string json = "{\"time\":\"" + std::string(time_text) + "\"";
  // Keys are written without escaping, so they must be plain words. A missing value becomes null
  // rather than 0, which would be a real id such as root's.
  const auto number = [&](const char* name, std::optional<long long> value) {
    json += std::string(",\"") + name + "\":" + (value ? std::to_string(*value) : "null");
  };
  number("pid", request.peer ? std::optional<long long>(request.peer->pid) : std::nullopt);
  number("uid", request.peer ? std::optional<long long>(request.peer->uid) : std::nullopt);
  number("gid", request.peer ? std::optional<long long>(request.peer->gid) : std::nullopt);
  if (request.kind == ClientRequest::Kind::Notify) {
    json += ",\"event\":\"notify_active\",\"service\":" + quoted(request.service);
  } else if (request.kind == ClientRequest::Kind::Unexpected) {
    std::string hex;
    append_hex(hex, request.body);
    // Hex digits need no escaping, so this text goes in without quoted().
    json += ",\"error\":\"unexpected request\",\"request\":\"" + hex + "\"";
  } else {
    json += ",\"error\":" + quoted(request.describe(time_limit_text));
  }
  // An empty reply text is written as "" and differs from null, which means that no reply was
  // passed in.
  json += ",\"reply\":" + (reply ? quoted(*reply) : std::string("null"));
  if (!reply_error.empty()) json += ",\"reply_error\":" + quoted(reply_error);
  return json + "}";
}

int poll_timeout(std::optional<Clients::Clock::time_point> deadline, Clients::Clock::time_point now) {
  if (!deadline) return -1;
  // Rounding down would turn the last 0.4 ms into a timeout of 0 and make the poll loop spin until
  // the deadline; rounded up, it waits 1 ms.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
  // A deadline already past gives 0, so that poll() returns at once; a negative number would wait
  // without limit. The upper bound of 1073741824 ms fits an int and lies above the 1000000000 ms
  // that kMaxSeconds allows.
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

}  // namespace zolva::tools
