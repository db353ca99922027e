// SPDX-License-Identifier: MIT
// A command run in a process group of its own, and stopped as a whole with
// everything it started: what a readiness test run needs to leave nothing of
// the command behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <map>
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
// "signal 15 (Terminated)".
std::string describe_signal(int signal_number);

// Every signal whose default action ends a process and that another process
// may send to ask for an end: HUP, INT, QUIT, TERM, USR1, USR2, ALRM, PIPE,
// the timer, poll, power and resource signals and the real-time ones. Not
// the faults (SEGV, BUS, FPE, ILL, ABRT, TRAP, SYS), which only the default
// action handles sensibly.
std::vector<int> ending_signals();

// The given signals, caught and written as one byte each to a pipe, so a
// poll loop sees them. One per process; the handlers stay installed. A
// SIGPIPE or SIGXFSZ that this process brings on itself by writing is
// dropped: the write fails with EPIPE or EFBIG instead, and standard error on
// a closed pipe is no reason to end.
class SignalPipe {
 public:
  explicit SignalPipe(std::span<const int> signals);
  SignalPipe(std::initializer_list<int> signals) : SignalPipe(std::span<const int>(signals.begin(), signals.size())) {}
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  int fd() const { return read_end_.get(); }
  // The signals caught since the last call, in order.
  std::vector<int> drain();

 private:
  UniqueFd read_end_;
  UniqueFd write_end_;
};

// A process as /proc/PID/stat shows it.
struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  char state = 0;  // 'Z' for a zombie
};
// Every process this process can see.
std::vector<ProcessEntry> read_process_table();
// Whether a process (a zombie included) has this pid.
bool process_exists(pid_t pid);

class ProcessGroup {
 public:
  // Runs argv[0] (looked up in PATH like execvp) with the rest as its
  // arguments, in a new process group that it leads, with every signal's
  // default action, an empty signal mask, and SIGKILL should this process
  // end first. This process becomes a child subreaper first where it may,
  // so that whatever the command leaves behind is reparented here and
  // collected. nullopt with `error` set when the command could not be
  // started; `step` names the failing call.
  static std::optional<ProcessGroup> start(std::span<char* const> argv, int& error, const char*& step);

  pid_t leader() const { return leader_; }
  // Collects every child that has ended. The leader's wait status once it
  // has ended.
  const std::optional<int>& reap();
  // The wait status of a child that reap() collected; forgotten once read.
  std::optional<int> take_ended(pid_t pid);
  // Forgets what reap() collected of children other than these.
  void forget_ended_except(std::span<const pid_t> kept);

  // What is left of the command: live members of its group and live
  // descendants of this process (through the command, or reparented here),
  // and zombies for this process to collect. Empty once all of it is gone.
  std::vector<pid_t> remaining() const;
  // `pid` and its ancestors up to this process's child, nearest first;
  // empty when `pid` does not descend from this process.
  static std::vector<pid_t> lineage(pid_t pid);

  // SIGTERM (and SIGCONT) to the group, then to every other process left
  // of the command; SIGKILL to what is left after `grace`; returns once
  // nothing is left, reaped included.
  void stop(std::chrono::milliseconds grace);

 private:
  explicit ProcessGroup(pid_t leader) : leader_(leader) {}

  pid_t leader_;
  std::optional<int> leader_status_;
  std::map<pid_t, int> ended_;
};

}  // namespace zolva::tools
