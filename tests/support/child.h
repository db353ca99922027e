// SPDX-License-Identifier: MIT
// Runs a piece of a test in a forked child process, for once-per-process
// behaviour and fatal aborts. Works the same under user-mode emulation.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace zolva::test {

struct ChildResult {
  int wait_status = 0;
  std::string out;         // what the child wrote to stdout
  std::string err;         // what the child wrote to stderr
  bool timed_out = false;  // killed after the time given to it ran out

  bool exited(int code) const;
  bool killed_by(int signal) const;
};

// `body` runs in the child; returning from it exits the child with status 0.
ChildResult run_in_child(const std::function<void()>& body);
// The same for a body that might hang: when the child's output has not
// ended within `limit`, the child is killed and the result says so.
ChildResult run_in_child(const std::function<void()>& body, std::chrono::milliseconds limit);

// As run_in_child() for a body that is to abort: the child dumps no core,
// and `err` leaves out the note a user-mode emulator adds about the signal.
ChildResult run_aborting_in_child(const std::function<void()>& body);

}  // namespace zolva::test
