// SPDX-License-Identifier: MIT
#include "base/result.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/child.h"

namespace zolva {
namespace {

using IntResult = Result<int, std::string>;
using VoidResult = Result<void, std::string>;

IntResult failed() { return fail(std::string("no")); }
IntResult succeeded() { return 7; }

// Taking the wrong alternative is a fault in the caller: in every build the
// process says so and aborts, instead of reading what is not there.
TEST(ResultTest, TakingTheWrongAlternativeAborts) {
  constexpr const char* kValueOfFailure = "zolva: the value of a failed result was taken\n";
  constexpr const char* kFailureOfSuccess = "zolva: the failure of a successful result was taken\n";
  struct Case {
    const char* name;
    std::function<void()> take;
    const char* message;
  };
  const Case cases[] = {
      {"value()", [] { std::printf("%d", failed().value()); }, kValueOfFailure},
      {"const value()",
       [] {
         const IntResult result = failed();
         std::printf("%d", result.value());
       },
       kValueOfFailure},
      {"operator*", [] { std::printf("%d", *failed()); }, kValueOfFailure},
      {"operator->",
       [] {
         const Result<std::string, int> result = fail(1);
         std::printf("%zu", result->size());
       },
       kValueOfFailure},
      {"error()", [] { std::printf("%s", succeeded().error().c_str()); }, kFailureOfSuccess},
      {"error() of a void success", [] { std::printf("%s", VoidResult(Ok{}).error().c_str()); }, kFailureOfSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ChildResult child = test::run_aborting_in_child(c.take);
    EXPECT_TRUE(child.killed_by(SIGABRT)) << "status " << child.wait_status;
    EXPECT_EQ(child.err, c.message);
    EXPECT_EQ(child.out, "");
  }
}

TEST(ResultTest, TheRightAlternativeIsThere) {
  const IntResult value = succeeded();
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 7);
  const IntResult failure = failed();
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.error(), "no");
  const VoidResult void_failure = fail(std::string("void"));
  ASSERT_FALSE(void_failure.ok());
  EXPECT_EQ(void_failure.error(), "void");
}

// Copies and moves keep the alternative and its payload, also when an
// assignment replaces one alternative by the other.
TEST(ResultTest, CopiesAndMovesKeepTheAlternativeAndItsPayload) {
  using Text = Result<String, String>;
  const String long_text = make_string("a value long enough to be kept on the heap by the string");
  Text value = long_text;
  Text failure = fail(make_string("a failure long enough to be kept on the heap by the string"));
  Text copy = failure;
  EXPECT_FALSE(copy.ok());
  EXPECT_EQ(copy.error(), failure.error());
  copy = value;  // failure replaced by a value
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(*copy, long_text);
  Text moved = std::move(copy);
  EXPECT_EQ(moved.value(), long_text);
  moved = std::move(failure);  // value replaced by a failure
  ASSERT_EQ(moved.kind(), Text::Kind::Failure);
  EXPECT_EQ(moved.error().substr(0, 9), "a failure");
}

}  // namespace
}  // namespace zolva
