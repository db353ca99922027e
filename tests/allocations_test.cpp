// SPDX-License-Identifier: MIT
// Heap allocations of one notify call, counted by replacing malloc and its
// relatives in this test program (the library itself replaces nothing).
// Only the calling thread is counted: the scripted supervisor runs beside it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "notify.h"
#include "support/child.h"
#include "support/notify_result.h"
#include "support/sanitizers.h"
#include "support/supervisor.h"
#include "zolva.h"

#ifndef ZOLVA_TEST_SANITIZER_ALLOCATOR
#include "../bench/support/allocation_counter.h"
#endif

namespace zolva {
namespace {

// Heap allocations made on this thread by `body`.
template <class Body>
std::size_t allocations_of(Body&& body) {
#ifdef ZOLVA_TEST_SANITIZER_ALLOCATOR
  (void)body;
  return 0;
#else
  return bench::count_allocations(body);
#endif
}

// {"status": "ok", "payload": null}
constexpr std::string_view kOkBody = "\xa2\x66status\x62ok\x67payload\xf6";

test::Script answer(std::string_view body) { return {test::read_frame(), test::write(test::frame(body))}; }

class Allocations : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::kSanitizerAllocator) GTEST_SKIP() << "the sanitizer brings its own allocator";
  }
  test::TempDir dir_;
};

// {"status": "ok", "x": "<text>", "payload": null} of `size` bytes (at
// least 281): the text's head takes three bytes.
std::string ok_of_size(std::size_t size) {
  const std::size_t text = size - 25;
  return std::string("\xa3\x66status\x62ok\x61x\x79") + static_cast<char>(text >> 8) + static_cast<char>(text & 0xff) +
         std::string(text, 'x') + std::string("\x67payload\xf6");
}

TEST_F(Allocations, OneExchangePerAnswerAndName) {
  struct Case {
    std::string label;
    std::string answer;
    std::string name;
    std::size_t allocations;
  };
  // The call's own room holds a frame of kExchangeRoom bytes: a 951-byte
  // name makes the request frame exactly that size; a body of that size
  // fits too.
  const Case cases[] = {
      {"plain ok", std::string(kOkBody), "svc", 0},
      {"ok read by the reader", "\xa2\x46status\x62ok\x67payload\xf6", std::string(300, 's'), 0},
      {"ok that does not fit the stack", ok_of_size(2025), "svc", 1},
      {"name that does not fit the stack", std::string(kOkBody), std::string(2000, 's'), 1},
      {"request frame one byte short of the room", std::string(kOkBody), std::string(950, 's'), 0},
      {"request frame exactly filling the room", std::string(kOkBody), std::string(951, 's'), 0},
      {"request frame one byte over the room", std::string(kOkBody), std::string(952, 's'), 1},
      {"answer one byte short of the room", ok_of_size(kExchangeRoom - 1), "svc", 0},
      {"answer exactly filling the room", ok_of_size(kExchangeRoom), "svc", 0},
      {"answer one byte over the room", ok_of_size(kExchangeRoom + 1), "svc", 1},
  };
  for (const Case& c : cases) {
    test::Supervisor supervisor(dir_.file("sock"), {answer(c.answer)});
    OutcomeClass verdict = OutcomeClass::DecodingFailure;
    const std::size_t count = allocations_of([&] {
      const NotifyResult result = notify_exchange(supervisor.path(), ServiceNameSource::given(c.name));
      if (const auto* outcome = test::exchanged(result)) verdict = outcome->kind();
    });
    (void)supervisor.finish();
    EXPECT_EQ(verdict, OutcomeClass::Success) << c.label;
    EXPECT_EQ(count, c.allocations) << c.label;
  }
}

// Zolva_Notify itself: the first call of the process sets up the manifest
// and the path; a call after it allocates nothing for a plain "ok".
TEST_F(Allocations, SteadyZolvaNotifyAllocatesNothing) {
  test::Supervisor supervisor(dir_.file("sock"), {answer(kOkBody), answer(kOkBody)});
  const auto child = test::run_in_child([&] {
    setenv("ZOLVA_SOCK", supervisor.path().c_str(), 1);
    setenv("ZOLVA_SERVICE", "svc", 1);
    const std::size_t first = allocations_of([] { Zolva_Notify(); });
    const std::size_t steady = allocations_of([] { Zolva_Notify(); });
    std::printf("%zu %zu", first, steady);
  });
  (void)supervisor.finish();
  ASSERT_TRUE(child.exited(0));
  unsigned first = 0, steady = 0;
  ASSERT_EQ(std::sscanf(child.out.c_str(), "%u %u", &first, &steady), 2) << child.out;
  EXPECT_GT(first, 0u);  // the manifest's texts
  EXPECT_EQ(steady, 0u);
}

}  // namespace
}  // namespace zolva
