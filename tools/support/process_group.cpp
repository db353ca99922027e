// SPDX-License-Identifier: MIT
#include "support/process_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <unordered_map>

namespace zolva::tools {

namespace {

int g_signal_write_end = -1;

// The same numbers on every architecture; older C libraries lack the names.
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }

int send_through(int pidfd, int signal_number) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0U));
}

// Whether the process behind a pidfd has ended (a zombie included).
bool has_ended(int pidfd) {
  pollfd entry{pidfd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Now, as /proc counts start times: clock ticks since boot.
unsigned long long ticks_since_boot() {
  timespec now{};
  (void)::clock_gettime(CLOCK_BOOTTIME, &now);
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  const unsigned long long per_tick =
      1000000000ULL / static_cast<unsigned long long>(ticks_per_second > 0 ? ticks_per_second : 100);
  return (static_cast<unsigned long long>(now.tv_sec) * 1000000000ULL + static_cast<unsigned long long>(now.tv_nsec)) /
         per_tick;
}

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

// The C library keeps the signals between 31 and SIGRTMIN to itself, and
// signal() refuses them; yet posix_spawn (GNU make's way of starting
// commands) hands them on ignored, and an ignored signal stays ignored
// across exec. The kernel sets them back directly: an all-zero action is
// the default one, with no flags and an empty mask.
void reset_signal_to_default(int signal_number) {
  if (::signal(signal_number, SIG_DFL) != SIG_ERR) return;
  struct KernelSigaction {
    unsigned long handler;
    unsigned long flags;
    unsigned long restorer;
    unsigned long mask;
  };
  const KernelSigaction default_action{};
  (void)::syscall(SYS_rt_sigaction, signal_number, &default_action, nullptr, sizeof default_action.mask);
}

void forward_signal(int signal_number, siginfo_t* info, void* /*context*/) {
  // The kernel sends these to a process that writes to a closed pipe or
  // past its file size limit, with the process's own pid as the sender.
  if ((signal_number == SIGPIPE || signal_number == SIGXFSZ) && info != nullptr && info->si_code == SI_USER &&
      info->si_pid == ::getpid()) {
    return;
  }
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  // A full pipe already holds enough to wake the loop.
  const ssize_t ignored = ::write(g_signal_write_end, &byte, 1);
  (void)ignored;
  errno = saved;
}

// "pid (comm) state ppid pgrp ...": comm may hold anything, so the fields
// are read from its last closing parenthesis.
std::optional<ProcessEntry> read_stat(const char* pid_text) {
  char path[64];
  (void)std::snprintf(path, sizeof path, "/proc/%s/stat", pid_text);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char line[512];
  ssize_t n;
  do {
    n = ::read(fd, line, sizeof line - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  line[n] = '\0';
  const char* end_of_name = std::strrchr(line, ')');
  if (end_of_name == nullptr) return std::nullopt;
  // ") S 1234 1234": the state, the parent, the group.
  if (end_of_name[1] != ' ' || end_of_name[2] == '\0' || end_of_name[3] != ' ') return std::nullopt;
  ProcessEntry entry;
  entry.pid = static_cast<pid_t>(std::strtol(pid_text, nullptr, 10));
  entry.state = end_of_name[2];
  char* end = nullptr;
  entry.parent = static_cast<pid_t>(std::strtol(end_of_name + 4, &end, 10));
  if (*end != ' ') return std::nullopt;
  const char* group_text = end + 1;
  entry.group = static_cast<pid_t>(std::strtol(group_text, &end, 10));
  if (end == group_text) return std::nullopt;
  // The start time is the 22nd field, the 17th after the group.
  const char* field = end;
  for (int skipped = 0; skipped < 16; ++skipped) {
    field = std::strchr(field + 1, ' ');
    if (field == nullptr) return std::nullopt;
  }
  const char* start_text = field + 1;
  entry.start_time = std::strtoull(start_text, &end, 10);
  if (end == start_text) return std::nullopt;
  return entry;
}

std::optional<ProcessEntry> read_stat(pid_t pid) { return read_stat(std::to_string(pid).c_str()); }

bool is_zombie(const ProcessEntry& entry) { return entry.state == 'Z' || entry.state == 'X'; }

}  // namespace

std::string describe_signal(int signal_number) {
  const char* name = ::strsignal(signal_number);
  return "signal " + std::to_string(signal_number) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

std::string describe_end(int wait_status) {
  if (WIFEXITED(wait_status)) return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "was killed by " + describe_signal(WTERMSIG(wait_status));
  return "ended with wait status " + std::to_string(wait_status);
}

int shell_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

std::vector<int> ending_signals() {
  std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,  SIGPIPE,
                              SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGXCPU, SIGXFSZ, SIGSTKFLT};
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) signals.push_back(signal_number);
  return signals;
}

SignalPipe::SignalPipe(std::span<const int> signals) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("pipe2");
    std::exit(1);
  }
  read_end_ = UniqueFd(ends[0]);
  write_end_ = UniqueFd(ends[1]);
  g_signal_write_end = write_end_.get();
  struct sigaction action {};
  action.sa_sigaction = forward_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  // An emulator may keep a real-time signal or two for itself.
  for (const int signal_number : signals) (void)::sigaction(signal_number, &action, nullptr);
}

