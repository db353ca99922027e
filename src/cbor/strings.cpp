// SPDX-License-Identifier: MIT
// Byte and text strings: in one piece when they fit the scratch area's
// bound, or in pieces of at most that size with UTF-8 checked piece by
// piece.
#include <algorithm>

#include "base/utf8.h"
#include "cbor/reader.h"

namespace zolva::cbor {

// A string that fits the scratch area's bound is checked as a whole; anything else
// goes in pieces.
ReadResult<void> Reader::read_string(const Head& head, Sink& sink) {
  if (head.indefinite || head.argument > kScratchSize) return read_in_pieces(head, sink);
  ZOLVA_TRY(const auto content, take(head.argument));
  if (head.kind == HeadKind::Text && !is_valid_utf8(content)) return fail(Failure::syntax(head.offset));
  sink.reserve(content.size());
  sink.append(content);
  return Ok{};
}

// Chunks of an indefinite string may be indefinite themselves; they are
// taken in place, so the depth is a counter rather than recursion.
ReadResult<void> Reader::read_in_pieces(const Head& head, Sink& sink) {
  if (!head.indefinite) {
    sink.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(head.argument, remaining())));
    return read_chunk(head, sink);
  }
  std::uint64_t open = 1;
  while (open > 0) {
    ZOLVA_TRY(const Head chunk, read_head());
    if (chunk.kind == HeadKind::Break) {
      --open;
    } else if (chunk.kind != head.kind) {
      return fail(Failure::syntax(chunk.offset));
    } else if (chunk.indefinite) {
      ++open;
    } else {
      ZOLVA_CHECK(read_chunk(chunk, sink));
    }
  }
  return Ok{};
}

// One definite chunk, piece by piece. The bytes of a UTF-8 sequence cut by
// the end of a piece are checked again with the next piece; they lie just
// before it in the input, so nothing is copied to carry them.
ReadResult<void> Reader::read_chunk(const Head& chunk, Sink& sink) {
  const bool text = chunk.kind == HeadKind::Text;
  std::uint64_t consumed = 0;
  std::size_t carried = 0;
  while (consumed < chunk.argument) {
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.argument - consumed, kScratchSize - carried));
    ZOLVA_TRY(const auto piece, take(size));
    if (!text) {
      sink.append(piece);
      consumed += size;
      continue;
    }
    const std::span<const std::uint8_t> checked(piece.data() - carried, carried + size);
    const std::size_t valid = valid_utf8_prefix(checked);
    const bool more = consumed + size < chunk.argument;
    carried = checked.size() - valid;
    if (carried != 0 && !(more && is_incomplete_utf8(checked.subspan(valid)))) {
      return fail(Failure::syntax(chunk.offset + consumed));
    }
    sink.append(checked.first(valid));
    consumed += size;
  }
  return Ok{};
}

// Keys and short texts come this way on every response: the bounds are
// checked here rather than through take(), whose result costs more than
// the rest of reading a key.
ReadResult<std::string_view> Reader::read_in_place(const Head& head) {
  if (head.argument > remaining()) {
    position_ = input_.size();
    return fail(Failure::io());
  }
  const auto size = static_cast<std::size_t>(head.argument);
  const std::span<const std::uint8_t> content = input_.subspan(position_, size);
  position_ += size;
  if (head.kind == HeadKind::Text && !is_valid_utf8(content)) return fail(Failure::syntax(head.offset));
  return std::string_view(reinterpret_cast<const char*>(content.data()), size);
}

namespace {

bool fits_scratch(const Head& head) { return !head.indefinite && head.argument <= kScratchSize; }

}  // namespace

ReadResult<std::string_view> Reader::read_key() {
  ZOLVA_TRY(const Head head, read_kind_head());
  if ((head.kind != HeadKind::Text && head.kind != HeadKind::Bytes) || !fits_scratch(head)) {
    return fail(Failure::invalid_type(found(head), Expected::StrOrBytes));
  }
  return read_in_place(head);
}

ReadResult<std::string_view> Reader::read_short_string(HeadKind kind, Expected expected) {
  ZOLVA_TRY(const Head head, read_kind_head());
  if (head.kind != kind || !fits_scratch(head)) return fail(Failure::invalid_type(found(head), expected));
  return read_in_place(head);
}

ReadResult<std::string_view> Reader::read_string_value(String& spill) {
  ZOLVA_TRY(const Head head, read_head());
  if (fits_scratch(head)) return read_in_place(head);
  spill.clear();
  Sink sink{nullptr, &spill};
  ZOLVA_CHECK(read_in_pieces(head, sink));
  return std::string_view(spill);
}

ReadResult<String> Reader::read_text() {
  ZOLVA_TRY(const Head head, read_kind_head());
  if (head.kind != HeadKind::Text) return fail(Failure::invalid_type(found(head), Expected::String));
  String text;
  Sink sink{nullptr, &text};
  ZOLVA_CHECK(read_in_pieces(head, sink));
  return text;
}

}  // namespace zolva::cbor
