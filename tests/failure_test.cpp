// SPDX-License-Identifier: MIT
#include "cbor/failure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "cbor/reader.h"

namespace zolva::cbor {
namespace {

// Pins the exact wording of the decoder's errors at three levels: the words for a head or integer
// that was found, the messages the Failure factories build, and the one-line rendering of a whole
// failure. Expected texts are literals, so a change of wording has to be made here as well. The
// tests share no state and can run in any order.
TEST(FailureTest, DescribesEachFoundHead) {
  // Fields a case leaves out are zero, so a row names only what its kind needs: the argument for
  // integers, simples and tags, the number for floats.
  const auto head = [](HeadKind kind, std::uint64_t argument = 0, double number = 0.0) {
    return Head{kind, false, argument, number, 0};
  };
  // A negative head holds n and stands for -1 - n: 24 reads as -25, and the largest argument as
  // -2^64, which no 64-bit integer can hold.
  const std::pair<Head, const char*> cases[] = {
      {head(HeadKind::Unsigned, 24), "integer `24`"},
      {head(HeadKind::Unsigned, std::numeric_limits<std::uint64_t>::max()), "integer `18446744073709551615`"},
      {head(HeadKind::Negative, 24), "integer `-25`"},
      {head(HeadKind::Negative, std::numeric_limits<std::uint64_t>::max()), "integer `-18446744073709551616`"},
      {head(HeadKind::Float, 0, 1.5), "floating point `1.5`"},
      {head(HeadKind::Float, 0, 2.0), "floating point `2.0`"},
      {head(HeadKind::Float, 0, std::numeric_limits<double>::infinity()), "floating point `inf`"},
      {head(HeadKind::Float, 0, std::numeric_limits<double>::quiet_NaN()), "floating point `NaN`"},
      {head(HeadKind::Simple, 20), "boolean `false`"},
      {head(HeadKind::Simple, 21), "boolean `true`"},
      {head(HeadKind::Simple, 22), "null"},
      {head(HeadKind::Simple, 23), "undefined"},
      {head(HeadKind::Simple, 0), "simple"},
      {head(HeadKind::Simple, 255), "simple"},
      {head(HeadKind::Bytes), "bytes"},
      {head(HeadKind::Text), "string"},
      {head(HeadKind::Array), "sequence"},
      {head(HeadKind::Map), "map"},
      {head(HeadKind::Tag, 2), "tag"},
      {head(HeadKind::Break), "break"},
  };
  for (const auto& [found, expected] : cases) {
    EXPECT_EQ(std::string_view(describe(found)), expected);
  }
  // Here the magnitude itself is passed, not a head's n: 2^127 prints as -2^127, without the extra
  // one.
  EXPECT_EQ(std::string_view(describe_integer(true, UInt128{1} << 127)),
            "integer `-170141183460469231731687303715884105728`");
}

TEST(FailureTest, RecordFailureMessages) {
  EXPECT_EQ(duplicate_field("status"), Failure::semantic("duplicate field `status`"));
  EXPECT_EQ(missing_field("config_dir"), Failure::semantic("missing field `config_dir`"));
  EXPECT_EQ(Failure::invalid_type(Found::word(Found::Word::Sequence), Expected::Map),
            Failure::semantic("invalid type: sequence, expected map"));
  EXPECT_EQ(Failure::unknown_status("OK").message(), "unknown variant `OK`, expected `ok` or `err`");
  EXPECT_EQ(Failure::integer_too_large(), Failure::semantic("integer too large"));
  // Both are semantic failures about the same field, so only their message can tell them apart.
  EXPECT_NE(Failure::duplicate_field("status"), Failure::missing_field("status"));
}

TEST(FailureTest, RenderingNamesTheClassAndItsContent) {
  // Semantic text comes out as a JSON string, so quotes, backslashes and control characters are
  // escaped and the line stays one line.
  const std::pair<Failure, const char*> cases[] = {
      {Failure::io(), "io error: failed to fill whole buffer"},
      {Failure::syntax(5), "syntax error at offset 5"},
      {Failure::syntax(std::numeric_limits<std::uint64_t>::max()), "syntax error at offset 18446744073709551615"},
      {Failure::semantic("missing field `a`"), "semantic error: \"missing field `a`\""},
      {Failure::semantic("say \"hi\" \\ \n\x01"), "semantic error: \"say \\\"hi\\\" \\\\ \\n\\u0001\""},
      // DEL is a control character too; its neighbours are not.
      {Failure::semantic("~\x7f\xc2\x80\x1f "), "semantic error: \"~\\u007f\xc2\x80\\u001f \""},
      {Failure::nesting(), "nesting limit exceeded"},
  };
  for (const auto& [failure, expected] : cases) {
    EXPECT_EQ(std::string_view(render(failure)), expected);
  }
}

}  // namespace
}  // namespace zolva::cbor
