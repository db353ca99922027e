// SPDX-License-Identifier: MIT
#include "support/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zolva::tools {

namespace {

int g_signal_write_end = -1;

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
  // While one handler runs, the others wait: one that came later cannot
  // write its byte first.
  sigemptyset(&action.sa_mask);
  for (const int signal_number : signals) (void)sigaddset(&action.sa_mask, signal_number);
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

}  // namespace zolva::tools