std::vector<int> SignalPipe::drain() {
  std::vector<int> caught;
  unsigned char buffer[64];
  for (;;) {
    const ssize_t n = ::read(read_end_.get(), buffer, sizeof buffer);
    if (n > 0) {
      caught.insert(caught.end(), buffer, buffer + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return caught;
  }
}

std::vector<ProcessEntry> read_process_table(bool* complete) {
  std::vector<ProcessEntry> table;
  bool all_read = true;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      errno = 0;
      if (const auto process = read_stat(entry->d_name)) {
        table.push_back(*process);
      } else if (errno == EMFILE || errno == ENFILE) {
        all_read = false;
      }
    }
    ::closedir(proc);
  } else {
    all_read = false;
  }
  if (complete != nullptr) *complete = all_read;
  return table;
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::optional<ProcessGroup> ProcessGroup::start(std::span<char* const> argv, int& error, const char*& step) {
  // Where this is refused (user-mode emulators), orphans go to init, and
  // only the group and live parents lead to them.
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  // The child reports a failed exec through this pipe; a successful exec
  // closes it.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    error = errno;
    step = "pipe2";
    return std::nullopt;
  }
  UniqueFd report_read(ends[0]);
  UniqueFd report_write(ends[1]);
  std::vector<char*> args(argv.begin(), argv.end());
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  // Whatever ran before this process's exec may have left children of its
  // own: they are not the command's.
  std::set<std::pair<pid_t, unsigned long long>> inherited;
  for (const ProcessEntry& entry : read_process_table()) {
    if (entry.parent == parent) inherited.emplace(entry.pid, entry.start_time);
  }
  // No handler of this process may run in the child: signals wait until the
  // child has put back the default actions.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  (void)::sigprocmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      if (signal_number != SIGKILL && signal_number != SIGSTOP) reset_signal_to_default(signal_number);
    }
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    // Had the parent already gone, the death signal would never come.
    if (::getppid() != parent) _exit(127);
    (void)::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvp(args[0], args.data());
    const int exec_error = errno;
    // Should this fail too, the parent sees the exit status 127.
    const ssize_t ignored = ::write(report_write.get(), &exec_error, sizeof exec_error);
    (void)ignored;
    _exit(127);
  }
  const int fork_error = errno;
  (void)::sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) {
    error = fork_error;
    step = "fork";
    return std::nullopt;
  }
  // Set on both sides, so that the group exists whichever runs first.
  (void)::setpgid(pid, pid);
  report_write.reset();
  ProcessGroup group(pid);
  group.inherited_ = std::move(inherited);
  // An uncollected child keeps its number: this pidfd is the leader's.
  group.leader_pidfd_ = UniqueFd(open_pidfd(pid));
  if (!group.leader_pidfd_.valid() && errno != EMFILE && errno != ENFILE) group.pidfd_error_ = errno;
  int exec_error = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    while (!group.reap()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    group.collect_leader();
    error = exec_error;
    step = "execvp";
    return std::nullopt;
  }
  return group;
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
    for (auto [first, last] = children.equal_range(entry->pid); first != last; ++first)
      pending.push_back(first->second);
  }
  return found;
}

bool ProcessGroup::inherited(const ProcessEntry& entry) const {
  return entry.pid != leader_ && inherited_.contains({entry.pid, entry.start_time});
}

