// SPDX-License-Identifier: MIT
#include "rpc/plain.h"

#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include "base/utf8.h"

namespace zolva::rpc {

// Lays out the notify request body straight into a caller's buffer, and recognises the simplest
// answers by matching fixed byte prefixes. On the request side the size function comes first,
// because the writer does no bounds check of its own. The answer readers keep no state between
// calls: each matches its prefix, then moves an offset through the rest of the body. Whatever
// falls outside the expected form yields false or nullopt instead of an error.
std::size_t notify_body_size(std::size_t name_size) noexcept {
  return kNotifyBodyPrefix.size() + cbor::head_size(name_size) + name_size;
}

std::size_t write_notify_body(std::uint8_t* out, std::string_view service_name) noexcept {
  std::memcpy(out, kNotifyBodyPrefix.data(), kNotifyBodyPrefix.size());
  std::uint8_t* cursor = out + kNotifyBodyPrefix.size();
  // The head grows with the name: a 30-byte name takes a two-byte head, so the body is 62 + 2 + 30
  // = 94 bytes.
  cursor += cbor::encode_head(cbor::Major::Text, service_name.size(), cursor);
  // One of up to 16 bytes copied without a call.
  const auto* const in = reinterpret_cast<const std::uint8_t*>(service_name.data());
  if (service_name.size() > kShortNameSize) {
    std::memcpy(cursor, in, service_name.size());
  } else {
    (void)copy_short_name(cursor, in, service_name.size());
  }
  // The cursor still stands at the start of the name, so the name's size is added to reach the
  // total.
  return static_cast<std::size_t>(cursor - out) + service_name.size();
}

namespace {

bool is_null_head(std::uint8_t byte) noexcept {
  return byte == cbor::initial_byte(cbor::Major::Simple, cbor::kSimpleNull) ||
         byte == cbor::initial_byte(cbor::Major::Simple, cbor::kSimpleUndefined);
}

[[gnu::always_inline]] inline bool starts_with(std::span<const std::uint8_t> bytes, std::size_t offset,
                                               std::string_view text) noexcept {
  // The size test has to come first, since it keeps memcmp from reading past the end of a short
  // body.
  return bytes.size() >= offset + text.size() && std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

}  // namespace

bool is_plain_ok(std::span<const std::uint8_t> body) noexcept {
  constexpr std::size_t kSize = kPlainOkStatusFirst.size() + 1;  // 20
  // Both key orders take 20 bytes (19 + 1 and 9 + 1 + 10), so this one test covers the direct
  // indexing below.
  if (body.size() < kSize) return false;
  if (starts_with(body, 0, kPlainOkStatusFirst)) return is_null_head(body[kSize - 1]);
  return starts_with(body, 0, kPlainOkPayloadFirst) && is_null_head(body[kPlainOkPayloadFirst.size()]) &&
         starts_with(body, kPlainOkPayloadFirst.size() + 1, kPlainStatusOk);
}

std::optional<std::string_view> plain_text_payload(std::span<const std::uint8_t> body) noexcept {
  if (!starts_with(body, 0, kPlainOkStatusFirst)) return std::nullopt;
  std::size_t at = kPlainOkStatusFirst.size();
  cbor::HeadBytes head;
  // The length is compared with the bytes that remain, not added to the offset, because a huge
  // 64-bit argument could wrap the sum.
  if (!cbor::decode_head(body, at, head) || head.major != cbor::Major::Text || head.argument > body.size() - at) {
    return std::nullopt;
  }
  const auto text = body.subspan(at, static_cast<std::size_t>(head.argument));
  if (!is_valid_utf8(text)) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(text.data()), text.size());
}

namespace {

using cbor::HeadBytes;
using cbor::Major;

template <class Word>
Word load(const std::uint8_t* bytes) {
  Word word;
  // Copied because the bytes may stand at any alignment, where dereferencing a cast pointer would
  // be undefined.
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The plain form's heads: an argument below 24 or in the 1, 2 or 4 bytes
// after the initial byte.
bool read_plain_head(std::span<const std::uint8_t> body, std::size_t& at, HeadBytes& head) {
  // The offset may already have moved when this returns false, so a caller that wants to try
  // another reading must restore it.
  return cbor::decode_head(body, at, head) && head.additional <= cbor::kAdditionalFourBytes;
}

// A definite text of ASCII bytes, which is valid UTF-8 whatever else.
bool read_plain_text(std::span<const std::uint8_t> body, std::size_t& at, std::string_view& text) {
  HeadBytes head;
  if (!read_plain_head(body, at, head) || head.major != Major::Text || head.argument > body.size() - at) {
    return false;
  }
  const std::uint8_t* const bytes = body.data() + at;
  const auto size = static_cast<std::size_t>(head.argument);
  text = {reinterpret_cast<const char*>(bytes), size};
  at += size;
  // The top bits of every byte, eight at a time; the last word (or
  // half-word) overlaps the one before it.
  std::uint64_t tops = 0;
  if (size >= 8) {
    // Stops while one to eight bytes remain, which the load after the loop covers: 20 bytes are
    // read at 0, 8 and 12.
    for (std::size_t i = 0; i + 8 < size; i += 8) tops |= load<std::uint64_t>(bytes + i);
    tops |= load<std::uint64_t>(bytes + size - 8);
  } else if (size >= 4) {
    tops = load<std::uint32_t>(bytes) | load<std::uint32_t>(bytes + size - 4);
  } else {
    // An empty text leaves the mask zero and passes as ASCII.
    for (std::size_t i = 0; i < size; ++i) tops |= bytes[i];
  }
  return (tops & 0x8080808080808080u) == 0;
}

// Equal texts; most keys differ from a name in their size already.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// The error prefix's bytes from `offset` as load<Word>() finds them in
// memory: the prefix is compared as two words and a half-word held in the
// code.
template <class Word>
constexpr Word prefix_word(std::size_t offset) {
  Word word = 0;
  for (std::size_t i = 0; i < sizeof(Word); ++i) {
    // On a little-endian machine the bytes are taken last to first, so for offset 16 and four
    // bytes the order is 19, 18, 17, 16 and byte 16 ends up lowest, as a load would put it.
    const std::size_t at = std::endian::native == std::endian::little ? offset + sizeof(Word) - 1 - i : offset + i;
    word = static_cast<Word>(word << 8 | static_cast<unsigned char>(kPlainErrorPrefix[at]));
  }
  return word;
}

bool starts_plain_error(std::span<const std::uint8_t> body) {
  constexpr auto kFirst = prefix_word<std::uint64_t>(0);
  constexpr auto kSecond = prefix_word<std::uint64_t>(8);
  constexpr auto kLast = prefix_word<std::uint32_t>(16);
  // The strict size test keeps the three loads in bounds and leaves at least one byte for the
  // payload's head.
  return body.size() > kPlainErrorPrefix.size() && load<std::uint64_t>(body.data()) == kFirst &&
         load<std::uint64_t>(body.data() + 8) == kSecond && load<std::uint32_t>(body.data() + 16) == kLast;
}

}  // namespace

bool decode_plain_error(std::span<const std::uint8_t> body, ApiError& out) {
  constexpr auto kMaxInt32 = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  if (!starts_plain_error(body)) return false;
  std::size_t at = kPlainErrorPrefix.size();
  HeadBytes head;
  std::string_view key;
  std::string_view text;
  // An empty map is declined here, which also keeps the pair count below from wrapping at zero.
  if (!read_plain_head(body, at, head) || head.major != Major::Map || head.argument == 0 ||
      !read_plain_text(body, at, key) || !same_text(key, kApiErrorTagKey) || !read_plain_text(body, at, text)) {
    return false;
  }
  const std::optional<ApiErrorCode> code = code_from_wire(text);
  if (!code) return false;
  out = ApiError::of(*code);
  const std::span<const FieldInfo> fields = fields_of(*code);
  // One bit for each entry of the field table, so the table must stay shorter than the bits of an
  // unsigned.
  unsigned seen = 0;
  // The count is taken before the loop body runs, because integer values overwrite the same head.
  for (std::uint64_t pairs = head.argument - 1; pairs != 0; --pairs) {
    if (!read_plain_text(body, at, key) || same_text(key, kApiErrorTagKey)) return false;
    std::size_t index = 0;
    while (index < fields.size() && !same_text(fields[index].name(), key)) ++index;
    const std::size_t value_at = at;
    const bool is_text = read_plain_text(body, at, text);
    if (!is_text) {
      // A failed text read may have moved the offset, so the value is read again from its start; a
      // non-ASCII text then fails the major type test.
      at = value_at;
      if (!read_plain_head(body, at, head) || head.major > Major::Negative) return false;
    }
    // An unknown key is ignored, but only after its value has been stepped over.
    if (index == fields.size()) continue;
    const FieldInfo& field = fields[index];
    if ((seen & (1u << index)) != 0 || is_text != (field.type == FieldType::Text)) return false;
    seen |= 1u << index;
    if (is_text) {
      out.set_text(field.slot, MaybeConstText::owned(text));
    } else {
      if (head.argument > kMaxInt32) return false;
      const auto magnitude = static_cast<std::int32_t>(head.argument);
      // CBOR stores a negative n as -1 - n, so argument 4 gives -5 and the largest accepted one
      // gives -2147483648 without overflow.
      out.set_integer(field.slot, head.major == Major::Unsigned ? magnitude : -1 - magnitude);
    }
  }
  // True only when every field was seen: three fields need seen == 7, and 7 + 1 == 1 << 3.
  return seen + 1 == 1u << fields.size();
}

}  // namespace zolva::rpc
