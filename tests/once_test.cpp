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
  EXPECT_EQ(slot.computations(), 1u);
  EXPECT_EQ(std::set<const Slow*>(seen.begin(), seen.end()).size(), 1u);
  for (int value : values) EXPECT_EQ(value, 42);
  EXPECT_EQ(slot.get([] { return Slow{7}; }).value, 42);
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