namespace {

// A zombie is gone unless `self` has yet to collect it; the leader, held on
// purpose, is gone once it has ended.
bool left_of(const ProcessEntry& entry, pid_t self, pid_t leader) {
  if (!is_zombie(entry)) return true;
  return entry.parent == self && entry.pid != leader;
}

}  // namespace

std::vector<pid_t> ProcessGroup::remaining() const {
  const pid_t self = ::getpid();
  const std::vector<ProcessEntry> table = read_process_table();
  std::vector<pid_t> left;
  for (const ProcessEntry* entry : members(table)) {
    if (left_of(*entry, self, leader_)) left.push_back(entry->pid);
  }
  return left;
}

std::vector<pid_t> ProcessGroup::lineage(pid_t pid) {
  const pid_t self = ::getpid();
  std::vector<pid_t> line;
  // A chain of parents ends at init; the bound only guards against a table
  // read while it changed.
  for (pid_t current = pid; current > 1 && line.size() < 4096;) {
    const auto entry = read_stat(current);
    if (!entry) return {};
    line.push_back(current);
    if (entry->parent == self) return line;
    current = entry->parent;
  }
  return {};
}

void ProcessGroup::track(const std::vector<ProcessEntry>& table) {
  const pid_t self = ::getpid();
  for (const ProcessEntry* seen : members(table)) {
    if (is_zombie(*seen)) continue;
    if (const auto found = tracked_.find(seen->pid); found != tracked_.end()) {
      Tracked& known = found->second;
      if (known.start_time == seen->start_time && !known.exited) {
        // Out of descriptors when first seen: pinned now, if it still is
        // the process seen.
        if (!known.pidfd.valid() && seen->pid != leader_ && pidfd_error_ == 0) {
          UniqueFd pidfd(open_pidfd(seen->pid));
          const auto now = pidfd.valid() ? read_stat(seen->pid) : std::nullopt;
          if (now && now->start_time == known.start_time) known.pidfd = std::move(pidfd);
        }
        continue;
      }
      tracked_.erase(found);  // ended; its number is another's now
    }
    Tracked process;
    process.start_time = seen->start_time;
    // The leader keeps its number while held, and the pidfd from its start.
    if (seen->pid != leader_) {
      // Opened first, then checked: should the number have changed hands
      // in between, the pidfd names a process that has ended, and
      // signalling it does nothing.
      process.pidfd = UniqueFd(pidfd_error_ == 0 ? open_pidfd(seen->pid) : -1);
      if (!process.pidfd.valid() && pidfd_error_ == 0) {
        if (errno == ESRCH) continue;
        // Out of descriptors is no lack of pidfds: tried again later.
        if (errno != EMFILE && errno != ENFILE) pidfd_error_ = errno;
      }
      const auto now = read_stat(seen->pid);
      if (!now || now->start_time != seen->start_time || is_zombie(*now)) continue;
      bool ours = (now->parent == self && !inherited(*now)) || (leader_held() && now->group == leader_);
      if (!ours) {
        // A live tracked parent still holds its number.
        const auto parent = tracked_.find(now->parent);
        ours = parent != tracked_.end() && !parent->second.exited &&
               (!parent->second.pidfd.valid() || !has_ended(parent->second.pidfd.get()));
      }
      if (!ours) continue;
      // Already in the group when it was asked, so it heard it.
      process.asked = group_asked_ && leader_held() && now->group == leader_ && now->start_time < group_asked_at_;
    }
    tracked_.emplace(seen->pid, std::move(process));
  }
}

bool ProcessGroup::send(pid_t pid, Tracked& process, int signal_number) {
  if (process.pidfd.valid()) return send_through(process.pidfd.get(), signal_number) == 0 || errno == ESRCH;
  const pid_t self = ::getpid();
  // By number only what keeps its number until this process collects it:
  // the held leader and this process's other children.
  if (pid == leader_) return leader_held() && ::kill(pid, signal_number) == 0;
  const auto now = read_stat(pid);
  if (!now || now->start_time != process.start_time) {
    process.exited = true;  // ended, and its number perhaps another's
    return true;
  }
  if (now->parent != self) {
    // Out of descriptors only: a pidfd is tried for again on the next look.
    if (pidfd_error_ != 0) say_no_pidfds(pidfd_error_);
    return false;
  }
  return ::kill(pid, signal_number) == 0 || errno == ESRCH;
}

