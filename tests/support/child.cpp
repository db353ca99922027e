// SPDX-License-Identifier: MIT
#include "support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zolva::test {

// Forks a child, captures its stdout and stderr through two pipes, and returns both with the wait
// status. The parent drains the pipes until both end or the limit passes, and only then reaps the
// child, so a child with much output cannot block on a full pipe. The predicates here decode the
// raw wait status.
bool ChildResult::exited(int code) const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code; }
bool ChildResult::killed_by(int signal) const { return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal; }

ChildResult run_in_child(const std::function<void()>& body) {
  return run_in_child(body, std::chrono::milliseconds(-1));
}

ChildResult run_in_child(const std::function<void()>& body, std::chrono::milliseconds limit) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec: a program another thread starts at the same time must not
  // keep these pipes open, or this child's end of output would never be seen.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
  // Empties the stdio buffers before the fork; otherwise the child would inherit pending text and
  // flush it into its captured output.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    body();
    std::fflush(nullptr);
    // Skips exit handlers and static destructors, which belong to the parent's state; the flush
    // above has already delivered the child's output.
    _exit(0);
  }
  // The parent must give up its write ends, or its reads would never meet the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ChildResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (open_count > 0) {
    int wait_ms = -1;
    if (limit.count() >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The remainder is cut to whole milliseconds, so less than one left already counts as
      // expired.
      if (left.count() <= 0) {
        result.timed_out = true;
        kill(pid, SIGKILL);
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    if (poll(fds, 2, wait_ms) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, including a hang-up without data. A finished pipe has
      // descriptor -1, which poll() ignores.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // Pipes are still open here only when the limit ended the loop early.
  for (const pollfd& entry : fds) {
    if (entry.fd >= 0) close(entry.fd);
  }
  waitpid(pid, &result.wait_status, 0);
  return result;
}

ChildResult run_aborting_in_child(const std::function<void()>& body) {
  ChildResult child = run_in_child([&] {
    const rlimit no_core{0, 0};
    (void)setrlimit(RLIMIT_CORE, &no_core);
    body();
  });
  // Everything from the note onwards is dropped, including any text after it.
  const std::size_t note = child.err.find("qemu: uncaught target signal");
  if (note != std::string::npos) child.err.erase(note);
  return child;
}

}  // namespace zolva::test
