// SPDX-License-Identifier: MIT
// Quoting in bulk: sixteen bytes at a time are tested for a byte that needs
// an escape, and the runs between escapes are appended whole.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/format.h"

namespace zolva {

namespace {

bool needs_escape(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == '"' || byte == '\\' || byte == 0x7f;
}

// Finds the bytes quoting escapes (below 0x20, a quote, a backslash, DEL)
// sixteen at a time, in vector compares. The bytes compared against are
// spread from values the compiler cannot see through (an empty asm statement
// may have changed them), so they are built in registers once rather than
// kept as constants.
class EscapeFinder {
 public:
  static constexpr std::size_t kBlock = 16;

  EscapeFinder() noexcept {
    std::uint8_t space = 0x20;
    std::uint8_t quote = '"';
    std::uint8_t backslash = '\\';
    std::uint8_t del = 0x7f;
    asm("" : "+r"(space), "+r"(quote), "+r"(backslash), "+r"(del));
    space_ = Lane{} + space;
    quote_ = Lane{} + quote;
    backslash_ = Lane{} + backslash;
    del_ = Lane{} + del;
  }
  // The block's bytes that need an escape: 0xff for each, in two words of
  // eight bytes in memory order.
  void find(const char* block, std::uint64_t (&found)[2]) const noexcept {
    Lane bytes;
    std::memcpy(&bytes, block, sizeof bytes);
    const auto hits = (bytes < space_) | (bytes == quote_) | (bytes == backslash_) | (bytes == del_);
    static_assert(sizeof hits == sizeof found);
    std::memcpy(found, &hits, sizeof found);
  }

 private:
  using Lane [[gnu::vector_size(kBlock)]] = std::uint8_t;
  Lane space_;
  Lane quote_;
  Lane backslash_;
  Lane del_;
};

// Runs of bytes and escapes gathered on the stack and appended to the text
// a block at a time: one append per block rather than two per escape.
class Staged {
 public:
  static constexpr std::size_t kRoom = 512;
  static constexpr std::size_t kLongestEscape = 16;

  // The block is written before it is read: not filled here.
  explicit Staged(String& out) noexcept : out_(out) {}  // NOLINT(cppcoreguidelines-pro-type-member-init)
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;

  // Leaves room for one escape behind what it adds.
  void add(const char* bytes, std::size_t size) {
    if (used_ + size > kRoom - kLongestEscape) {
      flush();
      if (size > kRoom - kLongestEscape) {
        out_.append(bytes, size);
        return;
      }
    }
    std::memcpy(block_ + used_, bytes, size);
    used_ += size;
  }
  // The room for one escape, after add(); commit() takes what was written.
  char* room() noexcept { return block_ + used_; }
  void commit(std::size_t size) noexcept { used_ += size; }
  void flush() {
    out_.append(block_, used_);
    used_ = 0;
  }

 private:
  String& out_;
  std::size_t used_ = 0;
  char block_[kRoom];
};

// The escape of one byte that needs one, `levels` (1 to 3) times over.
// Each level doubles the backslashes of the one inside it and escapes its
// quote, so a level-1 escape \X becomes 2^(levels-1) backslashes and X; a
// quote ends up behind 2^levels - 1 backslashes, a backslash as 2^levels.
void append_escape(Staged& out, char c, unsigned levels) {
  constexpr std::string_view kLetters = "btnvfr";  // \b \t \n (\v) \f \r
  char* const escape = out.room();
  const std::size_t doubled = std::size_t{1} << (levels - 1);
  std::size_t size = c == '"' ? 2 * doubled - 1 : c == '\\' ? 2 * doubled : doubled;
  // Eight backslashes, as many as three levels take; only `size` count.
  static_assert(kMaxEscapeLevels <= 3);
  std::fill_n(escape, 8, '\\');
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
  out.commit(size);
}

}  // namespace

void append_escaped(String& out, std::string_view text, unsigned levels) {
  if (levels > kMaxEscapeLevels) [[unlikely]] {
    internal_fault("zolva: a text escaped too deep");
  }
  if (levels == 0) {
    out.append(text);
    return;
  }
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;  // where the bytes not yet appended start
  std::size_t at = 0;
  Staged staged(out);
  const auto escape_at = [&](std::size_t position) {
    staged.add(data + run, position - run);
    append_escape(staged, data[position], levels);
    run = position + 1;
  };
  const EscapeFinder finder;
  constexpr std::uint64_t kByteTops = 0x8080808080808080;
  for (; size - at >= EscapeFinder::kBlock; at += EscapeFinder::kBlock) {
    std::uint64_t found[2];
    finder.find(data + at, found);
    if ((found[0] | found[1]) == 0) continue;
    for (std::size_t half = 0; half < 2; ++half) {
      const std::size_t start = at + half * sizeof(std::uint64_t);
      if constexpr (std::endian::native == std::endian::little) {
        // One bit a byte found; the lowest is the first in memory.
        for (std::uint64_t bits = found[half] & kByteTops; bits != 0; bits &= bits - 1) {
          escape_at(start + static_cast<std::size_t>(std::countr_zero(bits)) / 8);
        }
      } else {
        for (std::size_t i = start; i < start + sizeof(std::uint64_t); ++i) {
          if (needs_escape(data[i])) escape_at(i);
        }
      }
    }
  }
  for (; at < size; ++at) {
    if (needs_escape(data[at])) escape_at(at);
  }
  staged.add(data + run, size - run);
  staged.flush();
}

void append_quoted(String& out, std::string_view text) {
  // Room for the text as it is: most texts need few escapes or none.
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  append_escaped(out, text, 1);
  out.push_back('"');
}

}  // namespace zolva
