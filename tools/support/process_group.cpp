// SPDX-License-Identifier: MIT
#include "support/process_group.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "support/command_path.h"

namespace zolva::tools {

namespace {

using Clock = std::chrono::steady_clock;

#ifndef SYS_clone3
#define SYS_clone3 435
#endif
#ifndef CLONE_INTO_CGROUP
#define CLONE_INTO_CGROUP 0x200000000ULL
#endif

// How long a stop waits after SIGKILL: SIGKILL cannot be refused, but a
// process in an uninterruptible wait takes its time; past this, waiting
// longer would not help.
constexpr std::chrono::seconds kAfterKillLimit(10);
// How long the stop waits for the cgroup to freeze before it reads its
// members anyway.
constexpr std::chrono::seconds kFreezeLimit(2);

// A wait status as waitpid would give it, from what waitid said.
int wait_status_of(const siginfo_t& info) {
  switch (info.si_code) {
    case CLD_EXITED: return (info.si_status & 0xff) << 8;
    case CLD_KILLED: return info.si_status & 0x7f;
    case CLD_DUMPED: return (info.si_status & 0x7f) | 0x80;
    default: return 0;
  }
}

// Said once per process: where a pidfd cannot be had, some processes wait
// for their signals until they become this process's children.
void say_no_pidfds(int error) {
  static bool said = false;
  if (said) return;
  said = true;
  (void)std::fprintf(stderr,
                     "zolva-listen: no pidfds (pidfd_open: %s): a process of the command outside its group is "
                     "signalled only as a child of zolva-listen\n",
                     std::strerror(error));
}

// What the child tells through the report pipe when it cannot go on.
struct ChildReport {
  enum Stage : int { kJoin = 1, kExec = 2 };
  int stage = 0;
  int error = 0;
};

// clone3's arguments as the kernel takes them (its second version, with
// the cgroup).
struct CloneArgs {
  std::uint64_t flags;
  std::uint64_t pidfd;
  std::uint64_t child_tid;
  std::uint64_t parent_tid;
  std::uint64_t exit_signal;
  std::uint64_t stack;
  std::uint64_t stack_size;
  std::uint64_t tls;
  std::uint64_t set_tid;
  std::uint64_t set_tid_size;
  std::uint64_t cgroup;
};

// Everything the child needs, made before it exists: it calls nothing that
// allocates or takes a lock, as a child of clone3 may not.
struct ChildPlan {
  pid_t parent = 0;
  int report = -1;
  int join = -1;  // cgroup.procs to write "0" to, or -1
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* shell_argv = nullptr;  // for a file without a #! line
};

[[noreturn]] void tell_parent(const ChildPlan& plan, int stage, int error) {
  const ChildReport report{stage, error};
  // Should this fail too, the parent sees the exit status 127.
  const ssize_t ignored = ::write(plan.report, &report, sizeof report);
  (void)ignored;
  _exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  // Into the cgroup before anything else of the command runs.
  if (plan.join >= 0 && ::write(plan.join, "0", 1) != 1) tell_parent(plan, ChildReport::kJoin, errno);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP) reset_signal_to_default(signal_number);
  }
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  // Had the parent already gone, the death signal would never come.
  if (::getppid() != plan.parent) _exit(127);
  (void)::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.path, plan.argv, environ);
  // As a shell does, a file it cannot tell the kind of is a script.
  if (errno == ENOEXEC) ::execve("/bin/sh", plan.shell_argv, environ);
  tell_parent(plan, ChildReport::kExec, errno);
}

// A child started into `cgroup` with clone3; -1 with errno set on failure.
pid_t clone_into(int cgroup) {
  CloneArgs args{};
  args.flags = CLONE_INTO_CGROUP;
  args.exit_signal = SIGCHLD;
  args.cgroup = static_cast<std::uint64_t>(cgroup);
  return static_cast<pid_t>(::syscall(SYS_clone3, &args, sizeof args));
}

