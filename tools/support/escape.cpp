// SPDX-License-Identifier: MIT
#include "support/escape.h"

#include <cstdint>

#include "base/utf8.h"

namespace zolva::tools {

namespace {

constexpr std::string_view kDigits = "0123456789abcdef";

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that
// starts none.
std::size_t sequence_length(std::uint8_t lead) {
  // 0x80 to 0xbf only continue a sequence, 0xc0 and 0xc1 could only start overlong forms, and
  // bytes above 0xf4 would pass U+10FFFF; all of these give 0.
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

// Needs a valid sequence of 2 to 4 bytes, as nothing is checked here. The bytes c2 9b give 0x02 <<
// 6 | 0x1b, which is U+009B.
std::uint32_t code_point(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(sequence[i])); };
  if (sequence.size() == 2) return (byte(0) & 0x1f) << 6 | (byte(1) & 0x3f);
  if (sequence.size() == 3) return (byte(0) & 0x0f) << 12 | (byte(1) & 0x3f) << 6 | (byte(2) & 0x3f);
  return (byte(0) & 0x07) << 18 | (byte(1) & 0x3f) << 12 | (byte(2) & 0x3f) << 6 | (byte(3) & 0x3f);
}

// The C0 and C1 controls with DEL, and Unicode's Bidi_Control set whole:
// ALM, LRM and RLM, the embeddings and overrides, the isolates.
bool steers_terminal(std::uint32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

void append_unicode_escape(std::string& out, std::uint32_t c) {
  constexpr char kLetters[] = "btn-fr";  // \b \t \n (\v has none) \f \r
  if (c >= '\b' && c <= '\r' && c != '\v') {
    out.push_back('\\');
    out.push_back(kLetters[c - '\b']);
    return;
  }
  const char escape[] = {
      '\\', 'u', kDigits[c >> 12 & 0xf], kDigits[c >> 8 & 0xf], kDigits[c >> 4 & 0xf], kDigits[c & 0xf]};
  out.append(escape, sizeof escape);
}

// Walks the text once and copies unchanged stretches in one piece: `run` marks where the pending
// stretch starts, and `at` is the byte being looked at.
void append_escaped(std::string& out, std::string_view text, bool quoting) {
  std::size_t run = 0;  // where the bytes not yet appended start
  std::size_t at = 0;
  const auto escape_here = [&](std::size_t length, auto&& append_escape) {
    // The pending stretch has to go out before the escape to keep the order; afterwards both
    // positions stand behind the escaped bytes.
    out.append(text.data() + run, at - run);
    append_escape();
    at += length;
    run = at;
  };
  while (at < text.size()) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    if (byte < 0x80) {
      if (steers_terminal(byte)) {
        escape_here(1, [&] { append_unicode_escape(out, byte); });
      } else if (quoting && (byte == '"' || byte == '\\')) {
        escape_here(1, [&] {
          out.push_back('\\');
          out.push_back(static_cast<char>(byte));
        });
      } else {
        ++at;
      }
      continue;
    }
    const std::size_t length = sequence_length(byte);
    // substr() cuts at the end of the text, so a sequence broken off there comes out shorter than
    // `length` and is caught by the size test.
    const std::string_view sequence = text.substr(at, length);
    if (length == 0 || sequence.size() < length || !is_valid_utf8(sequence)) {
      // Only the one byte is escaped and the next is looked at afresh, so after a broken lead byte
      // 0xe2 a following "A" is kept as it is.
      escape_here(1, [&] {
        const char escape[] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xf]};
        out.append(escape, sizeof escape);
      });
      continue;
    }
    const std::uint32_t c = code_point(sequence);
    if (steers_terminal(c)) {
      escape_here(length, [&] { append_unicode_escape(out, c); });
    } else {
      // Other characters stay in the pending stretch and come out as the same UTF-8 bytes.
      at += length;
    }
  }
  // Appends what follows the last escape, or the whole text when nothing needed one.
  out.append(text.data() + run, text.size() - run);
}

}  // namespace

// Without quoting, quotes and backslashes stay as they are. An escape is plain ASCII, so text that
// has been through here or append_json_string() is not changed by a second pass.
void append_controls_escaped(std::string& out, std::string_view text) { append_escaped(out, text, false); }

std::string controls_escaped(std::string_view text) {
  std::string out;
  append_escaped(out, text, false);
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  // Room for the text and its two quotes; escapes may still make the string grow.
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  append_escaped(out, text, true);
  out.push_back('"');
}

}  // namespace zolva::tools
