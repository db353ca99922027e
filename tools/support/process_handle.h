// SPDX-License-Identifier: MIT
// One process, named so that a later one given the same number is never
// taken for it: its pid with its start time, checked through a pidfd each
// time it is signalled.
#pragma once

#include <sys/types.h>

#include <optional>

#include "base/fd.h"
#include "support/process_table.h"

namespace zolva::tools {

// pidfd_open(pid, 0); -1 with errno set on failure.
int open_pidfd(pid_t pid);
// pidfd_send_signal(pidfd, signal_number, NULL, 0).
int send_through_pidfd(int pidfd, int signal_number);
// 0 while pidfds work here; the error of pidfd_open once it has failed for
// want of them (ENOSYS, say).
int pidfd_error();

class ProcessHandle {
 public:
  enum class Sent {
    Done,     // the signal went to this process
    Gone,     // it has ended; its number may be another's
    Refused,  // the kernel said EPERM
    NotYet,   // out of descriptors: to be tried again
    Unsafe,   // no pidfds, and not this process's child: not by number
  };

  ProcessHandle(pid_t pid, unsigned long long start_time) : pid_(pid), start_time_(start_time) {}
  explicit ProcessHandle(const ProcessEntry& entry) : ProcessHandle(entry.pid, entry.start_time) {}

  pid_t pid() const { return pid_; }
  unsigned long long start_time() const { return start_time_; }

  // What /proc shows of it now; nullopt once it has ended (a zombie is an
  // end) or its number is another's.
  std::optional<ProcessEntry> look() const;
  bool ended() const { return !look().has_value(); }
  // Sends `signal_number` through a pidfd opened first and then checked
  // to be this process still; without pidfds, by number only to a child
  // of `self`, which keeps its number until `self` collects it.
  Sent signal(int signal_number, pid_t self) const;

 private:
  pid_t pid_;
  unsigned long long start_time_;
};

}  // namespace zolva::tools
