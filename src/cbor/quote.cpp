// SPDX-License-Identifier: MIT
// Quoting in bulk: eight bytes at a time are tested for a byte that needs an
// escape, and the runs between escapes are appended whole.
#include <cstdint>
#include <cstring>

#include "../base/hex.h"
#include "failure.h"

namespace zolva::cbor {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// The high bit of each zero byte is set (and maybe of bytes above one): a
// word with none set holds no zero byte.
constexpr std::uint64_t zero_bytes(std::uint64_t word) { return (word - kOnes) & ~word & kHighBits; }

// Nonzero when the word may hold a byte below 0x20, a quote, a backslash or
// DEL; zero when it holds none.
constexpr std::uint64_t escapes_in(std::uint64_t word) {
  return ((word - 0x20 * kOnes) & ~word & kHighBits) | zero_bytes(word ^ ('"' * kOnes)) |
         zero_bytes(word ^ ('\\' * kOnes)) | zero_bytes(word ^ (0x7f * kOnes));
}

bool needs_escape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\' || byte == 0x7f; }

void append_escape(String& out, char c) {
  switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: {
      const auto byte = static_cast<unsigned char>(c);
      out.append("\\u00");
      append_hex(out, std::span(&byte, 1));
    }
  }
}

}  // namespace

void append_quoted(String& out, std::string_view text) {
  // Room for the text as it is: most texts need few escapes or none.
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;  // where the bytes not yet appended start
  std::size_t at = 0;
  while (at < size) {
    if (size - at >= sizeof(std::uint64_t)) {
      std::uint64_t word;
      std::memcpy(&word, data + at, sizeof word);
      if (escapes_in(word) == 0) {
        at += sizeof word;
        continue;
      }
    }
    const std::size_t end = size - at >= sizeof(std::uint64_t) ? at + sizeof(std::uint64_t) : size;
    for (; at < end; ++at) {
      if (!needs_escape(static_cast<unsigned char>(data[at]))) continue;
      out.append(data + run, at - run);
      append_escape(out, data[at]);
      run = at + 1;
    }
  }
  out.append(data + run, size - run);
  out.push_back('"');
}

}  // namespace zolva::cbor
