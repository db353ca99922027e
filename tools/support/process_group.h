// SPDX-License-Identifier: MIT
// A command run in a process group of its own, and stopped as a whole: what
// a readiness test run needs to leave nothing of the command behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/fd.h"

namespace zolva::tools {

// "exited with status 3", "was killed by signal 9 (Killed)".
std::string describe_end(int wait_status);
// The exit status a shell would give: the code, or 128 + the signal.
int shell_status(int wait_status);

// The given signals, caught and written as one byte each to a pipe, so a
// poll loop sees them. One per process; the handlers stay installed.
class SignalPipe {
 public:
  SignalPipe(std::initializer_list<int> signals);
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  int fd() const { return read_end_.get(); }
  // The signals caught since the last call, in order.
  std::vector<int> drain();

 private:
  UniqueFd read_end_;
  UniqueFd write_end_;
};

class ProcessGroup {
 public:
  // Runs argv[0] (looked up in PATH like execvp) with the rest as its
  // arguments, in a new process group that it leads. This process becomes
  // a child subreaper first where it may, so that members orphaned by the
  // command are reparented here and collected. nullopt with `error` set when
  // the command could not be started; `step` names the failing call.
  static std::optional<ProcessGroup> start(std::span<char* const> argv, int& error, const char*& step);

  pid_t leader() const { return leader_; }
  // Collects every child that has ended. The leader's wait status once it
  // has ended.
  const std::optional<int>& reap();
  // SIGTERM (and SIGCONT) to the group; SIGKILL to what is left after
  // `grace`; returns once no member of the group is left, reaped included.
  void stop(std::chrono::milliseconds grace);

 private:
  explicit ProcessGroup(pid_t leader) : leader_(leader) {}
  bool group_gone() const;

  pid_t leader_;
  std::optional<int> leader_status_;
};

}  // namespace zolva::tools
