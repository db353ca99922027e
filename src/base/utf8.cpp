// SPDX-License-Identifier: MIT
// UTF-8 checked by a small automaton: each byte falls into one of twelve
// classes, and the state after it is looked up from the state before and the
// class: four instructions a byte for any text, with no branch on the bytes.
// Blocks of ASCII or of two-byte sequences are taken 16 bytes at a time.
#include "base/utf8.h"

#include <array>
#include <bit>
#include <cstring>

namespace zolva {

namespace {

// Byte classes: what a byte can be in a sequence (RFC 3629's table: the
// second byte after E0, ED, F0 and F4 has a narrower range, which rules out
// overlong forms, surrogates and code points above U+10FFFF).
enum Class : std::uint8_t {
  kAscii,          // 00..7F
  kContinuationA,  // 80..8F
  kContinuationB,  // 90..9F
  kContinuationC,  // A0..BF
  kNever,          // C0, C1, F5..FF
  kLeadTwo,        // C2..DF
  kLeadE0,         // E0: then A0..BF
  kLeadThree,      // E1..EC, EE, EF
  kLeadED,         // ED: then 80..9F
  kLeadF0,         // F0: then 90..BF
  kLeadFour,       // F1..F3
  kLeadF4,         // F4: then 80..8F
  kClasses
};

// States, kept multiplied by kClasses so that a state plus a class indexes
// the transition table. Bad absorbs: once in it, a text stays invalid.
constexpr unsigned kBoundary = 0 * kClasses;   // between sequences
constexpr unsigned kBad = 1 * kClasses;        // not valid UTF-8
constexpr unsigned kNeedOne = 2 * kClasses;    // one continuation byte to come
constexpr unsigned kNeedTwo = 3 * kClasses;    // two
constexpr unsigned kNeedThree = 4 * kClasses;  // three
constexpr unsigned kAfterE0 = 5 * kClasses;    // A0..BF, then one more
constexpr unsigned kAfterED = 6 * kClasses;    // 80..9F, then one more
constexpr unsigned kAfterF0 = 7 * kClasses;    // 90..BF, then two more
constexpr unsigned kAfterF4 = 8 * kClasses;    // 80..8F, then two more
constexpr std::size_t kStateCount = 9;

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    std::uint8_t of = kNever;
    if (byte < 0x80)
      of = kAscii;
    else if (byte < 0x90)
      of = kContinuationA;
    else if (byte < 0xA0)
      of = kContinuationB;
    else if (byte < 0xC0)
      of = kContinuationC;
    else if (byte >= 0xC2 && byte <= 0xDF)
      of = kLeadTwo;
    else if (byte == 0xE0)
      of = kLeadE0;
    else if (byte == 0xED)
      of = kLeadED;
    else if (byte >= 0xE1 && byte <= 0xEF)
      of = kLeadThree;
    else if (byte == 0xF0)
      of = kLeadF0;
    else if (byte >= 0xF1 && byte <= 0xF3)
      of = kLeadFour;
    else if (byte == 0xF4)
      of = kLeadF4;
    classes[byte] = of;
  }
  return classes;
}

constexpr std::array<std::uint8_t, kStateCount * kClasses> make_transitions() {
  std::array<std::uint8_t, kStateCount * kClasses> next{};
  for (auto& state : next) state = static_cast<std::uint8_t>(kBad);
  const auto set = [&next](unsigned from, Class of, unsigned to) { next[from + of] = static_cast<std::uint8_t>(to); };
  // One line per transition of the automaton: the lines are alike because
  // they are a table written as calls, not logic written twice.
  set(kBoundary, kAscii, kBoundary);
  set(kBoundary, kLeadTwo, kNeedOne);
  set(kBoundary, kLeadE0, kAfterE0);
  set(kBoundary, kLeadThree, kNeedTwo);
  set(kBoundary, kLeadED, kAfterED);
  set(kBoundary, kLeadF0, kAfterF0);
  set(kBoundary, kLeadFour, kNeedThree);
  set(kBoundary, kLeadF4, kAfterF4);
  for (const Class continuation : {kContinuationA, kContinuationB, kContinuationC}) {
    set(kNeedOne, continuation, kBoundary);
    set(kNeedTwo, continuation, kNeedOne);
    set(kNeedThree, continuation, kNeedTwo);
  }
  set(kAfterE0, kContinuationC, kNeedOne);
  set(kAfterED, kContinuationA, kNeedOne);
  set(kAfterED, kContinuationB, kNeedOne);
  set(kAfterF0, kContinuationB, kNeedTwo);
  set(kAfterF0, kContinuationC, kNeedTwo);
  set(kAfterF4, kContinuationA, kNeedTwo);
  return next;
}

constexpr std::array<std::uint8_t, 256> kClassOf = make_classes();
constexpr std::array<std::uint8_t, kStateCount* kClasses> kNext = make_transitions();

constexpr std::size_t kBlock = 16;
constexpr std::uint64_t kHighBits = 0x8080808080808080;
// Four two-byte sequences in a little-endian word: each lead 110xxxxx
// (in the low byte of its half) but C0 and C1, each continuation 10xxxxxx.
constexpr std::uint64_t kPairMask = 0xC0E0C0E0C0E0C0E0;
constexpr std::uint64_t kPairBits = 0x80C080C080C080C0;
constexpr std::uint64_t kLeadPayload = 0x001E001E001E001E;  // zero for C0 and C1
constexpr std::uint64_t kHalfCarry = 0x7FFF7FFF7FFF7FFF;
constexpr std::uint64_t kHalfTops = 0x8000800080008000;