void ProcessGroup::ask_each(int signal_number) {
  for (auto& [pid, process] : tracked_) {
    bool& done = signal_number == SIGKILL ? process.killed : process.asked;
    if (done || process.exited) continue;
    done = send(pid, process, signal_number);
    // A stopped process would never see the SIGTERM.
    if (done && signal_number == SIGTERM) (void)send(pid, process, SIGCONT);
  }
}

bool ProcessGroup::anything_left(const std::vector<ProcessEntry>& table, bool complete) {
  const pid_t self = ::getpid();
  // A table read short may lack anything: looked at again.
  if (!complete) return true;
  for (const ProcessEntry* entry : members(table)) {
    if (left_of(*entry, self, leader_)) return true;
  }
  // Tracked processes that were orphaned to init, where this process is no
  // subreaper, are no longer found through their parents.
  for (auto& [pid, process] : tracked_) {
    if (process.exited) continue;
    if (process.pidfd.valid()) {
      process.exited = has_ended(process.pidfd.get());
      if (!process.exited) return true;
      process.pidfd.reset();
      continue;
    }
    const auto now = read_stat(pid);
    if (now && now->start_time == process.start_time && left_of(*now, self, leader_)) return true;
  }
  return false;
}

bool ProcessGroup::wait_for_an_end(std::chrono::milliseconds limit) {
  std::vector<pollfd> fds;
  std::vector<Tracked*> owners;
  if (leader_pidfd_.valid() && !leader_status_) {
    fds.push_back({leader_pidfd_.get(), POLLIN, 0});
    owners.push_back(nullptr);
  }
  for (auto& [pid, process] : tracked_) {
    if (!process.pidfd.valid() || process.exited) continue;
    fds.push_back({process.pidfd.get(), POLLIN, 0});
    owners.push_back(&process);
  }
  const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(limit.count()));
  if (ready <= 0) return false;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0 || owners[i] == nullptr) continue;
    owners[i]->exited = true;
    owners[i]->pidfd.reset();
  }
  return true;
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

void ProcessGroup::stop(std::chrono::milliseconds grace) {
  using Clock = std::chrono::steady_clock;
  if (stopped_) return;
  stopped_ = true;
  // Sends `signal_number` to each process of the command once, also to
  // one started meanwhile, until none is left or `limit` has passed; true
  // once none is left. Each wait for an end is bounded, so that a process
  // started meanwhile is seen soon; the bound grows while nothing happens.
  const auto ask_until = [&](int signal_number, Clock::time_point limit) {
    constexpr auto kFirstLook = std::chrono::milliseconds(5);
    constexpr auto kLongestLook = std::chrono::milliseconds(100);
    for (auto look = kFirstLook;;) {
      // Members that end are reaped here (as their parent or as
      // subreaper), so that a zombie does not count as left.
      reap();
      bool complete = true;
      const std::vector<ProcessEntry> table = read_process_table(&complete);
      track(table);
      ask_each(signal_number);
      if (!anything_left(table, complete)) return true;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now());
      if (left.count() <= 0) return false;
      look = wait_for_an_end(std::min(left, look)) ? kFirstLook : std::min(look * 2, kLongestLook);
    }
  };
  // Seen (and pinned) before anything ends: where this process is no
  // subreaper, a process orphaned by the group's end is found through
  // nothing else.
  reap();
  track(read_process_table());
  // The group first: a process outside it may be a child that its parent
  // in the group would rather stop itself. A member seen now hears the
  // group's SIGTERM.
  for (auto& [pid, process] : tracked_) {
    if (const auto now = read_stat(pid); now && now->group == leader_) process.asked = true;
  }
  group_asked_at_ = ticks_since_boot();
  group_asked_ = true;
  (void)::kill(-leader_, SIGTERM);
  (void)::kill(-leader_, SIGCONT);
  if (!ask_until(SIGTERM, Clock::now() + grace)) {
    (void)::kill(-leader_, SIGKILL);
    // SIGKILL cannot be refused, but a process in an uninterruptible wait
    // takes its time; past this, waiting longer would not help.
    if (!ask_until(SIGKILL, Clock::now() + std::chrono::seconds(10))) return;
  }
  collect_leader();
}

}  // namespace zolva::tools
