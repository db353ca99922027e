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
#include <set>
#include <span>
#include <string>
#include <utility>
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
  // In clock ticks since boot: with the pid, what tells this process from
  // a later one given the same number.
  unsigned long long start_time = 0;
};
// Every process this process can see. `complete`, when given, is set false
// when /proc could not be read in full (out of descriptors): processes may
// be missing then.
std::vector<ProcessEntry> read_process_table(bool* complete = nullptr);
// Whether a process (a zombie included) has this pid.
bool process_exists(pid_t pid);

// Only what this process started is ever signalled. The command's leader
// is its child, and stays uncollected (a zombie once it has ended) until
// the stop is over, so that neither its number nor its group's can be
// given to another process meanwhile: the group is signalled by number.
// Every other process is signalled through a pidfd opened once /proc has
// shown it still to be the process seen (its start time) and still one of
// the command's (descended from this process, or in the group). Without
// pidfds only the group and this process's own children, whose numbers
// stay theirs until collected here, are signalled.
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
  // Collects every child that has ended, but the leader, which is only
  // looked at. The leader's wait status once it has ended.
  const std::optional<int>& reap();
  // The wait status of a child that has ended (the leader's included), as
  // reap() saw it; forgotten once read.
  std::optional<int> take_ended(pid_t pid);
  // Forgets what reap() collected of children other than these.
  void forget_ended_except(std::span<const pid_t> kept);

  // What is left of the command: live members of its group (while its
  // leader is held) and live descendants of this process (through the
  // command, or reparented here), and zombies for this process to collect
  // other than the leader. Empty once all of it is gone.
  std::vector<pid_t> remaining() const;
  // `pid` and its ancestors up to this process's child, nearest first;
  // empty when `pid` does not descend from this process.
  static std::vector<pid_t> lineage(pid_t pid);

  // Asks each process of the command to end once: SIGTERM and SIGCONT to
  // the group, then to every other process of the command, and to one
  // that appears later when it is first seen; SIGKILL to what is left
  // after `grace`. Returns once nothing is left, reaped included, and the
  // leader collected. Once only: later calls return at once.
  void stop(std::chrono::milliseconds grace);

 private:
  // A process of the command met during a stop.
  struct Tracked {
    unsigned long long start_time = 0;
    UniqueFd pidfd;      // none without pidfds
    bool asked = false;  // SIGTERM sent, or the group's reached it
    bool killed = false;
    bool exited = false;  // its pidfd has said so
  };

  explicit ProcessGroup(pid_t leader) : leader_(leader) {}

  bool leader_held() const { return !leader_collected_; }
  // The command's processes in `table`: descendants of this process and,
  // while the leader is held, the group's members. Zombies included.
  std::vector<const ProcessEntry*> members(const std::vector<ProcessEntry>& table) const;
  // Starts tracking what `table` shows of the command that is not yet
  // tracked, each checked and pinned by a pidfd first.
  void track(const std::vector<ProcessEntry>& table);
  // Sends `signal_number` to one tracked process; false when it could not
  // be reached safely.
  bool send(pid_t pid, Tracked& process, int signal_number);
  // Sends `signal_number` once to every tracked process not yet sent it.
  void ask_each(int signal_number);
  // What a stop still waits for: remaining() and live tracked processes;
  // anything, when `table` is not complete.
  bool anything_left(const std::vector<ProcessEntry>& table, bool complete);
  // Whether `entry`, a child of this process, was so before the command
  // started: a child of whatever ran before this process's exec, never
  // the command's.
  bool inherited(const ProcessEntry& entry) const;
  // Waits up to `limit` for the leader or a tracked process to end; whether
  // one did.
  bool wait_for_an_end(std::chrono::milliseconds limit);
  // Collects the leader, once it has ended and the stop is over.
  void collect_leader();

  pid_t leader_;
  UniqueFd leader_pidfd_;
  std::optional<int> leader_status_;
  bool leader_status_taken_ = false;
  bool leader_collected_ = false;
  bool stopped_ = false;
  std::map<pid_t, int> ended_;
  std::map<pid_t, Tracked> tracked_;
  // This process's children when the command started: pid and start time.
  std::set<std::pair<pid_t, unsigned long long>> inherited_;
  // 0 while pidfds work; the error of pidfd_open otherwise.
  int pidfd_error_ = 0;
  // Whether the group has been asked to end, and when: a member that
  // started before (in ticks since boot, as /proc tells start times) has
  // heard it.
  bool group_asked_ = false;
  unsigned long long group_asked_at_ = 0;
};

}  // namespace zolva::tools