bool is_pairs(std::uint64_t word) noexcept {
  if constexpr (std::endian::native != std::endian::little) return false;
  return (word & kPairMask) == kPairBits && (((word & kLeadPayload) + kHalfCarry) & kHalfTops) == kHalfTops;
}

// A block that starts at a sequence boundary and is all ASCII, or all
// two-byte sequences (most alphabets but the Latin one): valid without the
// automaton.
enum class Plain : std::uint8_t { No, Ascii, Pairs };

[[gnu::always_inline]] inline Plain plain_block(const std::uint8_t* data) noexcept {
  std::uint64_t words[2];
  std::memcpy(words, data, sizeof words);
  if (((words[0] | words[1]) & kHighBits) == 0) return Plain::Ascii;
  return is_pairs(words[0]) && is_pairs(words[1]) ? Plain::Pairs : Plain::No;
}

constexpr std::size_t kRun = 4 * kBlock;

[[gnu::always_inline]] inline bool is_ascii_run(const std::uint8_t* data) noexcept {
  std::uint64_t tops = 0;
#pragma GCC unroll 8
  for (std::size_t at = 0; at < kRun; at += sizeof tops) {
    std::uint64_t word;
    std::memcpy(&word, data + at, sizeof word);
    tops |= word;
  }
  return (tops & kHighBits) == 0;
}

template <class Word>
[[gnu::always_inline]] inline bool are_ascii(const std::uint8_t* first, const std::uint8_t* last) noexcept {
  Word a;
  Word b;
  std::memcpy(&a, first, sizeof a);
  std::memcpy(&b, last, sizeof b);
  return ((a | b) & static_cast<Word>(kHighBits)) == 0;
}

// Fewer than a block's bytes, all ASCII: in two reads of a width that may
// overlap, as keys and names are mostly this short.
bool is_ascii_tail(const std::uint8_t* data, std::size_t size) noexcept {
  if (size >= 8) return are_ascii<std::uint64_t>(data, data + size - 8);
  if (size >= 4) return are_ascii<std::uint32_t>(data, data + size - 4);
  if (size == 0) return true;
  return ((data[0] | data[size / 2] | data[size - 1]) & 0x80) == 0;
}

[[gnu::always_inline]] inline std::size_t step(std::size_t state, std::uint8_t byte) noexcept {
  return kNext[state + kClassOf[byte]];
}

// Where the sequence that `at` lies in begins, given that the bytes before
// `at` are valid and `state` is the state reached at `at`.
std::size_t sequence_start(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t state) noexcept {
  if (state == kBoundary) return at;
  do {
    --at;
  } while ((bytes[at] & 0xC0) == 0x80);
  return at;
}

// Everything but a short ASCII text, which is taken without the registers
// this one saves.
[[gnu::noinline]] std::size_t valid_utf8_prefix_in_blocks(std::span<const std::uint8_t> bytes) noexcept {
  const std::uint8_t* const data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t state = kBoundary;
  std::size_t block = 0;  // where the block being read starts
  std::size_t block_state = kBoundary;
  for (; size - block >= kBlock; block += kBlock) {
    if (state == kBoundary) {
      const Plain plain = plain_block(data + block);
      if (plain == Plain::Ascii) {
        // Most texts are long stretches of ASCII: after an ASCII block, the
        // next ones four at a time.
        while (size - block - kBlock >= kRun && is_ascii_run(data + block + kBlock)) block += kRun;
        continue;
      }
      if (plain == Plain::Pairs) continue;
    }
    block_state = state;
    const std::uint8_t* const bytes_of_block = data + block;
#pragma GCC unroll 8
    for (std::size_t i = 0; i < kBlock; ++i) state = step(state, bytes_of_block[i]);
    if (state == kBad) break;
  }
  if (state != kBad) {
    if (state == kBoundary && is_ascii_tail(data + block, size - block)) return size;
    block_state = state;
    for (std::size_t i = block; i < size; ++i) state = step(state, data[i]);
    if (state == kBoundary) return size;
  }
  // Invalid or cut short in the last stretch read: from the start of the
  // sequence it began in, byte by byte to the last complete sequence.
  std::size_t valid = sequence_start(bytes, block, block_state);
  state = kBoundary;
  for (std::size_t i = valid; i < size; ++i) {
    state = step(state, data[i]);
    if (state == kBad) break;
    if (state == kBoundary) valid = i + 1;
  }
  return valid;
}

}  // namespace

std::size_t valid_utf8_prefix(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.size() < kBlock && is_ascii_tail(bytes.data(), bytes.size())) return bytes.size();
  return valid_utf8_prefix_in_blocks(bytes);
}

bool is_incomplete_utf8(std::span<const std::uint8_t> bytes) noexcept {
  std::size_t state = kBoundary;
  for (const std::uint8_t byte : bytes) {
    state = step(state, byte);
    if (state == kBoundary || state == kBad) return false;
  }
  return !bytes.empty();
}

}  // namespace zolva
