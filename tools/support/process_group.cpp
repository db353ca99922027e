// SPDX-License-Identifier: MIT
#include "support/process_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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
  return entry;
}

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

std::vector<ProcessEntry> read_process_table() {
  std::vector<ProcessEntry> table;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return table;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    if (const auto process = read_stat(entry->d_name)) table.push_back(*process);
  }
  ::closedir(proc);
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
  int exec_error = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    while (!group.reap()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    error = exec_error;
    step = "execvp";
    return std::nullopt;
  }
  return group;
}

const std::optional<int>& ProcessGroup::reap() {
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno == EINTR) continue;
    if (pid <= 0) break;
    if (pid == leader_) leader_status_ = status;
    ended_[pid] = status;
  }
  return leader_status_;
}

std::optional<int> ProcessGroup::take_ended(pid_t pid) {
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

std::vector<pid_t> ProcessGroup::remaining() const {
  const pid_t self = ::getpid();
  const std::vector<ProcessEntry> table = read_process_table();
  std::unordered_multimap<pid_t, const ProcessEntry*> children;
  std::vector<const ProcessEntry*> pending;
  for (const ProcessEntry& entry : table) {
    children.emplace(entry.parent, &entry);
    // Without a subreaper an orphaned member has init for its parent.
    if (entry.group == leader_ && entry.parent != self) pending.push_back(&entry);
  }
  for (auto [first, last] = children.equal_range(self); first != last; ++first) pending.push_back(first->second);
  std::set<pid_t> seen;
  std::vector<pid_t> left;
  while (!pending.empty()) {
    const ProcessEntry* entry = pending.back();
    pending.pop_back();
    if (entry->pid == self || !seen.insert(entry->pid).second) continue;
    // A zombie is gone unless this process has yet to collect it.
    if (!is_zombie(*entry) || entry->parent == self) left.push_back(entry->pid);
    for (auto [first, last] = children.equal_range(entry->pid); first != last; ++first)
      pending.push_back(first->second);
  }
  return left;
}

std::vector<pid_t> ProcessGroup::lineage(pid_t pid) {
  const pid_t self = ::getpid();
  std::vector<pid_t> line;
  // A chain of parents ends at init; the bound only guards against a table
  // read while it changed.
  for (pid_t current = pid; current > 1 && line.size() < 4096;) {
    const auto entry = read_stat(std::to_string(current).c_str());
    if (!entry) return {};
    line.push_back(current);
    if (entry->parent == self) return line;
    current = entry->parent;
  }
  return {};
}

void ProcessGroup::stop(std::chrono::milliseconds grace) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kTick = std::chrono::milliseconds(5);
  std::set<pid_t> asked;
  const auto ask_to_end = [&](int signal_number, const std::vector<pid_t>& left) {
    (void)::kill(-leader_, signal_number);
    // A stopped process would never see the SIGTERM.
    if (signal_number == SIGTERM) (void)::kill(-leader_, SIGCONT);
    for (const pid_t pid : left) {
      if (::getpgid(pid) == leader_ || (signal_number == SIGTERM && !asked.insert(pid).second)) continue;
      (void)::kill(pid, signal_number);
      if (signal_number == SIGTERM) (void)::kill(pid, SIGCONT);
    }
  };
  // Seen before anything ends: where this process is no subreaper, a
  // process orphaned by the group's end is found through nothing else.
  const std::vector<pid_t> before = remaining();
  // The group first: a process outside it may be a child that its parent
  // in the group would rather stop itself.
  ask_to_end(SIGTERM, {});
  ask_to_end(SIGTERM, before);
  const auto give_up = Clock::now() + grace;
  // Members that end are reaped here (as their parent or as subreaper), so
  // that a zombie does not count as left.
  std::vector<pid_t> left;
  while (reap(), !(left = remaining()).empty() && Clock::now() < give_up) {
    ask_to_end(SIGTERM, left);  // also what was started since
    std::this_thread::sleep_for(kTick);
  }
  // SIGKILL cannot be refused, but a process in an uninterruptible wait
  // takes its time; past this, waiting longer would not help.
  const auto last = Clock::now() + std::chrono::seconds(10);
  while (!left.empty() && Clock::now() < last) {
    ask_to_end(SIGKILL, left);
    std::this_thread::sleep_for(kTick);
    reap();
    left = remaining();
  }
}

}  // namespace zolva::tools
