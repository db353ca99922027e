// SPDX-License-Identifier: MIT
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zolva {
namespace {

// The reference: the longest valid prefix, found by decoding code points
// from the definition (RFC 3629) rather than by byte ranges.
std::size_t reference_prefix(std::span<const std::uint8_t> bytes) {
  constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    std::size_t length = 0;
    std::uint32_t code_point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code_point = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code_point = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code_point = lead & 0x07u;
    } else {
      return i;
    }
    if (bytes.size() - i < length) return i;
    for (std::size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return i;
      code_point = code_point << 6 | (bytes[i + k] & 0x3Fu);
    }
    if (code_point < kLeast[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return i;
    }
    i += length;
  }
  return i;
}

// Whether `bytes` is one sequence: valid, with no shorter valid start.
bool is_one_sequence(std::span<const std::uint8_t> bytes) {
  if (reference_prefix(bytes) != bytes.size()) return false;
  for (std::size_t k = 1; k < bytes.size(); ++k) {
    if (reference_prefix(bytes.first(k)) == k) return false;
  }
  return true;
}

// Whether `bytes` is the start of one sequence that lacks bytes: some
// completion makes one sequence of it. The byte ranges that matter have
// their edges among these continuation bytes, so they stand for all.
bool reference_incomplete(std::vector<std::uint8_t> bytes) {
  constexpr std::uint8_t kContinuations[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF};
  if (bytes.empty() || bytes.size() >= 4) return false;
  for (const std::uint8_t next : kContinuations) {
    bytes.push_back(next);
    if (is_one_sequence(bytes) || reference_incomplete(bytes)) return true;
    bytes.pop_back();
  }
  return false;
}

// Every string of one, two and three bytes, against the reference.
TEST(Utf8Test, EveryShortStringAgreesWithTheReference) {
  std::size_t valid = 0;
  std::array<std::uint8_t, 3> bytes{};
  for (std::size_t length = 1; length <= 3; ++length) {
    const std::uint32_t count = 1u << (8 * length);
    for (std::uint32_t n = 0; n < count; ++n) {
      for (std::size_t k = 0; k < length; ++k) bytes[k] = static_cast<std::uint8_t>(n >> (8 * k));
      const std::span<const std::uint8_t> text(bytes.data(), length);
      const std::size_t expected = reference_prefix(text);
      if (valid_utf8_prefix(text) != expected) {
        ADD_FAILURE() << "prefix of " << std::hex << n << " (" << length << " bytes): " << valid_utf8_prefix(text)
                      << ", not " << expected;
        return;
      }
      valid += expected == length ? 1 : 0;
      // Only a string that starts a longer sequence can be incomplete.
      if (length < 3 || bytes[0] >= 0xF0) {
        const bool incomplete = reference_incomplete({text.begin(), text.end()});
        if (is_incomplete_utf8(text) != incomplete) {
          ADD_FAILURE() << std::hex << n << " (" << length << " bytes) incomplete: " << !incomplete;
          return;
        }
      }
    }
  }
  // 128; 128^2 + 1920; 128^3 + 2 * 128 * 1920 + 61440 (U+0800 to U+FFFF
  // without the 2048 surrogates).
  EXPECT_EQ(valid, 128u + (16384u + 1920u) + (2097152u + 491520u + 61440u));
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
