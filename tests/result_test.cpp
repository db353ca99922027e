// SPDX-License-Identifier: MIT
#include "base/result.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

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

// A payload that counts its live copies, so that a copy, move or
// destruction run for the wrong alternative (or for none) shows.
struct Counted {
  static inline int live = 0;
  int value;
  explicit Counted(int v) : value(v) { ++live; }
  Counted(const Counted& other) : value(other.value) { ++live; }
  Counted(Counted&& other) noexcept : value(other.value) { ++live; }
  Counted& operator=(const Counted&) = delete;
  ~Counted() { --live; }
};

// Four alternatives, one type twice and one with nothing to release: every
// assignment from each to each keeps the index and the payload, and leaves
// exactly the live payloads there should be.
TEST(OneOfTest, AssignmentsBetweenAllAlternativesKeepPayloadsAndLifetimes) {
  using Sum = detail::OneOf<Counted, int, Counted, String>;
  const auto make = [](std::size_t index) {
    switch (index) {
      case 0: return Sum(std::in_place_index<0>, 10);
      case 1: return Sum(std::in_place_index<1>, 11);
      case 2: return Sum(std::in_place_index<2>, 12);
      default: return Sum(std::in_place_index<3>, make_string("a text long enough to be kept on the heap"));
    }
  };
  const auto payload = [](const Sum& sum) -> std::string {
    switch (sum.index()) {
      case 0: return std::to_string(sum.get<0>().value);
      case 1: return std::to_string(sum.get<1>());
      case 2: return std::to_string(sum.get<2>().value);
      default: return std::string(sum.get<3>());
    }
  };
  const auto counted = [](std::size_t index) { return index == 0 || index == 2 ? 1 : 0; };
  for (std::size_t from = 0; from < Sum::kCount; ++from) {
    for (std::size_t to = 0; to < Sum::kCount; ++to) {
      SCOPED_TRACE(testing::Message() << "from " << from << " to " << to);
      const Sum source = make(from);
      Sum copied = make(to);
      copied = source;
      EXPECT_EQ(copied.index(), from);
      EXPECT_EQ(payload(copied), payload(source));
      Sum moved = make(to);
      moved = Sum(source);
      EXPECT_EQ(payload(moved), payload(source));
      EXPECT_EQ(Counted::live, 3 * counted(from));
    }
  }
  EXPECT_EQ(Counted::live, 0);
}

}  // namespace
}  // namespace zolva
