// SPDX-License-Identifier: MIT
// Signals as zolva-listen meets them: their names, the ones that end a
// process, and a pipe that a poll loop reads them from.
#pragma once

#include <initializer_list>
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
// the timer, poll, power and resource signals and the real-time ones, up to
// SIGRTMAX. Not the faults (SEGV, BUS, FPE, ILL, ABRT, TRAP, SYS), which
// only the default action handles sensibly.
std::vector<int> ending_signals();

// Puts back the default action of `signal_number`, those the C library
// keeps to itself included.
void reset_signal_to_default(int signal_number);

// The given signals, caught and written as one byte each to a pipe, so a
// poll loop sees them. One per process; the handlers stay installed. Each
// handler runs with every one of the given signals blocked, so that the
// first of several that come at once is the first in the pipe. A SIGPIPE
// or SIGXFSZ that this process brings on itself by writing is dropped: the
// write fails with EPIPE or EFBIG instead, and standard error on a closed
// pipe is no reason to end.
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

}  // namespace zolva::tools
