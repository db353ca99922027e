// SPDX-License-Identifier: MIT
#include "support/listen_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "rpc/connection.h"
#include "support/escape.h"
#include "support/listen.h"

namespace zolva::tools {

namespace {

// Whether something listens at `address`: true, false (refused), or the
// error that makes it unknown. A Unix socket's connect does not wait, even
// blocking: it is taken, refused, or finds the backlog full, which is a
// live listener too.
struct Probe {
  bool live = false;
  int error = 0;
};

Probe probe_listener(const rpc::SocketAddress& address) {
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!probe.valid()) return {false, errno};
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) return {true};
  // A full backlog gives EAGAIN on this non-blocking socket. Any other errno goes back with live
  // false, including one from socket() itself, so live false alone does not mean stale.
  if (errno == EAGAIN || errno == EINPROGRESS) return {true};
  return {false, errno};
}

}  // namespace

std::optional<std::string> clear_the_way(const std::string& path) {
  struct stat status {};
  // lstat looks at the name itself: a symbolic link is reported as not a socket even when it leads
  // to one, and is never removed.
  if (::lstat(path.c_str(), &status) != 0) {
    // ENOENT also covers a missing directory. That passes here and comes up as an error when
    // ListeningSocket::open takes its handle on the directory.
    if (errno == ENOENT) return std::nullopt;
    return path + ": " + std::strerror(errno);
  }
  if (!S_ISSOCK(status.st_mode)) return path + ": exists and is not a socket";
  const auto address = rpc::make_address(path);
  if (!address.ok()) return path + ": not usable as a socket address";
  const Probe probe = probe_listener(*address);
  if (probe.live) return path + ": something is already listening there";
  // Only a refused connection proves that nobody listens on the file. With any other error, such
  // as EACCES, the state is unknown and the file stays.
  if (probe.error != ECONNREFUSED) return path + ": " + std::strerror(probe.error);
  if (::unlink(path.c_str()) != 0) return path + ": " + std::strerror(errno);
  return std::nullopt;
}

std::optional<HeldName> HeldName::open(const std::string& path, std::string& problem) {
  const std::size_t slash = path.rfind('/');
  // "/run/a/s.sock" splits into "/run/a" and "s.sock", "/s.sock" into "/" and "s.sock", and a bare
  // "s.sock" into "." and itself.
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  UniqueFd held(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!held.valid()) {
    problem = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return HeldName(std::move(held), path, std::move(name));
}

bool HeldName::hold(mode_t type, std::string& problem, const std::string& made) {
  if (!made.empty()) {
    path_ = made;
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole of `made` is the
    // name.
    name_ = made.substr(made.rfind('/') + 1);
  }
  struct stat status {};
  if (::fstatat(directory_.get(), name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    problem = path_ + ": " + std::strerror(errno);
    return false;
  }
  if ((status.st_mode & S_IFMT) != type) {
    problem = path_ + ": replaced while it was made";
    return false;
  }
  // Type, device and inode together identify the file. remove() compares all three, and does
  // nothing at all until held_ is set.
  held_ = true;
  type_ = type;
  device_ = status.st_dev;
  inode_ = status.st_ino;
  return true;
}

void HeldName::remove() {
  if (!directory_.valid() || !held_) return;
  struct stat status {};
  if (::fstatat(directory_.get(), name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      (status.st_mode & S_IFMT) == type_ && status.st_dev == device_ && status.st_ino == inode_) {
    (void)::unlinkat(directory_.get(), name_.c_str(), type_ == S_IFDIR ? AT_REMOVEDIR : 0);
  }
  // Dropping the handle, whether or not the name was unlinked, is what makes a second call return
  // at once.
  directory_.reset();
}

std::optional<ListeningSocket> ListeningSocket::open(const std::string& path, std::string& problem) {
  auto address = rpc::make_address(path);
  if (!address.ok()) {
    problem = path + ": not usable as a socket address";
    return std::nullopt;
  }
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) {
    problem = std::string("socket: ") + std::strerror(errno);
    return std::nullopt;
  }
  // The directory is held before the bind, and what its name names after
  // it is taken for this socket: a path re-pointed in between leaves a
  // socket where the bind put it, and nothing of this run's is removed.
  std::optional<HeldName> name = HeldName::open(path, problem);
  if (!name) return std::nullopt;
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0) {
    problem = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!name->hold(S_IFSOCK, problem)) return std::nullopt;
  // From here the destructor of `bound` does the cleaning up, so a later early return needs none
  // of its own.
  ListeningSocket bound(std::move(listener), path, std::move(*name));
  if (::listen(bound.fd(), 16) != 0) {
    problem = std::string("listen: ") + std::strerror(errno);
    return std::nullopt;  // `bound` removes the path
  }
  return bound;
}

void ListeningSocket::close() {
  // The descriptor doubles as the mark of being open, so an explicit close() followed by the
  // destructor removes the name once.
  if (!socket_.valid()) return;
  socket_.reset();
  name_.remove();
}

ClientLoop::Turn ClientLoop::wait(std::optional<Clock::time_point> deadline) {
  // How long accepting rests when no client ends sooner.
  constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
  Turn turn;
  if (accept_paused_until_ && Clock::now() >= *accept_paused_until_) accept_paused_until_.reset();
  // poll() passes over a negative descriptor.
  std::vector<pollfd> fds = {{accept_paused_until_ ? -1 : listener_, POLLIN, 0}, {signal_fd_, POLLIN, 0}};
  const std::vector<pollfd> client_fds = clients_.poll_fds();
  fds.insert(fds.end(), client_fds.begin(), client_fds.end());
  std::optional<Clock::time_point> wake = clients_.next_deadline();
  // The earliest time wins: with a client due in 5 s and accepting paused for 100 ms more, poll()
  // wakes after the 100 ms.
  for (const auto& other : {deadline, accept_paused_until_}) {
    if (other && (!wake || *other < *wake)) wake = other;
  }
  // EINTR is no failure: revents are still zero, so the turn goes on to collect clients and may
  // return with nothing to report.
  if (::poll(fds.data(), fds.size(), poll_timeout(wake, Clock::now())) < 0 && errno != EINTR) {
    turn.failure = std::string("poll: ") + std::strerror(errno);
    return turn;
  }
  // The pipe is only reported, not read; it stays readable until the caller drains it.
  turn.signalled = (fds[1].revents & POLLIN) != 0;
  if ((fds[0].revents & POLLIN) != 0) {
    const int error = clients_.accept(listener_);
    if (error == EMFILE || error == ENFILE) {
      if (!told_exhaustion_) {
        say(std::string("accept: ") + std::strerror(error) + "; not accepting connections until a descriptor is free");
        told_exhaustion_ = true;
      }
      // The connection not accepted keeps the listener readable, so without this pause poll()
      // would return at once and the loop would spin.
      accept_paused_until_ = Clock::now() + kAcceptRetry;
    } else if (error != 0) {
      turn.failure = std::string("accept: ") + std::strerror(error);
      return turn;
    }
  }
  turn.finished = clients_.collect(Clock::now());
  // Their descriptors are closed once the caller is done with them.
  if (!turn.finished.empty()) accept_paused_until_.reset();
  return turn;
}

}  // namespace zolva::tools
