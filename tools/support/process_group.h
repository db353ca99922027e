// SPDX-License-Identifier: MIT
// A command run with everything it starts kept together, and stopped as a
// whole: in a cgroup of its own where the system gives one, else as the
// processes descended from it. What a readiness test run needs to leave
// nothing of the command behind, and to say so when it cannot.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "support/cgroup.h"
#include "support/process_handle.h"
#include "support/process_table.h"
#include "support/signals.h"

namespace zolva::tools {

// How a command's processes are known.
enum class Containment {
  Cgroup,     // the members of a cgroup made for it
  Processes,  // its descendants and its process group, as /proc shows them
};
// "cgroup", "processes".
const char* containment_name(Containment containment);

// What a run asks for: a cgroup where one can be made (else processes), a
// cgroup or nothing, or processes only.
enum class ContainmentChoice { Any, Cgroup, Processes };

// Why a command was not started.
struct StartFailure {
  enum class Kind {
    Resources,    // `call` failed with `error` (fork: out of processes, say)
    NoCgroup,     // a cgroup was asked for and none could be made: `words`
    NotFound,     // 127, with the shell's `words`
    NotRunnable,  // 126, with the shell's `words`
  };
  Kind kind = Kind::Resources;
  const char* call = "";
  int error = 0;
  std::string words;
};

// What a stop left behind: nothing, when all went well.
struct StopReport {
  std::vector<pid_t> left;  // processes of the command still running
  bool refused = false;     // a signal was refused (EPERM)
  std::string cgroup;       // a cgroup that could not be removed
  bool clean() const { return left.empty() && cgroup.empty(); }
};

// Only what this process started is ever signalled. With a cgroup, that is
// its members, wherever they moved. Without one, the command's leader is
// this process's child, and stays uncollected (a zombie once it has ended)
// until the stop is over, so that neither its number nor its group's can be
// given to another process meanwhile: the group is signalled by number.
// Every other process is signalled through a pidfd opened and then checked
// to be the process seen (its start time) and still one of the command's
// (descended from the command, or in its group). Without pidfds only the
// group and this process's own children, whose numbers stay theirs until
// collected here, are signalled.
class ProcessGroup {
 public:
  struct Started;

  // Runs argv[0] (looked up as a shell does) with the rest as its
  // arguments, in a new process group that it leads, with every signal's
  // default action, an empty signal mask, and SIGKILL should this process
  // end first; in a new cgroup from its first instruction where `choice`
  // allows one and one can be made. This process becomes a child subreaper
  // first where it may, so that whatever the command leaves behind is
  // reparented here and collected.
  static Started start(std::span<char* const> argv, ContainmentChoice choice);

  ProcessGroup(ProcessGroup&&) = default;
  ProcessGroup& operator=(ProcessGroup&&) = default;
  ~ProcessGroup();

  pid_t leader() const { return leader_; }
  Containment containment() const { return cgroup_ ? Containment::Cgroup : Containment::Processes; }
  // Why there is no cgroup (empty with one, or where none was tried).
  const std::string& no_cgroup_reason() const { return no_cgroup_reason_; }
  // Collects every child that has ended, but the leader, which is only
  // looked at. The leader's wait status once it has ended.
  const std::optional<int>& reap();
  // The wait status of a child that has ended (the leader's included), as
  // reap() saw it; forgotten once read.
  std::optional<int> take_ended(pid_t pid);
  // Forgets what reap() collected of children other than these.
  void forget_ended_except(std::span<const pid_t> kept);

  // What is left of the command: the cgroup's members; or live members of
  // its group (while its leader is held) and live processes descended from
  // it, and zombies for this process to collect other than the leader.
  // Empty once all of it is gone.
  std::vector<pid_t> remaining() const;
  // `pid` and its ancestors up to this process's child, nearest first;
  // empty when `pid` does not descend from this process.
  static std::vector<pid_t> lineage(pid_t pid);

  // Asks each process of the command to end once (SIGTERM and SIGCONT),
  // then ends what is left after `grace` (SIGKILL). Returns once nothing is
  // left, reaped included, the leader collected and the cgroup removed; or,
  // without a cgroup, at a time limit, saying what is still running. Once
  // only: later calls return an empty report at once.
  StopReport stop(std::chrono::milliseconds grace);

 private:
  // A process of the command met during a stop without a cgroup.
  struct Tracked {
    ProcessHandle handle;
    bool asked = false;  // SIGTERM sent, or the group's reached it
    bool killed = false;
    bool refused = false;  // a signal to it failed with EPERM
  };

  explicit ProcessGroup(pid_t leader) : leader_(leader) {}

  bool leader_held() const { return !leader_collected_; }
  StopReport stop_cgroup(std::chrono::milliseconds grace);
  StopReport stop_processes(std::chrono::milliseconds grace);
  // The command's processes in `table`: descendants of this process that
  // are not inherited and, while the leader is held, the group's members.
  // Zombies included.
  std::vector<const ProcessEntry*> members(const std::vector<ProcessEntry>& table) const;
  // Starts tracking what `table` shows of the command that is not yet
  // tracked.
  void track(const std::vector<ProcessEntry>& table);
  // Sends `signal_number` once to every tracked process not yet sent it,
  // until `limit`; whether any signal was sent.
  bool ask_each(int signal_number, std::chrono::steady_clock::time_point limit, StopReport& report);
  // What the command has in `table` that has not ended (zombies for this
  // process to collect included, the held leader's excluded).
  std::vector<pid_t> left_in(const std::vector<ProcessEntry>& table) const;
  // Whether `entry`, seen in a table, is no process of the command: one
  // this process had before the command started, or descended from one.
  bool inherited(const ProcessEntry& entry) const;
  // Records as inherited what `table` shows descended from an inherited
  // process.
  void note_inherited(const std::vector<ProcessEntry>& table);
  // Collects the leader, once it has ended and the stop is over.
  void collect_leader();

  pid_t leader_;
  unsigned long long leader_start_ = 0;
  pid_t own_group_ = 0;
  UniqueFd leader_pidfd_;
  std::optional<int> leader_status_;
  bool leader_status_taken_ = false;
  bool leader_collected_ = false;
  bool stopped_ = false;
  std::map<pid_t, int> ended_;
  std::map<pid_t, Tracked> tracked_;
  // Processes this process had when the command started (its whole tree),
  // and those since seen descended from them: pid and start time.
  std::set<std::pair<pid_t, unsigned long long>> inherited_;
  // The process groups they were in.
  std::set<pid_t> inherited_groups_;
  std::optional<Cgroup> cgroup_;
  std::string no_cgroup_reason_;
  // Whether the group has been asked to end, and when: a member that
  // started before (in ticks since boot, as /proc tells start times) has
  // heard it.
  bool group_asked_ = false;
  unsigned long long group_asked_at_ = 0;
};

struct ProcessGroup::Started {
  std::optional<ProcessGroup> group;
  StartFailure failure;  // when there is no group
};

}  // namespace zolva::tools
