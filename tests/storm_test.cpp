// SPDX-License-Identifier: MIT
// Many threads calling Zolva_Notify at once, from the first call of the
// process on, against a supervisor that answers, errs, hangs up early or
// sends garbage at random. Built with ThreadSanitizer this is the race test.
// The seed is printed first; ZOLVA_STORM_SEED=<seed> replays a run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <barrier>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "build/manifest.h"
#include "support/answers.h"
#include "support/cbor.h"
#include "support/slot_counts.h"
#include "support/supervisor.h"
#include "zolva.h"

namespace zolva {
namespace {

constexpr std::size_t kThreads = 64;
constexpr std::size_t kCallsPerThread = 200;

enum class Reply { Ok, Err, HangUpBeforeReading, HangUpMidRequest, GarbageBody, ShortFrame };

test::Script script_for(Reply answer, std::mt19937& random) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string garbage(std::uniform_int_distribution<std::size_t>(0, 40)(random), '\0');
  for (char& c : garbage) c = static_cast<char>(byte(random));
  switch (answer) {
    case Reply::Ok: return {test::read_frame(), test::write(test::ok_response_frame())};
    case Reply::Err:
      return {test::read_frame(),
              test::write(test::frame(
                  test::response("err", test::map({{test::text("code"), test::text("NOT_FOUND")}})).str()))};
    case Reply::HangUpBeforeReading: return {};
    case Reply::HangUpMidRequest: return {test::read_bytes(5)};
    case Reply::GarbageBody: return {test::read_frame(), test::write(test::frame(garbage))};
    // Announces more than it sends.
    case Reply::ShortFrame:
      return {test::read_frame(), test::write(test::frame(garbage + "x").substr(0, 8 + garbage.size()))};
  }
  return {};
}

TEST(StormTest, ConcurrentCallsAgainstARandomSupervisor) {
  test::TempDir dir;
  const std::string path = dir.file("sock");
  // The storm makes the first calls of this process: the one-time values are
  // raced for too.
  ASSERT_EQ(setenv("ZOLVA_SOCK", path.c_str(), 1), 0);
  ASSERT_EQ(setenv("ZOLVA_SERVICE", "svc", 1), 0);

  // A run is replayed by giving its seed in ZOLVA_STORM_SEED.
  const char* given_seed = std::getenv("ZOLVA_STORM_SEED");
  const unsigned seed =
      given_seed != nullptr ? static_cast<unsigned>(std::strtoul(given_seed, nullptr, 10)) : std::random_device()();
  std::printf("seed %u%s\n", seed, given_seed != nullptr ? " (from ZOLVA_STORM_SEED)" : "");
  std::fflush(stdout);
  std::mt19937 random(seed);
  std::vector<test::Script> scripts;
  std::size_t answered = 0;
  for (std::size_t i = 0; i < kThreads * kCallsPerThread; ++i) {
    const auto answer = static_cast<Reply>(std::uniform_int_distribution<int>(0, 5)(random));
    if (answer != Reply::HangUpBeforeReading && answer != Reply::HangUpMidRequest) ++answered;
    scripts.push_back(script_for(answer, random));
  }

  const std::size_t descriptors_before = test::open_descriptor_count();
  std::vector<test::Seen> seen;
  {
    test::Supervisor supervisor(path, std::move(scripts));
    std::barrier start(static_cast<std::ptrdiff_t>(kThreads));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&start] {
        start.arrive_and_wait();
        for (std::size_t call = 0; call < kCallsPerThread; ++call) Zolva_Notify();
      });
    }
    for (std::thread& thread : threads) thread.join();
    seen = supervisor.finish();
  }
  EXPECT_EQ(test::open_descriptor_count(), descriptors_before) << "seed " << seed;
  EXPECT_EQ(build::build_manifest_decodes(), 1u);

  ASSERT_EQ(seen.size(), kThreads * kCallsPerThread) << "seed " << seed;
  const std::string request = test::notify_request("svc");
  std::size_t whole_requests = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    for (const std::string& body : seen[i].frames) {
      EXPECT_EQ(body, request) << "connection " << i << ", seed " << seed;
      ++whole_requests;
    }
    EXPECT_LE(seen[i].frames.size(), 1u) << "connection " << i;
  }
  // Every supervisor that read a frame got one: no call sent less.
  EXPECT_EQ(whole_requests, answered) << "seed " << seed;
  std::printf("%zu threads x %zu calls, %zu whole requests, seed %u\n", kThreads, kCallsPerThread, whole_requests,
              seed);
}

}  // namespace
}  // namespace zolva
