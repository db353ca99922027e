// SPDX-License-Identifier: MIT
#include "utf8.h"

#include <cstring>

namespace zolva {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080;

// What a lead byte allows: the length of its sequence and the range of the
// byte after it (the tighter ranges rule out overlong forms, surrogates and
// code points above U+10FFFF). Length 0 for a byte that cannot lead.
struct Lead {
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
};

Lead lead_of(std::uint8_t byte) noexcept {
  if (byte >= 0xC2 && byte <= 0xDF) return {2};
  if (byte == 0xE0) return {3, 0xA0};
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {3};
  if (byte == 0xF0) return {4, 0x90};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  if (byte >= 0xF1 && byte <= 0xF3) return {4};
  return {};
}

// How many bytes at the start of `bytes` (at most the sequence length) fit
// the sequence that bytes[0] leads.
std::size_t fitting_prefix(std::span<const std::uint8_t> bytes, const Lead& lead) noexcept {
  std::size_t i = 1;
  if (i < bytes.size() && i < lead.length && bytes[i] >= lead.low && bytes[i] <= lead.high) ++i;
  if (i < 2) return i;
  while (i < bytes.size() && i < lead.length && (bytes[i] & 0xC0) == 0x80) ++i;
  return i;
}

// The start of `bytes` that is ASCII, found 32 bytes at a time and then 8
// (it may stop a few ASCII bytes short of the first other byte).
std::size_t ascii_prefix(std::span<const std::uint8_t> bytes) noexcept {
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  const std::uint8_t* data = bytes.data();
  std::size_t i = 0;
  std::uint64_t words[4];
  for (; bytes.size() - i >= sizeof words; i += sizeof words) {
    std::memcpy(words, data + i, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
  }
  for (; bytes.size() - i >= kWord; i += kWord) {
    std::memcpy(words, data + i, kWord);
    if ((words[0] & kHighBits) != 0) break;
  }
  return i;
}

}  // namespace

std::size_t valid_utf8_prefix(std::span<const std::uint8_t> bytes) noexcept {
  const std::size_t size = bytes.size();
  std::size_t i = ascii_prefix(bytes);
  // Past the words of ASCII, the bytes one by one: a few ASCII bytes
  // before the next other byte, and the tail.
  while (i < size) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const Lead lead = lead_of(bytes[i]);
    if (lead.length == 0 || fitting_prefix(bytes.subspan(i), lead) != lead.length) return i;
    i += lead.length;
    i += ascii_prefix(bytes.subspan(i));
  }
  return i;
}

bool is_incomplete_utf8(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.empty()) return false;
  const Lead lead = lead_of(bytes[0]);
  return lead.length > bytes.size() && fitting_prefix(bytes, lead) == bytes.size();
}

}  // namespace zolva