// A child that is this process's own, all of this process's tree when the
// command starts: what descends from `self` in `table`.
std::vector<const ProcessEntry*> descendants(const std::vector<ProcessEntry>& table, pid_t self) {
  std::unordered_multimap<pid_t, const ProcessEntry*> children;
  for (const ProcessEntry& entry : table) children.emplace(entry.parent, &entry);
  std::vector<const ProcessEntry*> found;
  std::vector<pid_t> pending = {self};
  while (!pending.empty() && found.size() <= table.size()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    for (auto [first, last] = children.equal_range(parent); first != last; ++first) {
      found.push_back(first->second);
      pending.push_back(first->second->pid);
    }
  }
  return found;
}

}  // namespace

const char* containment_name(Containment containment) {
  return containment == Containment::Cgroup ? "cgroup" : "processes";
}

ProcessGroup::Started ProcessGroup::start(std::span<char* const> argv, ContainmentChoice choice) {
  Started started;
  StartFailure& failure = started.failure;
  const CommandPath command = find_command(argv[0]);
  if (command.status != 0) {
    failure.kind = command.status == 127 ? StartFailure::Kind::NotFound : StartFailure::Kind::NotRunnable;
    failure.words = command.words;
    return started;
  }
  // Where this is refused (user-mode emulators), orphans go to init, and
  // only the group and live parents lead to them.
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  std::optional<Cgroup> cgroup;
  std::string no_cgroup;
  if (choice != ContainmentChoice::Processes) {
    cgroup = Cgroup::make(no_cgroup);
    if (!cgroup && choice == ContainmentChoice::Cgroup) {
      failure.kind = StartFailure::Kind::NoCgroup;
      failure.words = no_cgroup;
      return started;
    }
  }
  std::vector<char*> args(argv.begin(), argv.end());
  args.push_back(nullptr);
  std::string path = command.path;
  char shell[] = "/bin/sh";
  std::vector<char*> shell_args = {shell, path.data()};
  shell_args.insert(shell_args.end(), argv.begin() + 1, argv.end());
  shell_args.push_back(nullptr);
  const pid_t self = ::getpid();
  for (;;) {
    // The child reports a failure through this pipe; a successful exec
    // closes it.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      failure = {StartFailure::Kind::Resources, "pipe2", errno, {}};
      return started;
    }
    UniqueFd report_read(ends[0]);
    UniqueFd report_write(ends[1]);
    // What this process had before the command started is not the
    // command's: whatever ran before its exec may have left children, and
    // those theirs.
    ProcessGroup group(0);
    group.own_group_ = ::getpgrp();
    group.inherited_groups_.insert(group.own_group_);
    const std::vector<ProcessEntry> table = read_process_table();
    for (const ProcessEntry* entry : descendants(table, self)) {
      group.inherited_.emplace(entry->pid, entry->start_time);
      group.inherited_groups_.insert(entry->group);
    }
    group.leader_start_ = ticks_since_boot();
    ChildPlan plan;
    plan.parent = self;
    plan.report = report_write.get();
    plan.path = path.c_str();
    plan.argv = args.data();
    plan.shell_argv = shell_args.data();
    // No handler of this process may run in the child: signals wait until
    // the child has put back the default actions.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    (void)::sigprocmask(SIG_SETMASK, &all, &previous);
    pid_t pid = -1;
    bool into_cgroup = false;
    if (cgroup) {
      pid = clone_into(cgroup->directory());
      into_cgroup = pid >= 0;
      // No clone3 (a user-mode emulator, an older kernel): the child joins
      // itself before it runs anything of the command.
      if (pid < 0 && (errno == ENOSYS || errno == EINVAL || errno == E2BIG)) {
        plan.join = cgroup->procs();
        pid = ::fork();
        into_cgroup = true;
      }
    } else {
      pid = ::fork();
    }
    if (pid == 0) run_child(plan);
    const int spawn_error = errno;
    (void)::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
      if (cgroup && spawn_error != EAGAIN && spawn_error != ENOMEM) {
        // The cgroup cannot take the command (no permission to move into
        // it, say): without one, or not at all.
        no_cgroup = "clone3 into " + cgroup->path() + ": " + std::strerror(spawn_error);
        cgroup.reset();
        if (choice == ContainmentChoice::Cgroup) {
          failure = {StartFailure::Kind::NoCgroup, "", spawn_error, no_cgroup};
          return started;
        }
        continue;
      }
      failure = {StartFailure::Kind::Resources, cgroup ? "clone3" : "fork", spawn_error, {}};
      return started;
    }
    // Set on both sides, so that the group exists whichever runs first.
    (void)::setpgid(pid, pid);
    report_write.reset();
    group.leader_ = pid;
    // An uncollected child keeps its number: this pidfd is the leader's.
    group.leader_pidfd_ = UniqueFd(open_pidfd(pid));
    ChildReport report;
    ssize_t n;
    do {
      n = ::read(report_read.get(), &report, sizeof report);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof report)) {
      while (!group.reap()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      group.collect_leader();
      if (report.stage == ChildReport::kJoin && into_cgroup) {
        no_cgroup = "joining " + cgroup->path() + ": " + std::strerror(report.error);
        cgroup.reset();
        if (choice == ContainmentChoice::Cgroup) {
          failure = {StartFailure::Kind::NoCgroup, "", report.error, no_cgroup};
          return started;
        }
        continue;
      }
      failure.kind = report.error == ENOENT ? StartFailure::Kind::NotFound : StartFailure::Kind::NotRunnable;
      failure.error = report.error;
      failure.words = exec_failure_words(report.error);
      return started;
    }
    group.cgroup_ = std::move(cgroup);
    group.no_cgroup_reason_ = no_cgroup;
    started.group.emplace(std::move(group));
    return started;
  }
}

