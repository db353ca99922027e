// SPDX-License-Identifier: MIT
// The notify call runs on threads the service owns, whose stacks may be
// small: the deepest answers the reader accepts must fit in one.
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "notify.h"
#include "support/cbor.h"
#include "support/child.h"
#include "support/notify_result.h"
#include "support/sanitizers.h"
#include "support/supervisor.h"

namespace zolva {
namespace {

struct Exchange {
  std::string body;
  OutcomeClass expected;
};

struct DeepRun {
  std::string path;
  std::vector<Exchange> exchanges;
  std::string failures;
};

void* run_exchanges(void* argument) {
  DeepRun& run = *static_cast<DeepRun*>(argument);
  for (std::size_t i = 0; i < run.exchanges.size(); ++i) {
    const NotifyResult result = notify_exchange(run.path, ServiceNameSource::given("svc"));
    const auto* outcome = test::exchanged(result);
    if (outcome == nullptr || outcome->kind() != run.exchanges[i].expected) {
      run.failures += "exchange " + std::to_string(i) + "\n";
    }
  }
  return nullptr;
}

TEST(SmallStackTest, DeepestAnswersOnA64KiBThreadStack) {
  // Threads start after the fork: user-mode emulation cannot start threads in
  // a child forked from a process that has them.
  const test::ChildResult child = test::run_in_child([] {
    using test::nested_arrays, test::response, test::response_payload_first, test::text;
    const test::Cbor deep_error =
        test::map({{text("code"), text("IO")}, {text("message"), text("m")}, {text("x"), nested_arrays(254)}});
    test::TempDir dir;
    DeepRun run{dir.file("sock"),
                {
                    // The response map and 255 levels inside it, the deepest accepted.
                    // status first: the payload is read straight into the item tree
                    {response("ok", nested_arrays(255)).str(), OutcomeClass::SupervisorError},
                    // payload first: held in the buffered form, then converted
                    {response_payload_first("ok", nested_arrays(255)).str(), OutcomeClass::SupervisorError},
                    // an error whose payload holds a deep value under a key that names no field
                    {response("err", deep_error).str(), OutcomeClass::SupervisorError},
                    {response_payload_first("err", deep_error).str(), OutcomeClass::SupervisorError},
                    // one level deeper than the budget allows: refused, not overflowed
                    {response("ok", nested_arrays(256)).str(), OutcomeClass::DecodingFailure},
                },
                {}};
    std::vector<test::Script> scripts;
    for (const Exchange& exchange : run.exchanges) {
      scripts.push_back({test::read_frame(), test::write(test::frame(exchange.body))});
    }
    test::Supervisor supervisor(run.path, scripts);
    // Sanitizer builds are unoptimised with padded frames: releasing a deep
    // tree alone takes several times the stack there.
    const std::size_t small = test::kAddressSanitizer ? std::size_t{1} << 20 : std::size_t{64} << 10;
    const std::size_t stack = std::max(small, static_cast<std::size_t>(PTHREAD_STACK_MIN));
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, stack) != 0 ||
        pthread_create(&thread, &attributes, run_exchanges, &run) != 0 || pthread_join(thread, nullptr) != 0) {
      std::printf("no thread with a %zu-byte stack\n", stack);
    }
    std::printf("%s", run.failures.c_str());
    if (supervisor.finish().size() != run.exchanges.size()) std::printf("connections missing\n");
  });
  EXPECT_TRUE(child.exited(0)) << child.err;
  EXPECT_EQ(child.out, "");
}

}  // namespace
}  // namespace zolva
