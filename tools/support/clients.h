// SPDX-License-Identifier: MIT
// The accepting side of the supervisor socket for many clients at once:
// each connection is read without blocking until it has brought one whole
// request frame, announced one over the size limit, closed, failed, or run
// out of its time. The caller's poll loop waits on the listener and on
// poll_fds(), then calls accept() and collect().
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "rpc/connection.h"

namespace zolva::tools {

// zolva-listen stands in for the supervisor, not for the library: it may cap
// what it reads.
inline constexpr std::uint64_t kMaxRequestSize = std::uint64_t{1} << 20;

// Who is at the other end, from SO_PEERCRED when the connection was accepted.
struct Peer {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// What one connection came to.
struct ClientRequest {
  enum class Kind : std::uint8_t {
    Notify,      // a whole frame holding the notify request for `service`
    Unexpected,  // a whole frame holding anything else
    Closed,      // the client closed before a whole frame; `received` bytes came
    TooLarge,    // the frame announced `announced` bytes, over kMaxRequestSize
    TimedOut,    // no whole frame within the time limit; `received` bytes came
    Failed,      // recv() failed with `error`
  };

  Kind kind = Kind::Closed;
  std::optional<Peer> peer;
  std::string service;                       // Notify
  std::vector<std::uint8_t> body;            // Notify, Unexpected
  std::uint64_t announced = 0;               // TooLarge
  std::uint64_t received = 0;                // Closed, TimedOut
  int error = 0;                             // Failed
  std::chrono::system_clock::time_point at;  // when it came to this

  // Whether a whole frame arrived, so that an answer is due.
  bool complete() const { return kind == Kind::Notify || kind == Kind::Unexpected; }
  // What it was, for a line of output: "notify_active \"svc\"",
  // "unexpected request 0102", "connection closed without a request", ...
  // `time_limit_text` is the limit as the user gave it, for TimedOut.
  std::string describe(const std::string& time_limit_text) const;
};

// A connection that has come to its request, with the socket still open (and
// blocking, with the time limit for sending) so that it can be answered.
struct FinishedClient {
  rpc::Connection connection;
  ClientRequest request;
};

class Clients {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Clients(std::chrono::milliseconds time_limit) : time_limit_(time_limit) {}

  // Accepts one waiting connection. 0 when one was accepted or none was
  // waiting, else the error number of accept4().
  int accept(int listener);
  // One entry per open client, to wait for with poll().
  std::vector<pollfd> poll_fds() const;
  // The earliest time limit of an open client, to bound the wait.
  std::optional<Clock::time_point> next_deadline() const;
  // Reads what has arrived, without blocking, and takes out every client
  // that has come to its request (or to its end) by `now`.
  std::vector<FinishedClient> collect(Clock::time_point now);
  std::size_t open() const { return pending_.size(); }

 private:
  struct Pending {
    UniqueFd socket;
    std::optional<Peer> peer;
    Clock::time_point deadline;
    std::uint8_t header[rpc::kFrameHeaderSize] = {};
    std::size_t header_read = 0;
    bool sized = false;  // the header is read and the body allocated
    std::vector<std::uint8_t> body;
    std::size_t body_read = 0;
  };
  // Reads what is there; the request once the client is done.
  static std::optional<ClientRequest> read_available(Pending& client);

  std::chrono::milliseconds time_limit_;
  std::vector<Pending> pending_;
};

// The connection as one JSON object on one line, for scripts: "time" (UTC,
// ISO 8601), "pid", "uid" and "gid" of the peer (null when unknown), then
// "event" and "service" for a notify request, else "error" with describe()'s
// text (and "request" in hex for an unexpected one), and "reply": the
// answer's summary, or null when none was sent; "reply_error" when sending
// it failed.
std::string json_record(const ClientRequest& request, const std::string& time_limit_text,
                        const std::optional<std::string>& reply, const std::string& reply_error);

// Milliseconds from `now` to `deadline` for poll(), rounded up; -1 without one.
int poll_timeout(std::optional<Clients::Clock::time_point> deadline, Clients::Clock::time_point now);

}  // namespace zolva::tools
