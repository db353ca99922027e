// SPDX-License-Identifier: MIT
// Quoting in bulk: eight bytes at a time are tested for a byte that needs an
// escape, and the runs between escapes are appended whole.
#include <bit>
#include <cstdint>
#include <cstring>

#include "../base/format.h"

namespace zolva {

namespace {

bool needs_escape(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == '"' || byte == '\\' || byte == 0x7f;
}

// Tests eight bytes at a time for the bytes quoting escapes: below 0x20, a
// quote, a backslash, DEL. Its masks are derived at run time from one value
// the compiler cannot see through (an empty asm statement may have changed
// it), so they stay in registers through the loop rather than being built
// again for every word.
class EscapeFinder {
 public:
  EscapeFinder() noexcept {
    asm("" : "+r"(ones_));
    high_ = ones_ * 0x80;
    low_ = ones_ * 0x7f;
    control_ = ones_ * 0xe0;
    quote_ = ones_ * '"';
    backslash_ = ones_ * '\\';
  }
  // Zero when the word holds none of those bytes; may be nonzero when it
  // holds one.
  [[nodiscard]] std::uint64_t maybe(std::uint64_t word) const noexcept {
    const std::uint64_t below_space = (word - (ones_ << 5)) & ~word;
    return (below_space | may_be_zero(word ^ quote_) | may_be_zero(word ^ backslash_) | may_be_zero(word ^ low_)) &
           high_;
  }
  // The high bit of exactly each such byte.
  [[nodiscard]] std::uint64_t exactly(std::uint64_t word) const noexcept {
    return zero(word & control_) | zero(word ^ quote_) | zero(word ^ backslash_) | zero(word ^ low_);
  }

 private:
  std::uint64_t may_be_zero(std::uint64_t word) const noexcept { return (word - ones_) & ~word; }
  std::uint64_t zero(std::uint64_t word) const noexcept { return ~(((word & low_) + low_) | word) & high_; }

  std::uint64_t ones_ = 0x0101010101010101;
  std::uint64_t high_;
  std::uint64_t low_;
  std::uint64_t control_;
  std::uint64_t quote_;
  std::uint64_t backslash_;
};

// The escape of one byte that needs one, `levels` (1 to 3) times over.
// Each level doubles the backslashes of the one inside it and escapes its
// quote, so a level-1 escape \X becomes 2^(levels-1) backslashes and X; a
// quote ends up behind 2^levels - 1 backslashes, a backslash as 2^levels.
// Built in place and appended in one piece.
void append_escape(String& out, char c, unsigned levels) {
  constexpr std::string_view kLetters = "btnvfr";  // \b \t \n (\v) \f \r
  char escape[16];
  const std::size_t doubled = std::size_t{1} << (levels - 1);
  std::size_t size = c == '"' ? 2 * doubled - 1 : c == '\\' ? 2 * doubled : doubled;
  std::memset(escape, '\\', size);
  const auto byte = static_cast<unsigned char>(c);
  if (c == '"') {
    escape[size++] = '"';
  } else if (c != '\\') {
    if (byte >= '\b' && byte <= '\r' && byte != '\v') {
      escape[size++] = kLetters[byte - '\b'];
    } else {
      constexpr std::string_view kDigits = "0123456789abcdef";
      escape[size++] = 'u';
      escape[size++] = '0';
      escape[size++] = '0';
      escape[size++] = kDigits[byte >> 4];
      escape[size++] = kDigits[byte & 0xf];
    }
  }
  out.append(escape, size);
}

}  // namespace

void append_escaped(String& out, std::string_view text, unsigned levels) {
  if (levels > kMaxEscapeLevels) [[unlikely]] {
    internal_fault("zolva: a text escaped more levels deep than its escapes have room for");
  }
  if (levels == 0) {
    out.append(text);
    return;
  }
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;  // where the bytes not yet appended start
  std::size_t at = 0;
  const auto escape_at = [&](std::size_t position) {
    out.append(data + run, position - run);
    append_escape(out, data[position], levels);
    run = position + 1;
  };
  const EscapeFinder finder;
  for (; size - at >= sizeof(std::uint64_t); at += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, data + at, sizeof word);
    if (finder.maybe(word) == 0) continue;
    if constexpr (std::endian::native == std::endian::little) {
      for (std::uint64_t found = finder.exactly(word); found != 0; found &= found - 1) {
        escape_at(at + static_cast<std::size_t>(std::countr_zero(found)) / 8);
      }
    } else {
      for (std::size_t i = at; i < at + sizeof word; ++i) {
        if (needs_escape(data[i])) escape_at(i);
      }
    }
  }
  for (; at < size; ++at) {
    if (needs_escape(data[at])) escape_at(at);
  }
  out.append(data + run, size - run);
}

void append_quoted(String& out, std::string_view text) {
  // Room for the text as it is: most texts need few escapes or none.
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  append_escaped(out, text, 1);
  out.push_back('"');
}

}  // namespace zolva
