// SPDX-License-Identifier: MIT
#include "build/once.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "build/manifest.h"
#include "build/socket_path.h"
#include "support/child.h"
#include "support/slot_counts.h"
#include "zolva_manifest_config.h"

namespace zolva::build {
namespace {

constexpr int kThreads = 16;

struct Slow {
  int value = 0;
};

TEST(OnceSlot, OneThreadComputesAndLateComersWait) {
  OnceSlot<Slow> slot;
  std::atomic<int> computing{0};
  std::latch start(kThreads);
  std::vector<const Slow*> seen(kThreads);
  std::vector<int> values(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      const Slow& slow = slot.get([&] {
        computing.fetch_add(1);
        // Holds the slot in its computing state while the others arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return Slow{42};
      });
      seen[static_cast<std::size_t>(i)] = &slow;
      values[static_cast<std::size_t>(i)] = slow.value;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(computing.load(), 1);
  EXPECT_EQ(std::set<const Slow*>(seen.begin(), seen.end()).size(), 1u);
  for (int value : values) EXPECT_EQ(value, 42);
  EXPECT_EQ(slot.get([] { return Slow{7}; }).value, 42);
}

// A process forked while one of its threads is inside the computation: in
// the child that computation never ends, so the child's first call computes
// the value itself instead of waiting for it. The parent's computation goes
// on undisturbed. (The child starts no thread: under user-mode emulation a
// child forked from a process with threads cannot.)
TEST(OnceSlot, ChildForkedDuringTheComputationComputesItAgain) {
  OnceSlot<Slow> slot;
  // The computations begun in this process's memory: the child inherits
  // the parent's one.
  std::atomic<unsigned> computations{0};
  std::latch inside(1);
  std::latch release(1);
  std::thread holder([&] {
    (void)slot.get([&] {
      computations.fetch_add(1);
      inside.count_down();
      release.wait();
      return Slow{1};
    });
  });
  inside.wait();
  const auto child = test::run_in_child(
      [&] {
        const int first = slot.get([&] {
                                computations.fetch_add(1);
                                return Slow{2};
                              })
                              .value;
        const int again = slot.get([&] {
                                computations.fetch_add(1);
                                return Slow{3};
                              })
                              .value;
        std::printf("values %d %d, computations %u\n", first, again, computations.load());
      },
      std::chrono::seconds(30));
  release.count_down();
  holder.join();
  EXPECT_FALSE(child.timed_out) << "the child waited for a computation that does not run in it";
  EXPECT_TRUE(child.exited(0)) << child.err;
  EXPECT_EQ(child.out, "values 2 2, computations 2\n");
  EXPECT_EQ(slot.get([] { return Slow{3}; }).value, 1);
  EXPECT_EQ(computations.load(), 1u);
}

// A fresh process whose first calls race: the manifest is decoded once and
// the path computed once, and every thread gets the same objects.
TEST(OnceSlot, FirstCallsOfAProcessRace) {
  if (kConfiguredManifest.runtime_dir != "/run/zolva") GTEST_SKIP() << "built with another runtime_dir";
  const auto child = test::run_in_child([] {
    unsetenv("ZOLVA_SOCK");
    std::latch start(kThreads);
    std::vector<std::pair<const BuildManifest*, const String*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        const BuildManifest& manifest = build_manifest();
        seen[static_cast<std::size_t>(i)] = {&manifest, &supervisor_socket_path(manifest.runtime_dir)};
      });
    }
    for (auto& thread : threads) thread.join();
    const auto distinct = std::set<std::pair<const BuildManifest*, const String*>>(seen.begin(), seen.end()).size();
    std::printf("decodes=%u paths=%u distinct=%zu %s\n", build_manifest_decodes(),
                supervisor_socket_path_computations(), distinct, seen[0].second->c_str());
  });
  EXPECT_TRUE(child.exited(0)) << child.err;
  EXPECT_EQ(child.out, "decodes=1 paths=1 distinct=1 /run/zolva/zolvad.sock\n");
}

}  // namespace
}  // namespace zolva::build
