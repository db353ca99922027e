// SPDX-License-Identifier: MIT
#include "support/process_handle.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace zolva::tools {

namespace {

// The same numbers on every architecture; older C libraries lack the names.
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

int g_pidfd_error = 0;

}  // namespace

int open_pidfd(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
  if (fd < 0 && errno != ESRCH && errno != EMFILE && errno != ENFILE && errno != ENOMEM) g_pidfd_error = errno;
  return fd;
}

int send_through_pidfd(int pidfd, int signal_number) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0U));
}

int pidfd_error() { return g_pidfd_error; }

std::optional<ProcessEntry> ProcessHandle::look() const {
  auto now = read_process(pid_);
  if (!now || now->start_time != start_time_ || is_zombie(*now)) return std::nullopt;
  return now;
}

ProcessHandle::Sent ProcessHandle::signal(int signal_number, pid_t self) const {
  const auto refused = [] { return errno == EPERM ? Sent::Refused : Sent::Gone; };
  const auto out_of_descriptors = [] { return errno == EMFILE || errno == ENFILE; };
  bool short_of_descriptors = false;
  if (g_pidfd_error == 0) {
    // Opened first, then checked: should the number have changed hands in
    // between, the pidfd names a process that has ended, and signalling it
    // does nothing.
    UniqueFd pidfd(open_pidfd(pid_));
    if (pidfd.valid()) {
      errno = 0;
      if (look()) return send_through_pidfd(pidfd.get(), signal_number) == 0 ? Sent::Done : refused();
      if (!out_of_descriptors()) return Sent::Gone;
      // No descriptor left to check it with: a child is reached by number.
      pidfd.reset();
    } else if (errno == ESRCH) {
      return Sent::Gone;
    }
    short_of_descriptors = g_pidfd_error == 0;
  }
  errno = 0;
  const auto now = look();
  if (!now) return out_of_descriptors() ? Sent::NotYet : Sent::Gone;
  // A child's number stays its own until this process collects it.
  if (now->parent != self) return short_of_descriptors ? Sent::NotYet : Sent::Unsafe;
  if (::kill(pid_, signal_number) == 0) return Sent::Done;
  return refused();
}

}  // namespace zolva::tools