ProcessGroup::~ProcessGroup() {
  // A run ends through stop(); this is only for one that did not.
  if (stopped_ || !cgroup_ || cgroup_->removed()) return;
  (void)cgroup_->kill();
  (void)cgroup_->wait_until_empty(Clock::now() + kAfterKillLimit);
  (void)cgroup_->remove();
}

const std::optional<int>& ProcessGroup::reap() {
  for (;;) {
    // Looked at first, collected only when it is not the leader.
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      break;
    }
    const pid_t pid = info.si_pid;
    if (pid == 0) break;
    if (pid == leader_ && leader_held()) {
      if (!leader_status_) leader_status_ = wait_status_of(info);
      // The leader stands first in line now: the others are collected by
      // their numbers.
      for (const ProcessEntry& entry : read_process_table()) {
        if (entry.parent != ::getpid() || entry.pid == leader_ || !is_zombie(entry)) continue;
        int status = 0;
        if (::waitpid(entry.pid, &status, WNOHANG) == entry.pid) ended_[entry.pid] = status;
      }
      break;
    }
    int status = 0;
    const pid_t collected = ::waitpid(pid, &status, WNOHANG);
    if (collected < 0 && errno == EINTR) continue;
    if (collected != pid) break;
    if (pid == leader_) {
      leader_status_ = status;
    } else {
      ended_[pid] = status;
    }
  }
  return leader_status_;
}

std::optional<int> ProcessGroup::take_ended(pid_t pid) {
  if (pid == leader_) {
    if (!leader_status_ || leader_status_taken_) return std::nullopt;
    leader_status_taken_ = true;
    return leader_status_;
  }
  const auto found = ended_.find(pid);
  if (found == ended_.end()) return std::nullopt;
  const int status = found->second;
  ended_.erase(found);
  return status;
}

void ProcessGroup::forget_ended_except(std::span<const pid_t> kept) {
  std::erase_if(ended_,
                [&](const auto& entry) { return std::find(kept.begin(), kept.end(), entry.first) == kept.end(); });
}

