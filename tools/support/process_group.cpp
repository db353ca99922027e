// SPDX-License-Identifier: MIT
#include "support/process_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace zolva::tools {

namespace {

int g_signal_write_end = -1;

void forward_signal(int signal_number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  // A full pipe already holds enough to wake the loop.
  const ssize_t ignored = ::write(g_signal_write_end, &byte, 1);
  (void)ignored;
  errno = saved;
}

}  // namespace

std::string describe_end(int wait_status) {
  if (WIFEXITED(wait_status)) return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int signal_number = WTERMSIG(wait_status);
    const char* name = ::strsignal(signal_number);
    return "was killed by signal " + std::to_string(signal_number) +
           (name != nullptr ? std::string(" (") + name + ")" : "");
  }
  return "ended with wait status " + std::to_string(wait_status);
}

int shell_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

SignalPipe::SignalPipe(std::initializer_list<int> signals) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("pipe2");
    std::exit(1);
  }
  read_end_ = UniqueFd(ends[0]);
  write_end_ = UniqueFd(ends[1]);
  g_signal_write_end = write_end_.get();
  struct sigaction action {};
  action.sa_handler = forward_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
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

std::optional<ProcessGroup> ProcessGroup::start(std::span<char* const> argv, int& error, const char*& step) {
  // Where this is refused (user-mode emulators), orphans go to init, and
  // group_gone() tells their zombies from live members.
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
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = errno;
    step = "fork";
    return std::nullopt;
  }
  if (pid == 0) {
    (void)::setpgid(0, 0);
    ::execvp(args[0], args.data());
    const int exec_error = errno;
    // Should this fail too, the parent sees the exit status 127.
    const ssize_t ignored = ::write(report_write.get(), &exec_error, sizeof exec_error);
    (void)ignored;
    _exit(127);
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
  }
  return leader_status_;
}

bool ProcessGroup::group_gone() const {
  if (::kill(-leader_, 0) != 0 && errno == ESRCH) return true;
  // Members left: gone all the same when every one is a zombie that its
  // parent has yet to collect, unless that parent is this process, which
  // collects it on the next round.
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool live_member = false;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(file, line)) continue;
    // "pid (comm) state ppid pgrp ...": comm may hold anything, so read
    // from its closing parenthesis.
    const std::size_t end_of_name = line.rfind(')');
    if (end_of_name == std::string::npos) continue;
    std::istringstream fields(line.substr(end_of_name + 1));
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
    if (!(fields >> state >> parent >> group)) continue;
    if (group == leader_ && ((state != 'Z' && state != 'X') || parent == ::getpid())) {
      live_member = true;
      break;
    }
  }
  ::closedir(proc);
  return !live_member;
}

void ProcessGroup::stop(std::chrono::milliseconds grace) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kTick = std::chrono::milliseconds(5);
  (void)::kill(-leader_, SIGTERM);
  // A stopped member would never see the SIGTERM.
  (void)::kill(-leader_, SIGCONT);
  const auto give_up = Clock::now() + grace;
  // Members that end are reaped here (as their parent or as subreaper), so
  // that a zombie does not count as left.
  while (reap(), !group_gone()) {
    if (Clock::now() >= give_up) {
      (void)::kill(-leader_, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(kTick);
  }
  // SIGKILL cannot be refused, but a member in an uninterruptible wait
  // takes its time; past this, waiting longer would not help.
  const auto last = Clock::now() + std::chrono::seconds(10);
  while (reap(), !group_gone() && Clock::now() < last) std::this_thread::sleep_for(kTick);
}

}  // namespace zolva::tools
