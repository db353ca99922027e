// SPDX-License-Identifier: MIT
#include "base/result.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include "support/child.h"

namespace zolva {
namespace {

using Text = Result<String, String>;

TEST(ResultTest, CopiesAndMovesKeepTheAlternativeAndItsPayload) {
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

  Result<void, String> nothing = Ok{};
  EXPECT_TRUE(nothing.ok());
  nothing = fail(make_string("void failure"));
  EXPECT_EQ(nothing.error(), "void failure");
}

TEST(ResultTest, TakingTheWrongAlternativeAbortsWithAMessage) {
  struct Case {
    const char* name;
    std::function<void()> take;
    const char* message;
  };
  const Case cases[] = {
      {"value of a failure", [] { (void)Text(fail(make_string("x"))).value(); },
       "zolva: the value of a failed result was taken\n"},
      {"failure of a value", [] { (void)Text(make_string("x")).error(); },
       "zolva: the failure of a successful result was taken\n"},
      {"failure of a void success", [] { (void)Result<void, int>(Ok{}).error(); },
       "zolva: the failure of a successful result was taken\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ChildResult child = test::run_aborting_in_child(c.take);
    EXPECT_TRUE(child.killed_by(SIGABRT));
    EXPECT_EQ(child.err, c.message);
  }
}

}  // namespace
}  // namespace zolva