bool ProcessGroup::inherited(const ProcessEntry& entry) const {
  if (entry.pid == leader_) return false;
  if (inherited_.contains({entry.pid, entry.start_time})) return true;
  // An orphan reparented here has lost its line of parents. One of the
  // command's started no earlier than the command, and stays in the
  // command's group unless it moves to a group or session of its own; one
  // of an inherited process started earlier, or is in a group that an
  // inherited process was in (this process's own, for the children of the
  // shell it was started from).
  if (entry.parent != ::getpid() || entry.group == leader_) return false;
  return entry.start_time < leader_start_ || inherited_groups_.contains(entry.group);
}

void ProcessGroup::note_inherited(const std::vector<ProcessEntry>& table) {
  // Parents come before their children only by chance: repeated until
  // nothing more is found.
  for (bool more = true; more;) {
    more = false;
    std::set<pid_t> parents;
    for (const auto& [pid, start] : inherited_) parents.insert(pid);
    for (const ProcessEntry& entry : table) {
      if (inherited_.contains({entry.pid, entry.start_time}) || entry.pid == leader_ || entry.group == leader_) {
        continue;
      }
      if (parents.contains(entry.parent) || inherited(entry)) {
        inherited_.emplace(entry.pid, entry.start_time);
        more = true;
      }
    }
  }
}

std::vector<const ProcessEntry*> ProcessGroup::members(const std::vector<ProcessEntry>& table) const {
  const pid_t self = ::getpid();
  std::unordered_multimap<pid_t, const ProcessEntry*> children;
  std::vector<const ProcessEntry*> pending;
  for (const ProcessEntry& entry : table) {
    children.emplace(entry.parent, &entry);
    // Without a subreaper an orphaned member has init for its parent. The
    // group's number is the command's only while its leader is held.
    if (leader_held() && entry.group == leader_ && entry.parent != self) pending.push_back(&entry);
  }
  for (auto [first, last] = children.equal_range(self); first != last; ++first) {
    if (!inherited(*first->second)) pending.push_back(first->second);
  }
  std::set<pid_t> seen;
  std::vector<const ProcessEntry*> found;
  // Parents before their children.
  while (!pending.empty()) {
    const ProcessEntry* entry = pending.back();
    pending.pop_back();
    if (entry->pid == self || !seen.insert(entry->pid).second) continue;
    found.push_back(entry);
    for (auto [first, last] = children.equal_range(entry->pid); first != last; ++first) {
      if (!inherited_.contains({first->second->pid, first->second->start_time})) pending.push_back(first->second);
    }
  }
  return found;
}

std::vector<pid_t> ProcessGroup::left_in(const std::vector<ProcessEntry>& table) const {
  const pid_t self = ::getpid();
  std::vector<pid_t> left;
  for (const ProcessEntry* entry : members(table)) {
    // A zombie is gone unless this process has yet to collect it; the
    // leader, held on purpose, is gone once it has ended.
    if (!is_zombie(*entry) || (entry->parent == self && entry->pid != leader_)) left.push_back(entry->pid);
  }
  // Tracked processes that were orphaned to init, where this process is no
  // subreaper, are no longer found through their parents.
  for (const auto& [pid, process] : tracked_) {
    if (std::find(left.begin(), left.end(), pid) == left.end() && !process.handle.ended()) left.push_back(pid);
  }
  return left;
}

std::vector<pid_t> ProcessGroup::remaining() const {
  if (cgroup_) {
    bool complete = true;
    return cgroup_->members(complete);
  }
  return left_in(read_process_table());
}

std::vector<pid_t> ProcessGroup::lineage(pid_t pid) {
  const pid_t self = ::getpid();
  std::vector<pid_t> line;
  // A chain of parents ends at init; the bound only guards against a table
  // read while it changed.
  for (pid_t current = pid; current > 1 && line.size() < 4096;) {
    const auto entry = read_process(current);
    if (!entry) return {};
    line.push_back(current);
    if (entry->parent == self) return line;
    current = entry->parent;
  }
  return {};
}

