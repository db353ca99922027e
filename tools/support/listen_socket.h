// SPDX-License-Identifier: MIT
// zolva-listen's listening socket, and the loop that waits on it, on the
// signals and on the clients it has accepted.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "support/clients.h"

namespace zolva::tools {

// A live socket at `path` is refused, a stale one removed, a missing one
// fine, anything else left alone. The problem, if any, for a message. The
// check connects without blocking and never waits, a full backlog counting
// as a live listener. A listener that is checked sees a connection that
// sends nothing.
std::optional<std::string> clear_the_way(const std::string& path);

// A Unix socket bound at a path and listening on it. The path is removed
// at the end only while it still names this socket: one that has been
// replaced belongs to someone else.
class ListeningSocket {
 public:
  // Binds and listens at `path`; nullopt with `problem` set on failure,
  // with nothing left at the path.
  static std::optional<ListeningSocket> open(const std::string& path, std::string& problem);

  ListeningSocket(ListeningSocket&&) = default;
  ListeningSocket& operator=(ListeningSocket&&) = default;
  ~ListeningSocket() { close(); }

  int fd() const { return socket_.get(); }
  const std::string& path() const { return path_; }
  // Stops listening and removes the path; once.
  void close();

 private:
  ListeningSocket(UniqueFd socket, std::string path, dev_t device, ino_t inode)
      : socket_(std::move(socket)), path_(std::move(path)), device_(device), inode_(inode) {}

  UniqueFd socket_;
  std::string path_;
  dev_t device_;
  ino_t inode_;
};

// One turn of waiting: for a signal, for a client's request, or for a
// deadline. Clients are read side by side: a silent one holds up no other.
// Running out of descriptors is no failure: the loop stops accepting, says
// so once on standard error, and accepts again once a client has ended (each
// has its time limit) or a moment has passed.
class ClientLoop {
 public:
  using Clock = Clients::Clock;

  ClientLoop(int listener, int signal_fd, std::chrono::milliseconds time_limit)
      : listener_(listener), signal_fd_(signal_fd), time_limit_(time_limit), clients_(time_limit) {}

  struct Turn {
    std::vector<FinishedClient> finished;  // requests that have come, not yet answered
    bool signalled = false;                // the signal pipe has something to read
    std::string failure;                   // the loop cannot go on: poll() or accept() failed
  };
  // Waits until something has happened or `deadline` (when given) has come.
  Turn wait(std::optional<Clock::time_point> deadline);
  // Closes every client not yet finished, freeing their descriptors.
  void drop_clients() { clients_ = Clients(time_limit_); }

 private:
  int listener_;
  int signal_fd_;
  std::chrono::milliseconds time_limit_;
  Clients clients_;
  std::optional<Clock::time_point> accept_paused_until_;
  bool told_exhaustion_ = false;
};

}  // namespace zolva::tools
