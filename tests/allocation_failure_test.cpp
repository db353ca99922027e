// SPDX-License-Identifier: MIT
// Every allocation of one notify call, failed in turn. The program is linked
// with the allocator's entry points wrapped (see tests/CMakeLists.txt): in a
// forked child, armed around the call only, the k-th allocation fails. Each
// run must end on one of two roads: the fatal diagnostic naming the size
// asked for, or, for the response body alone, a size-limit failure. The
// number of allocations is found by raising k until a call fails none.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "build/manifest.h"
#include "notify.h"
#include "support/answers.h"
#include "support/cbor.h"
#include "support/child.h"
#include "support/notify_result.h"
#include "support/slot_counts.h"
#include "support/supervisor.h"

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* pointer, std::size_t size);
void __real_free(void* pointer);
int __real_socket(int domain, int type, int protocol);
}

namespace {

// State of the wrapped allocator. Only a single-threaded child arms it; the
// rest of the time it passes every request through.
std::atomic<bool> armed{false};
std::size_t allocations = 0;
std::size_t fail_at = 0;  // 1-based index of the allocation to fail
constexpr std::size_t kMaxLive = 1024;
void* live[kMaxLive];
std::size_t live_count = 0;
bool live_overflow = false;
// Set: the first allocation after the call creates its socket fails.
bool fail_after_socket = false;
// Set on one thread: its next allocation waits until `hold` reaches 2,
// having set it to 1. The other threads, and every thread of a process
// forked meanwhile, pass.
thread_local bool hold_here = false;
std::atomic<int> hold{0};
// What was live when the call created its socket: the process-wide manifest
// and socket path, made first and never freed. The rest belongs to the call.
std::size_t kept_for_the_process = 0;

// Written straight to stdout: the child may abort right after.
void report(const char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

// Counts one request; false when it is the one to fail.
bool admit(const char* function, std::size_t size) {
  ++allocations;
  if (allocations != fail_at) return true;
  char line[96];
  std::snprintf(line, sizeof line, "failed %s %zu\n", function, size);
  report(line);
  return false;
}

void track(void* pointer) {
  if (pointer == nullptr) return;
  if (live_count == kMaxLive) {
    live_overflow = true;
    return;
  }
  live[live_count++] = pointer;
}

void untrack(void* pointer) {
  for (std::size_t i = 0; i < live_count; ++i) {
    if (live[i] == pointer) {
      live[i] = live[--live_count];
      return;
    }
  }
}

void hold_if_asked() {
  if (!hold_here) return;
  hold_here = false;
  hold = 1;
  hold.notify_all();
  hold.wait(1);
}

}  // namespace

extern "C" {

void* __wrap_malloc(std::size_t size) {
  hold_if_asked();
  if (!armed.load(std::memory_order_relaxed)) return __real_malloc(size);
  if (!admit("malloc", size)) return nullptr;
  void* pointer = __real_malloc(size);
  track(pointer);
  return pointer;
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
  hold_if_asked();
  if (!armed.load(std::memory_order_relaxed)) return __real_calloc(count, size);
  if (!admit("calloc", count * size)) return nullptr;
  void* pointer = __real_calloc(count, size);
  track(pointer);
  return pointer;
}

void* __wrap_realloc(void* pointer, std::size_t size) {
  if (!armed.load(std::memory_order_relaxed)) return __real_realloc(pointer, size);
  if (!admit("realloc", size)) return nullptr;
  untrack(pointer);
  void* moved = __real_realloc(pointer, size);
  track(moved);
  return moved;
}

void __wrap_free(void* pointer) {
  if (armed.load(std::memory_order_relaxed)) untrack(pointer);
  __real_free(pointer);
}

int __wrap_socket(int domain, int type, int protocol) {
  if (armed.load(std::memory_order_relaxed)) {
    kept_for_the_process = live_count;
    if (fail_after_socket) fail_at = allocations + 1;
  }
  return __real_socket(domain, type, protocol);
}

}  // extern "C"

namespace zolva {
namespace {

using test::frame;

// An error with two text fields and an other key, so that the error's own
// and its buffered entries' allocations are all there.
const test::Cbor kBadRequest = test::map({{test::text("code"), test::text("BAD_REQUEST")},
                                          {test::text("x"), test::array({test::uint64(1)})},
                                          {test::text("kind"), test::text("k")},
                                          {test::text("message"), test::text("mm")}});

struct Call {
  const char* name;
  std::string body;
  OutcomeClass outcome;  // when no allocation fails
};

// What one child run showed.
struct ChildRun {
  test::ChildResult child;
  bool failed_one = false;
  std::string function;  // of the failed request
  std::size_t size = 0;  // asked for by it
  std::string result;    // the child's closing line, if it got that far
};

ChildRun run_failing(const std::string& path, const std::string& body, std::size_t k) {
  test::Supervisor supervisor(path, {{test::read_frame(), test::write(frame(body))}});
  ChildRun run;
  run.child = test::run_aborting_in_child([&] {
    // A hang is a failure too, not a stuck test.
    (void)alarm(30);
    setenv("ZOLVA_SOCK", path.c_str(), 1);
    setenv("ZOLVA_SERVICE", "svc", 1);
    const std::size_t descriptors = test::open_descriptor_count();
    fail_at = k;
    armed = true;
    int outcome_class = -1;
    {
      // The result is dropped before what is still live is counted.
      const NotifyResult result = notify();
      if (const auto* outcome = test::exchanged(result)) outcome_class = static_cast<int>(outcome->kind());
    }
    armed = false;
    char line[160];
    std::snprintf(line, sizeof line, "outcome %d allocations %zu live %zu%s descriptors %s\n", outcome_class,
                  allocations, live_count - kept_for_the_process, live_overflow ? "+" : "",
                  descriptors == test::open_descriptor_count() ? "closed" : "left open");
    report(line);
  });
  (void)supervisor.finish();
  const std::string& out = run.child.out;
  if (out.starts_with("failed ")) {
    run.failed_one = true;
    const std::size_t space = out.find(' ', 7);
    const std::size_t end = out.find('\n');
    run.function = out.substr(7, space - 7);
    run.size = std::stoull(out.substr(space + 1, end - space - 1));
    run.result = out.substr(end + 1);
  } else {
    run.result = out;
  }
  return run;
}

// The closing line of a call that completed with `outcome` after
// `allocations` requests, releasing its socket and every allocation made
// from the socket on.
std::string completed(OutcomeClass outcome, std::size_t allocations) {
  return "outcome " + std::to_string(static_cast<int>(outcome)) + " allocations " + std::to_string(allocations) +
         " live 0 descriptors closed\n";
}

TEST(AllocationFailureTest, EveryAllocationOfACallFailsOnOneOfTwoRoads) {
  const std::vector<Call> calls = {
      {"ok", test::response("ok", test::null()).str(), OutcomeClass::Success},
      {"err, status first", test::response("err", kBadRequest).str(), OutcomeClass::SupervisorError},
      {"err, payload first", test::response_payload_first("err", kBadRequest).str(), OutcomeClass::SupervisorError},
      // Too large for the call's own room: the body buffer is allocated.
      {"err, large body",
       test::response("err", test::map({{test::text("code"), test::text("NOT_FOUND")},
                                        {test::text("x"), test::text(std::string(2 * kExchangeRoom, 'x'))}}))
           .str(),
       OutcomeClass::SupervisorError},
  };
  test::TempDir dir;
  const std::string path = dir.file("sock");
  for (const Call& call : calls) {
    std::size_t aborted = 0;
    std::size_t size_limited = 0;
    std::size_t k = 1;
    for (;; ++k) {
      ASSERT_LT(k, 10000u) << call.name << ": still allocating";
      const ChildRun run = run_failing(path, call.body, k);
      const std::string where = std::string(call.name) + ", allocation " + std::to_string(k);
      if (!run.failed_one) {
        // Every allocation of the call was served: there were k-1 of them.
        EXPECT_TRUE(run.child.exited(0)) << where << ": status " << run.child.wait_status << " " << run.child.err;
        EXPECT_EQ(run.child.err, "") << where;
        EXPECT_EQ(run.result, completed(call.outcome, k - 1)) << where;
        break;
      }
      if (run.child.exited(0)) {
        // The one allocation the supervisor dictates: the body buffer.
        ++size_limited;
        EXPECT_EQ(run.size, call.body.size()) << where << ": a " << run.function << " of " << run.size;
        EXPECT_EQ(run.child.err, "") << where;
        EXPECT_EQ(run.result, completed(OutcomeClass::SizeLimitFailure, k)) << where;
      } else {
        ++aborted;
        EXPECT_TRUE(run.child.killed_by(SIGABRT)) << where << ": status " << run.child.wait_status;
        EXPECT_EQ(run.child.err, "memory allocation of " + std::to_string(run.size) + " bytes failed\n")
            << where << ": a " << run.function << " of " << run.size;
        EXPECT_EQ(run.result, "") << where;
      }
    }
    // A body that fits the call's room is read there, without an allocation.
    EXPECT_EQ(size_limited, call.body.size() > kExchangeRoom ? 1u : 0u) << call.name;
    EXPECT_GT(aborted, 0u) << call.name;
    std::printf("%s: %zu allocations, %zu fatal, %zu size-limit\n", call.name, k - 1, aborted, size_limited);
  }
}

// A daemon that closed its standard error: the socket must not take fd 2,
// or the fatal diagnostic of a failing allocation goes to the supervisor.
TEST(AllocationFailureTest, WithStandardErrorClosedTheDiagnosticStaysOffTheConnection) {
  test::TempDir dir;
  const std::string path = dir.file("sock");
  test::Supervisor supervisor(path, {{test::read_frame(), test::write(frame(test::response("err", kBadRequest).str())),
                                      test::read_bytes(4096)}});
  const test::ChildResult child = test::run_aborting_in_child([&] {
    (void)alarm(30);
    setenv("ZOLVA_SOCK", path.c_str(), 1);
    setenv("ZOLVA_SERVICE", "svc", 1);
    close(STDERR_FILENO);
    fail_after_socket = true;
    armed = true;
    (void)notify();
    report("not failed\n");
  });
  const auto seen = supervisor.finish();
  EXPECT_TRUE(child.killed_by(SIGABRT)) << "status " << child.wait_status << " " << child.out;
  EXPECT_TRUE(child.out.starts_with("failed ")) << child.out;
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].received, frame(test::notify_request("svc")));
  EXPECT_TRUE(seen[0].peer_closed);
}

// A fork while another thread is inside the first call, held in the first
// allocation of the manifest's decoding: the child's own first call decodes
// and notifies instead of waiting for a thread it does not have. The
// supervisor runs in the forking process, and the child starts no thread
// (under user-mode emulation a child forked from a process with threads
// cannot).
TEST(AllocationFailureTest, ForkDuringTheFirstCallLeavesAChildThatNotifies) {
  test::TempDir dir;
  const std::string path = dir.file("sock");
  const test::ChildResult parent = test::run_in_child([&] {
    (void)alarm(60);
    setenv("ZOLVA_SOCK", path.c_str(), 1);
    setenv("ZOLVA_SERVICE", "svc", 1);
    const test::Script answer = {test::read_frame(), test::write(test::ok_response_frame())};
    test::Supervisor supervisor(path, {answer, answer});
    int held_outcome = -1;
    std::thread held([&] {
      hold_here = true;
      const NotifyResult result = notify();
      if (const auto* outcome = test::exchanged(result)) held_outcome = static_cast<int>(outcome->kind());
    });
    hold.wait(0);
    std::printf("held in decode %u\n", build::build_manifest_decodes());
    const test::ChildResult child = test::run_in_child(
        [] {
          const NotifyResult result = notify();
          const auto* outcome = test::exchanged(result);
          std::printf("child outcome %d\n", outcome != nullptr ? static_cast<int>(outcome->kind()) : -1);
        },
        std::chrono::seconds(20));
    std::printf("child %s: %s", child.timed_out ? "hung" : "ended", child.out.c_str());
    hold = 2;
    hold.notify_all();
    held.join();
    std::printf("held outcome %d\n", held_outcome);
    for (const test::Seen& seen : supervisor.finish()) {
      std::printf("request %s\n",
                  seen.frames.size() == 1 && seen.frames[0] == test::notify_request("svc") ? "whole" : "other");
    }
  });
  EXPECT_TRUE(parent.exited(0)) << "status " << parent.wait_status << " " << parent.err;
  const std::string success = std::to_string(static_cast<int>(OutcomeClass::Success));
  EXPECT_EQ(parent.out, "held in decode 1\nchild ended: child outcome " + success + "\nheld outcome " + success +
                            "\nrequest whole\nrequest whole\n");
}

}  // namespace
}  // namespace zolva