void ProcessGroup::track(const std::vector<ProcessEntry>& table) {
  for (const ProcessEntry* seen : members(table)) {
    if (is_zombie(*seen)) continue;
    if (const auto found = tracked_.find(seen->pid); found != tracked_.end()) {
      if (found->second.handle.start_time() == seen->start_time) continue;
      tracked_.erase(found);  // ended; its number is another's now
    }
    Tracked process{ProcessHandle(*seen)};
    // Already in the group when it was asked, so it heard it.
    process.asked = group_asked_ && leader_held() && seen->group == leader_ && seen->start_time < group_asked_at_;
    tracked_.emplace(seen->pid, process);
  }
}

bool ProcessGroup::ask_each(int signal_number, Clock::time_point limit, StopReport& report) {
  const pid_t self = ::getpid();
  bool sent = false;
  for (auto& [pid, process] : tracked_) {
    if (Clock::now() >= limit) break;
    bool& done = signal_number == SIGKILL ? process.killed : process.asked;
    if (done) continue;
    ProcessHandle::Sent result;
    if (pid == leader_) {
      // The held leader keeps its number.
      if (!leader_held()) {
        result = ProcessHandle::Sent::Gone;
      } else if (::kill(pid, signal_number) == 0) {
        result = ProcessHandle::Sent::Done;
      } else {
        result = errno == EPERM ? ProcessHandle::Sent::Refused : ProcessHandle::Sent::Gone;
      }
    } else {
      result = process.handle.signal(signal_number, self);
    }
    switch (result) {
      case ProcessHandle::Sent::Done:
        sent = true;
        done = true;
        // A stopped process would never see the SIGTERM.
        if (signal_number == SIGTERM) {
          if (pid == leader_) {
            (void)::kill(pid, SIGCONT);
          } else {
            (void)process.handle.signal(SIGCONT, self);
          }
        }
        break;
      case ProcessHandle::Sent::Refused:
        done = true;
        process.refused = true;
        report.refused = true;
        break;
      case ProcessHandle::Sent::Gone: done = true; break;
      case ProcessHandle::Sent::Unsafe: say_no_pidfds(pidfd_error()); break;
      case ProcessHandle::Sent::NotYet: break;  // tried again on the next look
    }
  }
  return sent;
}

void ProcessGroup::collect_leader() {
  if (leader_collected_) return;
  int status = 0;
  pid_t collected;
  do {
    collected = ::waitpid(leader_, &status, WNOHANG);
  } while (collected < 0 && errno == EINTR);
  if (collected != leader_) return;
  if (!leader_status_) leader_status_ = status;
  leader_collected_ = true;
  leader_pidfd_.reset();
}

StopReport ProcessGroup::stop(std::chrono::milliseconds grace) {
  if (stopped_) return {};
  stopped_ = true;
  return cgroup_ ? stop_cgroup(grace) : stop_processes(grace);
}

StopReport ProcessGroup::stop_cgroup(std::chrono::milliseconds grace) {
  StopReport report;
  // Frozen, the members cannot fork while they are read, nor end (so their
  // numbers stay theirs) until they are thawed.
  const bool frozen = cgroup_->freeze(true, kFreezeLimit);
  bool complete = true;
  for (const pid_t pid : cgroup_->members(complete)) {
    for (const int signal_number : {SIGTERM, SIGCONT}) {
      int result;
      if (frozen) {
        result = ::kill(pid, signal_number);
      } else {
        // Pinned first, then checked to be a member still.
        const UniqueFd pidfd(open_pidfd(pid));
        result = pidfd.valid() && cgroup_->holds(pid) ? send_through_pidfd(pidfd.get(), signal_number) : 0;
      }
      if (result != 0 && errno == EPERM) report.refused = true;
    }
  }
  (void)cgroup_->freeze(false, {});
  if (!cgroup_->wait_until_empty(Clock::now() + grace)) {
    const auto limit = Clock::now() + kAfterKillLimit;
    if (!cgroup_->kill()) {
      // Without cgroup.kill: each member killed while none can fork.
      while (cgroup_->populated() && Clock::now() < limit) {
        const bool still = cgroup_->freeze(true, kFreezeLimit);
        for (const pid_t pid : cgroup_->members(complete)) {
          if (still) (void)::kill(pid, SIGKILL);
        }
        (void)cgroup_->freeze(false, {});
        (void)cgroup_->wait_until_empty(std::min(limit, Clock::now() + std::chrono::milliseconds(100)));
      }
    }
    if (!cgroup_->wait_until_empty(limit)) {
      report.left = cgroup_->members(complete);
      report.cgroup = cgroup_->path();
    }
  }
  // The members ended: their zombies, reparented here, are collected.
  reap();
  collect_leader();
  if (report.cgroup.empty() && !cgroup_->remove()) report.cgroup = cgroup_->path();
  return report;
}

