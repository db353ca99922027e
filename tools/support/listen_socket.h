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

// A name in a directory, held through a handle on the directory taken when
// the name was made: removed there, and only while it still names the file
// that was made, whatever has since been done to the path that led to the
// directory (a symbolic link in it re-pointed, say).
class HeldName {
 public:
  HeldName() = default;
  // The name `path` ends in, with a handle on the directory before it,
  // taken before the file is made; nullopt with `problem` set when that
  // directory cannot be opened.
  static std::optional<HeldName> open(const std::string& path, std::string& problem);
  // Once the file is made: what the name names in that directory now, when
  // it is of the type `type` (S_IFSOCK, S_IFDIR), is the file to remove;
  // false with `problem` set when it is not there or of another type.
  // `made` is the path as made, when its last name was a template
  // (mkdtemp's).
  bool hold(mode_t type, std::string& problem, const std::string& made = {});

  // Removes the name while it still names the file it named when taken;
  // once.
  void remove();

 private:
  HeldName(UniqueFd directory, std::string path, std::string name)
      : directory_(std::move(directory)), path_(std::move(path)), name_(std::move(name)) {}

  UniqueFd directory_;  // O_PATH: it opens nothing for reading or writing
  std::string path_;
  std::string name_;
  bool held_ = false;
  mode_t type_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// A Unix socket bound at a path and listening on it. The path is removed
// at the end, through a handle on its directory, only while it still names
// this socket: one that has been replaced belongs to someone else.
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
  ListeningSocket(UniqueFd socket, std::string path, HeldName name)
      : socket_(std::move(socket)), path_(std::move(path)), name_(std::move(name)) {}

  UniqueFd socket_;
  std::string path_;
  HeldName name_;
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
