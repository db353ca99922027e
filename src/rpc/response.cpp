// SPDX-License-Identifier: MIT
#include "rpc/response.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "cbor/failure.h"
#include "cbor/reader.h"

namespace zolva::rpc {
namespace {

using cbor::Container;
using cbor::Failure;
using cbor::HeadKind;
using cbor::Reader;
using cbor::ReadResult;

constexpr std::string_view kStatusKey = "status";
constexpr std::string_view kPayloadKey = "payload";

enum class Status : std::uint8_t { Ok, Err };
enum class Key : std::uint8_t { Status, Payload, End };

// The next "status" or "payload" key, or the end of the map; the values of
// all other keys are skipped, with every reading rule applied.
ReadResult<Key> next_known_key(Reader& reader, Container& map) {
  for (;;) {
    ZOLVA_TRY(bool more, reader.next(map));
    if (!more) return Key::End;
    ZOLVA_TRY(std::string_view key, reader.read_key());
    if (key == kStatusKey) return Key::Status;
    if (key == kPayloadKey) return Key::Payload;
    ZOLVA_CHECK(reader.skip());
  }
}

// A text read in one piece; a text that cannot be (too long, or in chunks)
// is refused with the key-reading wording, any other kind as "expected enum".
// Only the text form is taken: a one-pair map naming the variant is refused
// as the wrong kind like any other map.
ReadResult<Status> read_status_text(Reader& reader) {
  ZOLVA_TRY(const cbor::Head head, reader.read_kind_head());
  if (head.kind == HeadKind::Text && (head.indefinite || head.argument > cbor::kScratchSize)) {
    return fail(Failure::invalid_type(cbor::Found::word(cbor::Found::Word::String), cbor::Expected::StrOrBytes));
  }
  reader.push_back(head);
  ZOLVA_TRY(std::string_view text, reader.read_short_string(HeadKind::Text, cbor::Expected::Enum));
  if (text == "ok") return Status::Ok;
  if (text == "err") return Status::Err;
  return fail(Failure::unknown_status(text));
}

// The status value holds one nesting level while it is read.
ReadResult<Status> read_status(Reader& reader) {
  ZOLVA_CHECK(reader.enter());
  auto status = read_status_text(reader);
  reader.leave();
  return status;
}

Response success(cbor::Item item) { return Response::success(std::move(item)); }
Response error(ApiError api_error) { return Response::error(std::move(api_error)); }

template <PayloadKept kKept>
ReadResult<cbor::Item> read_success_payload(Reader& reader) {
  if constexpr (kKept == PayloadKept::Tree) {
    return reader.read_item();
  } else {
    return reader.read_item_outline();
  }
}

// Status first: the payload is decoded as it is read.
template <PayloadKept kKept>
Result<Response, ResponseFailure> decode_streaming(Reader& reader, Container& map) {
  ZOLVA_TRY(Status status, read_status(reader));
  ZOLVA_TRY(Key key, next_known_key(reader, map));
  if (key == Key::Status) return fail(cbor::duplicate_field(kStatusKey));
  if (key == Key::End) return fail(cbor::missing_field(kPayloadKey));
  if (status == Status::Ok) {
    ZOLVA_TRY(cbor::Item item, read_success_payload<kKept>(reader));
    return success(std::move(item));
  }
  ZOLVA_TRY(ApiError api_error, decode_api_error(reader));
  return error(std::move(api_error));
}

// Payload first: it is read and checked by the rules of the buffered form
// until the status is known, and then decoded from its bytes in the body.
template <PayloadKept kKept>
Result<Response, ResponseFailure> decode_buffered(Reader& reader, Container& map) {
  ZOLVA_TRY(const cbor::Head head, reader.read_head());
  reader.push_back(head);
  ZOLVA_CHECK(reader.check_buffered());
  Reader payload = reader.over(reader.input().subspan(head.offset, reader.position() - head.offset));
  ZOLVA_TRY(Key key, next_known_key(reader, map));
  if (key == Key::Payload) return fail(cbor::duplicate_field(kPayloadKey));
  if (key == Key::End) return fail(cbor::missing_field(kStatusKey));
  ZOLVA_TRY(Status status, read_status(reader));
  if (status == Status::Ok) {
    ZOLVA_TRY(cbor::Item item, read_success_payload<kKept>(payload));
    return success(std::move(item));
  }
  ZOLVA_TRY(ApiError api_error, decode_buffered_api_error(payload));
  return error(std::move(api_error));
}

// Below -2^63 an integer is only "large"; the rest are named by value.
String describe_payload_integer(cbor::Integer value) {
  if (!value.negative) return cbor::describe_integer(false, value.argument);
  if (value.argument > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return make_string("large integer");
  }
  return cbor::describe_integer(true, cbor::UInt128{value.argument} + 1);
}

template <PayloadKept kKept>
Result<Response, ResponseFailure> decode(std::span<const std::uint8_t> body) {
  Reader reader(body);
  ZOLVA_TRY(Container map, reader.open_map());
  ZOLVA_TRY(Key first, next_known_key(reader, map));
  if (first == Key::End) return fail(cbor::missing_field(kStatusKey));
  ZOLVA_TRY(Response response,
            first == Key::Status ? decode_streaming<kKept>(reader, map) : decode_buffered<kKept>(reader, map));
  // The response is complete only at the end of its map.
  ZOLVA_TRY(Key key, next_known_key(reader, map));
  if (key == Key::Status) return fail(cbor::duplicate_field(kStatusKey));
  if (key == Key::Payload) return fail(cbor::duplicate_field(kPayloadKey));
  return response;
}

// The plain form's heads: an argument below 24 or in the 1, 2 or 4 bytes
// after the initial byte.
struct PlainHead {
  unsigned major = 0;
  std::uint64_t argument = 0;
};

template <class Word>
Word load(const std::uint8_t* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

bool read_plain_head(std::span<const std::uint8_t> body, std::size_t& at, PlainHead& head) {
  if (at >= body.size()) return false;
  const std::uint8_t initial = body[at++];
  head.major = initial >> 5;
  const unsigned additional = initial & 0x1fu;
  head.argument = additional;
  if (additional < cbor::kAdditionalOneByte) return true;
  if (additional > cbor::kAdditionalFourBytes) return false;
  const std::size_t width = std::size_t{1} << (additional - cbor::kAdditionalOneByte);
  if (body.size() - at < width) return false;
  head.argument = 0;
  for (std::size_t i = 0; i < width; ++i) head.argument = head.argument << 8 | body[at++];
  return true;
}

// A definite text of ASCII bytes, which is valid UTF-8 whatever else.
bool read_plain_text(std::span<const std::uint8_t> body, std::size_t& at, std::string_view& text) {
  PlainHead head;
  if (!read_plain_head(body, at, head) || head.major != static_cast<unsigned>(cbor::Major::Text) ||
      head.argument > body.size() - at) {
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
    for (std::size_t i = 0; i + 8 < size; i += 8) tops |= load<std::uint64_t>(bytes + i);
    tops |= load<std::uint64_t>(bytes + size - 8);
  } else if (size >= 4) {
    tops = load<std::uint32_t>(bytes) | load<std::uint32_t>(bytes + size - 4);
  } else {
    for (std::size_t i = 0; i < size; ++i) tops |= bytes[i];
  }
  return (tops & 0x8080808080808080u) == 0;
}

// Equal texts; most keys differ from a name in their size already.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// {"status": "err", "payload": in the shortest form, compared as two
// words and a half-word held in the code.
constexpr std::string_view kPlainErrorPrefix =
    "\xa2\x66status\x63"
    "err\x67payload";
constexpr std::size_t kPlainErrorPrefixSize = kPlainErrorPrefix.size();  // 20
static_assert(kPlainErrorPrefixSize == 20);

// The prefix's bytes from `offset` as load<Word>() finds them in memory.
template <class Word>
constexpr Word prefix_word(std::size_t offset) {
  Word word = 0;
  for (std::size_t i = 0; i < sizeof(Word); ++i) {
    const std::size_t at = std::endian::native == std::endian::little ? offset + sizeof(Word) - 1 - i : offset + i;
    word = static_cast<Word>(word << 8 | static_cast<unsigned char>(kPlainErrorPrefix[at]));
  }
  return word;
}

bool starts_plain_error(std::span<const std::uint8_t> body) {
  return body.size() > kPlainErrorPrefixSize && load<std::uint64_t>(body.data()) == prefix_word<std::uint64_t>(0) &&
         load<std::uint64_t>(body.data() + 8) == prefix_word<std::uint64_t>(8) &&
         load<std::uint32_t>(body.data() + 16) == prefix_word<std::uint32_t>(16);
}

}  // namespace

bool decode_plain_error(std::span<const std::uint8_t> body, ApiError& out) {
  constexpr auto kMaxInt32 = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  if (!starts_plain_error(body)) return false;
  std::size_t at = kPlainErrorPrefixSize;
  PlainHead head;
  std::string_view key;
  std::string_view text;
  if (!read_plain_head(body, at, head) || head.major != static_cast<unsigned>(cbor::Major::Map) || head.argument == 0 ||
      !read_plain_text(body, at, key) || !same_text(key, kApiErrorTagKey) || !read_plain_text(body, at, text)) {
    return false;
  }
  const std::optional<ApiErrorCode> code = code_from_wire(text);
  if (!code) return false;
  out = ApiError::of(*code);
  const std::span<const FieldInfo> fields = fields_of(*code);
  unsigned seen = 0;
  for (std::uint64_t pairs = head.argument - 1; pairs != 0; --pairs) {
    if (!read_plain_text(body, at, key) || same_text(key, kApiErrorTagKey)) return false;
    std::size_t index = 0;
    while (index < fields.size() && !same_text(fields[index].name(), key)) ++index;
    const std::size_t value_at = at;
    const bool is_text = read_plain_text(body, at, text);
    if (!is_text) {
      at = value_at;
      if (!read_plain_head(body, at, head) || head.major > static_cast<unsigned>(cbor::Major::Negative)) return false;
    }
    if (index == fields.size()) continue;
    const FieldInfo& field = fields[index];
    if ((seen & (1u << index)) != 0 || is_text != (field.type == FieldType::Text)) return false;
    seen |= 1u << index;
    if (is_text) {
      out.set_text(field.slot, MaybeConstText::owned(text));
    } else {
      if (head.argument > kMaxInt32) return false;
      const auto magnitude = static_cast<std::int32_t>(head.argument);
      out.set_integer(field.slot, head.major == 0 ? magnitude : -1 - magnitude);
    }
  }
  return seen + 1 == 1u << fields.size();
}

Result<Response, ResponseFailure> decode_response(std::span<const std::uint8_t> body, PayloadKept kept) {
  return kept == PayloadKept::Tree ? decode<PayloadKept::Tree>(body) : decode<PayloadKept::Outline>(body);
}

Result<Response, ResponseFailure> decode_response_outline(std::span<const std::uint8_t> body) {
  return decode<PayloadKept::Outline>(body);
}

std::size_t payload_description_room(const cbor::Item& payload) noexcept {
  constexpr std::size_t kWords = 64;  // the longest description but a text's
  if (payload.kind() != cbor::Kind::Text) return kWords;
  return payload.as_text().size() + payload.as_text().size() / 4 + kWords;
}

void append_payload_description(TextBuilder& out, const cbor::Item& payload, unsigned levels) {
  const auto word = [&out, levels](std::string_view text) { append_escaped(out, text, levels); };
  switch (payload.kind()) {
    case cbor::Kind::Integer: return word(describe_payload_integer(payload.as_integer()));
    case cbor::Kind::Float: return word(cbor::Found::floating(payload.as_float()).describe());
    case cbor::Kind::Text: {
      // The text quoted within the description: its quotes at this level,
      // its bytes one level deeper.
      word("string \"");
      append_escaped(out, payload.as_text(), levels + 1);
      word("\"");
      return;
    }
    case cbor::Kind::Bytes: return word("byte array");
    case cbor::Kind::Bool:
      return word(cbor::Found::word(payload.as_bool() ? cbor::Found::Word::True : cbor::Found::Word::False).describe());
    case cbor::Kind::Null: return word("null");
    case cbor::Kind::Tag: return word("tag");
    case cbor::Kind::Array: return word("sequence");
    case cbor::Kind::Map: return word("map");
  }
}

}  // namespace zolva::rpc
