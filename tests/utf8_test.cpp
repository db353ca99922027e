// SPDX-License-Identifier: MIT
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zolva {
namespace {

// ASCII is skipped in steps of several bytes: the first byte that is not
// valid UTF-8 is found wherever it falls within or after a step.
TEST(Utf8Test, ValidPrefixEndsAtTheFirstBadByteWhereverItFalls) {
  const std::string bad[] = {"\xff", "\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"};
  for (std::size_t ascii = 0; ascii <= 72; ++ascii) {
    for (const std::string& sequence : bad) {
      // Valid sequences of two, three and four bytes between the ASCII runs.
      const std::string lead = std::string(ascii, 'a') + "\xc3\xa9" + std::string(ascii, 'b') + "\xe2\x82\xac" +
                               std::string(ascii % 9, 'c') + "\xf0\x9f\x98\x80";
      const std::string text = lead + sequence + std::string(40, 'd');
      EXPECT_EQ(valid_utf8_prefix({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}), lead.size())
          << ascii << " ASCII bytes";
      EXPECT_TRUE(is_valid_utf8(lead + std::string(ascii, 'e'))) << ascii;
      EXPECT_FALSE(is_valid_utf8(text)) << ascii;
    }
  }
}

}  // namespace
}  // namespace zolva
