// SPDX-License-Identifier: MIT
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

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

// After an ASCII block the next ones are taken several at a time: a byte
// that is not ASCII is seen wherever it falls in such a stretch, and a
// valid sequence there is taken as one.
TEST(Utf8Test, EveryPositionOfALongAsciiStretchIsChecked) {
  constexpr std::size_t kSize = 200;
  const auto prefix = [](const std::string& text) {
    return valid_utf8_prefix({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  };
  for (std::size_t at = 0; at < kSize; ++at) {
    const std::string before(at, 'a');
    const std::string after(kSize - at - 1, 'b');
    EXPECT_EQ(prefix(before + "\xff" + after), at) << at;
    EXPECT_TRUE(is_valid_utf8(before + "\xc3\xa9" + after)) << at;
    EXPECT_EQ(prefix(before + "\xc3" + after), at) << at;
  }
}

// An independent account of RFC 3629: decode each sequence to its code
// point and judge the value. The longest valid prefix ends after the last
// sequence that decodes.
std::size_t reference_valid_prefix(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || i + length > bytes.size()) return i;
    std::uint32_t code_point = length == 1 ? lead : lead & (0xFFu >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return i;
      code_point = code_point << 6 | (bytes[i + k] & 0x3Fu);
    }
    constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < kSmallest[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return i;
    }
    i += length;
  }
  return i;
}

// A valid start of one sequence that lacks bytes: what the reference
// accepts once enough continuation bytes are added.
bool reference_incomplete(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() >= 4 || reference_valid_prefix(bytes) != 0) return false;
  for (const unsigned fill : {0x80u, 0x90u, 0xA0u, 0xBFu}) {
    std::vector<std::uint8_t> longer(bytes.begin(), bytes.end());
    while (longer.size() < 4) {
      longer.push_back(static_cast<std::uint8_t>(fill));
      if (reference_valid_prefix(longer) == longer.size()) return true;
      if (reference_valid_prefix(longer) != 0) break;
    }
  }
  return false;
}

std::span<const std::uint8_t> as_bytes(const std::vector<std::uint8_t>& bytes) { return {bytes.data(), bytes.size()}; }

// Every input of one and two bytes, and three-byte inputs over every lead
// with the continuation ranges' edges, against the reference.
TEST(Utf8Test, ShortInputsAgreeWithTheReference) {
  const std::uint8_t edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  std::vector<std::vector<std::uint8_t>> inputs;
  for (unsigned first = 0; first < 256; ++first) {
    inputs.push_back({static_cast<std::uint8_t>(first)});
    for (unsigned second = 0; second < 256; ++second) {
      inputs.push_back({static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second)});
      if (first < 0xC0) continue;
      for (const std::uint8_t third : edges) {
        inputs.push_back({static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second), third});
        for (const std::uint8_t fourth : {std::uint8_t{0x80}, std::uint8_t{0xBF}, std::uint8_t{0xC0}}) {
          if (first >= 0xF0 && (second == 0x8F || second == 0x90 || second == 0xBF)) {
            inputs.push_back({static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second), third, fourth});
          }
        }
      }
    }
  }
  for (const auto& input : inputs) {
    ASSERT_EQ(valid_utf8_prefix(as_bytes(input)), reference_valid_prefix(as_bytes(input)))
        << testing::PrintToString(input);
    ASSERT_EQ(is_incomplete_utf8(as_bytes(input)), reference_incomplete(as_bytes(input)))
        << testing::PrintToString(input);
  }
}

// Every input of three bytes, against the reference; the count of valid
// ones comes from the definition too: three ASCII bytes, ASCII beside a
// two-byte sequence in either order, or one three-byte sequence (U+0800 to
// U+FFFF without the 2048 surrogates).
TEST(Utf8Test, EveryThreeByteInputAgreesWithTheReference) {
  std::size_t valid = 0;
  std::array<std::uint8_t, 3> input{};
  for (std::uint32_t n = 0; n < (1u << 24); ++n) {
    for (std::size_t k = 0; k < input.size(); ++k) input[k] = static_cast<std::uint8_t>(n >> (8 * (2 - k)));
    const std::span<const std::uint8_t> bytes(input);
    const std::size_t expected = reference_valid_prefix(bytes);
    ASSERT_EQ(valid_utf8_prefix(bytes), expected) << testing::PrintToString(input);
    valid += expected == input.size() ? 1 : 0;
    // Only a lead of a four-byte sequence leaves three bytes incomplete.
    if (input[0] >= 0xF0) {
      ASSERT_EQ(is_incomplete_utf8(bytes), reference_incomplete(bytes)) << testing::PrintToString(input);
    }
  }
  EXPECT_EQ(valid, 128u * 128u * 128u + 2u * 128u * 1920u + 61440u);
}

