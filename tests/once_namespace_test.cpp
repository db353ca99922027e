// SPDX-License-Identifier: MIT
// The one-time slots where process ids repeat: a child forked into a new pid
// namespace is pid 1 there, as the process that forked it may be in its own.
// This program holds a thread inside the first call's socket-path
// computation by standing in for getenv(), which the library calls there.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>

#include "support/child.h"
#include "support/supervisor.h"
#include "zolva.h"

namespace {

// Set in the thread to hold: its lookup of ZOLVA_SOCK waits for `release`.
thread_local bool holds_the_path = false;
std::latch* inside = nullptr;
std::latch* release = nullptr;

}  // namespace

// The C library's getenv(), but for the held thread's ZOLVA_SOCK.
extern "C" char* getenv(const char* name) noexcept {
  const std::size_t length = std::strlen(name);
  if (holds_the_path && std::strcmp(name, "ZOLVA_SOCK") == 0) {
    inside->count_down();
    release->wait();
  }
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') return *entry + length + 1;
  }
  return nullptr;
}

namespace zolva {
namespace {

// Whether a forked child gets MADV_WIPEONFORK pages zero-filled; user-mode
// emulators accept the advice and ignore it.
bool forked_children_get_wiped_pages() {
  constexpr std::size_t kPage = 4096;
  void* const page = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return false;
  bool wiped = false;
  if (::madvise(page, kPage, MADV_WIPEONFORK) == 0) {
    *static_cast<volatile char*>(page) = 1;
    const test::ChildResult child =
        test::run_in_child([page] { std::printf("%d", *static_cast<volatile char*>(page)); });
    wiped = child.out == "0";
  }
  ::munmap(page, kPage);
  return wiped;
}

// Waits up to `limit` for `pid`; kills it when the limit has passed.
bool ended_within(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A process that is pid 1 of its own namespace has a thread inside the first
// Zolva_Notify, computing the socket path, and forks a child into a new pid
// namespace: the child, pid 1 as well, computes the path itself and its call
// returns; the held call goes on once released.
TEST(OnceNamespace, ChildInANewPidNamespaceDoesNotWaitForItsParentsComputation) {
  if (!forked_children_get_wiped_pages()) GTEST_SKIP() << "forked children here keep MADV_WIPEONFORK pages";
  // No supervisor: its thread would make this process one with threads, in
  // whose forked children ThreadSanitizer starts none. The calls only have
  // to return.
  test::TempDir dir;
  const test::ChildResult run = test::run_in_child(
      [&] {
        setenv("ZOLVA_SOCK", dir.file("nobody.sock").c_str(), 1);
        setenv("ZOLVA_SERVICE", "svc", 1);
        // Without privileges a user namespace makes the pid namespace possible.
        if (::unshare(CLONE_NEWPID) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) {
          std::printf("skip: no pid namespace: %s", std::strerror(errno));
          return;
        }
        std::fflush(nullptr);
        const pid_t init = ::fork();
        if (init < 0) std::abort();
        if (init > 0) {
          int status = 0;
          ::waitpid(init, &status, 0);
          return;
        }
        // The first process of the namespace; it and everything in its
        // namespace end when the process above it is killed.
        (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::latch entered(1);
        std::latch released(1);
        inside = &entered;
        release = &released;
        std::thread holder([] {
          holds_the_path = true;
          Zolva_Notify();
        });
        entered.wait();
        std::printf("computing in pid %d\n", static_cast<int>(::getpid()));
        if (::unshare(CLONE_NEWPID) != 0) {
          std::printf("skip: no nested pid namespace: %s", std::strerror(errno));
          std::fflush(nullptr);
          _exit(0);
        }
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child < 0) std::abort();
        if (child == 0) {
          Zolva_Notify();
          std::printf("child in pid %d returned\n", static_cast<int>(::getpid()));
          std::fflush(nullptr);
          _exit(0);
        }
        if (!ended_within(child, std::chrono::seconds(60))) std::printf("child still waiting after 60 s\n");
        released.count_down();
        holder.join();
        std::printf("held call returned\n");
        std::fflush(nullptr);
        _exit(0);
      },
      std::chrono::seconds(120));
  if (const auto skip = run.out.find("skip: "); skip != std::string::npos) GTEST_SKIP() << run.out.substr(skip + 6);
  EXPECT_FALSE(run.timed_out);
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  EXPECT_EQ(run.out, "computing in pid 1\nchild in pid 1 returned\nheld call returned\n");
}

}  // namespace
}  // namespace zolva