StopReport ProcessGroup::stop_processes(std::chrono::milliseconds grace) {
  StopReport report;
  // Looks at the command's processes, sending `signal_number` to each once,
  // also to one started meanwhile, until none is left or `limit` has passed;
  // true once none is left. None is left once two complete looks in a row,
  // after the leader has ended and after the last signal, while no child
  // of this process ended, find nothing: a process started while a look
  // read /proc may be missed by it, but its parent was there to be seen.
  // Each wait between looks is short at first, so that a process started
  // meanwhile is seen soon; it grows while nothing happens.
  const auto ask_until = [&](int signal_number, Clock::time_point limit) {
    constexpr auto kFirstLook = std::chrono::milliseconds(5);
    constexpr auto kLongestLook = std::chrono::milliseconds(100);
    int clean_looks = 0;
    for (auto look = kFirstLook;;) {
      // Members that end are reaped here (as their parent or as
      // subreaper), so that a zombie does not count as left.
      reap();
      const std::size_t ended_before = ended_.size();
      bool complete = true;
      const std::vector<ProcessEntry> table = read_process_table(&complete);
      note_inherited(table);
      track(table);
      const bool sent = ask_each(signal_number, limit, report);
      std::vector<pid_t> left = left_in(table);
      reap();
      const bool quiet = complete && !sent && left.empty() && leader_status_ && ended_.size() == ended_before;
      clean_looks = quiet ? clean_looks + 1 : 0;
      if (clean_looks >= 2) return true;
      // Where every process left refused the signal, waiting does not help.
      const bool all_refused = !left.empty() && std::all_of(left.begin(), left.end(), [&](pid_t pid) {
        const auto found = tracked_.find(pid);
        return found != tracked_.end() && found->second.refused;
      });
      const auto remaining_time = std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now());
      if (remaining_time.count() <= 0 || (all_refused && signal_number == SIGKILL)) {
        report.left = std::move(left);
        return false;
      }
      if (quiet) continue;  // the second look at once
      std::this_thread::sleep_for(std::min(remaining_time, std::chrono::milliseconds(look)));
      look = sent ? kFirstLook : std::min(look * 2, kLongestLook);
    }
  };
  // Seen before anything ends: where this process is no subreaper, a
  // process orphaned by the group's end is found through nothing else.
  reap();
  const std::vector<ProcessEntry> table = read_process_table();
  note_inherited(table);
  track(table);
  // The group first: a process outside it may be a child that its parent
  // in the group would rather stop itself. A member seen now hears the
  // group's SIGTERM.
  for (auto& [pid, process] : tracked_) {
    if (const auto now = process.handle.look(); now && now->group == leader_) process.asked = true;
  }
  group_asked_at_ = ticks_since_boot();
  group_asked_ = true;
  (void)::kill(-leader_, SIGTERM);
  (void)::kill(-leader_, SIGCONT);
  if (!ask_until(SIGTERM, Clock::now() + grace)) {
    report.left.clear();
    (void)::kill(-leader_, SIGKILL);
    if (!ask_until(SIGKILL, Clock::now() + kAfterKillLimit)) {
      // The group's members that refused are the group's; the report
      // counts what is still running.
      reap();
      std::erase_if(report.left, [](pid_t pid) {
        const auto now = read_process(pid);
        return !now || is_zombie(*now);
      });
      if (!report.left.empty()) return report;
    }
  }
  collect_leader();
  report.left.clear();
  return report;
}

}  // namespace zolva::tools