// A byte from 0xC0 on where a sequence needs a continuation byte ends the
// valid prefix at the sequence's start, in every position of every length.
TEST(Utf8Test, LeadBytesInPlaceOfContinuationBytes) {
  const std::string sequences[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"};
  for (const std::string& sequence : sequences) {
    for (std::size_t position = 1; position < sequence.size(); ++position) {
      for (int byte = 0xC0; byte <= 0xFF; ++byte) {
        std::string text = "ab" + sequence + "cd";
        text[2 + position] = static_cast<char>(byte);
        EXPECT_EQ(valid_utf8_prefix({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}), 2u)
            << std::hex << byte << " at " << position << " of " << sequence.size();
      }
    }
  }
}

// Whole 16-byte blocks of two-byte sequences, one pair (or every pair)
// replaced by a lead of C0 to FF and a continuation byte: a cut sequence of
// three or four bytes, an overlong one (C0, C1), or a valid pair (C2 to DF).
// The block is read at the start and after a block of ASCII; the prefix
// agrees with the reference at every position.
TEST(Utf8Test, BlocksOfPairsWithAnyLeadAtAnyPosition) {
  constexpr std::size_t kPairs = 8;
  for (unsigned lead = 0xC0; lead <= 0xFF; ++lead) {
    for (const unsigned continuation : {0x80u, 0xBFu}) {
      for (std::size_t position = 0; position <= kPairs; ++position) {  // kPairs: every pair
        for (const std::size_t ascii : {std::size_t{0}, std::size_t{16}}) {
          std::vector<std::uint8_t> text(ascii, 'a');
          for (std::size_t pair = 0; pair < kPairs; ++pair) {
            const bool replaced = position == kPairs || pair == position;
            text.push_back(static_cast<std::uint8_t>(replaced ? lead : 0xC3));
            text.push_back(static_cast<std::uint8_t>(replaced ? continuation : 0xA9));
          }
          text.insert(text.end(), 16, 'z');
          ASSERT_EQ(valid_utf8_prefix(as_bytes(text)), reference_valid_prefix(as_bytes(text)))
              << testing::PrintToString(text);
        }
      }
    }
  }
}

// Long texts of mixed sequences, with a bad or cut sequence anywhere: the
// prefix agrees with the reference wherever a 16-byte step falls.
TEST(Utf8Test, LongMixedTextsAgreeWithTheReference) {
  const std::vector<std::vector<std::uint8_t>> pieces = {
      {'a'},
      {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q'},
      {0xC3, 0xA9},
      {0xE2, 0x82, 0xAC},
      {0xED, 0x9F, 0xBF},
      {0xF0, 0x9F, 0x98, 0x80},
      {0xF4, 0x8F, 0xBF, 0xBF},
      {0xE0, 0xA0, 0x80}};
  const std::vector<std::vector<std::uint8_t>> faults = {
      {0xFF}, {0xC3},      {0xC0, 0xAF}, {0xED, 0xA0, 0x80}, {0xF4, 0x90, 0x80, 0x80}, {0xE0, 0x9F, 0xBF},
      {0x80}, {0xF0, 0x9F}};
  std::mt19937 random(18);
  for (int round = 0; round < 4000; ++round) {
    std::vector<std::uint8_t> text;
    const std::size_t count = random() % 40;
    for (std::size_t i = 0; i < count; ++i) {
      const auto& piece = pieces[random() % pieces.size()];
      text.insert(text.end(), piece.begin(), piece.end());
    }
    if (round % 2 == 1) {
      const auto& fault = faults[random() % faults.size()];
      text.insert(text.end(), fault.begin(), fault.end());
      for (std::size_t i = random() % 20; i > 0; --i) text.push_back('z');
    }
    ASSERT_EQ(valid_utf8_prefix(as_bytes(text)), reference_valid_prefix(as_bytes(text)))
        << testing::PrintToString(text);
    ASSERT_EQ(is_valid_utf8(as_bytes(text)), round % 2 == 0) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace zolva
