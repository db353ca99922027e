// SPDX-License-Identifier: MIT
// The CBOR reader: an explicit state over one input buffer, with a nesting
// budget of 256 and a one-head look-ahead. Strings read in one piece (the
// scratch area's 4096 bytes at most) and keys are viewed where they stand in
// the input, which outlives the reader, so nothing is copied or zero-filled
// for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/memory.h"
#include "base/result.h"
#include "cbor/failure.h"
#include "cbor/head.h"
#include "cbor/item.h"

namespace zolva::cbor {

namespace detail {
struct Level;
}  // namespace detail

class Buffered;

inline constexpr std::size_t kScratchSize = 4096;
inline constexpr unsigned kNestingBudget = 256;
inline constexpr std::size_t kMaxReservedPairs = 16384;     // buffered map pre-sizing cap
inline constexpr std::size_t kMaxReservedElements = 32768;  // buffered array pre-sizing cap

enum class HeadKind : std::uint8_t { Unsigned, Negative, Bytes, Text, Array, Map, Tag, Float, Simple, Break };

struct Head {
  HeadKind kind = HeadKind::Unsigned;
  bool indefinite = false;     // Bytes, Text, Array, Map
  std::uint64_t argument = 0;  // integer argument, length, count, tag number or simple value
  double number = 0.0;         // Float, widened to double
  std::size_t offset = 0;      // offset of the initial byte
};

// What a wrong-kind failure names as found for a head, and its description:
// "integer `24`", "sequence", "floating point `1.5`", ...
Found found(const Head& head) noexcept;
inline String describe(const Head& head) { return found(head).describe(); }
// "integer `<value>`" for any value from -2^128 to 2^128-1, given as its sign
// and magnitude.
inline String describe_integer(bool negative, UInt128 magnitude) {
  return Found::integer(negative, magnitude).describe();
}

template <class T>
using ReadResult = Result<T, Failure>;

// The double that a float head (additional information 25, 26 or 27)
// carries in its argument, widened by the IEEE 754 rules.
double widen_float(std::uint8_t additional, std::uint64_t argument) noexcept;

// Iteration state of an opened map or array. Call Reader::next() before each
// entry (before each key of a map), then read the entry; next() returns false
// at the end, having consumed the break of an indefinite container and given
// back the nesting level. For a byte string opened as an array, next() places
// each byte as an unsigned integer head in the look-ahead slot, so the entry
// is read like any other.
struct Container {
  bool indefinite = false;
  std::uint64_t remaining = 0;  // definite containers: entries still to come
  bool from_bytes = false;      // open_array() over a byte string
  Bytes bytes;                  // the byte string's content when from_bytes
};

class Reader {
 public:
  using Scratch = std::span<std::uint8_t, kScratchSize>;

  explicit Reader(std::span<const std::uint8_t> input) noexcept;
  // For callers that still hold a scratch area of their own: it is not
  // written.
  Reader(std::span<const std::uint8_t> input, Scratch /*scratch*/) noexcept : Reader(input) {}

  std::size_t position() const noexcept;
  // Bytes of input after the position.
  std::size_t remaining() const noexcept { return position_ < input_.size() ? input_.size() - position_ : 0; }
  unsigned budget() const noexcept;

  // The next head (from the look-ahead slot when one waits there). Inline
  // for the common head: one byte, no look-ahead waiting.
  [[gnu::always_inline]] ReadResult<Head> read_head() {
    if (!pending_ && position_ < input_.size()) {
      const std::uint8_t initial = input_[position_];
      const auto major = static_cast<unsigned>(major_of(initial));
      const std::uint8_t additional = additional_of(initial);
      if (additional < kAdditionalOneByte && major < 7) {
        const Head head{kMajorKinds[major], false, additional, 0.0, position_};
        ++position_;
        return head;
      }
    }
    return read_head_in_full();
  }
  // The next head with every tag in front of it dropped.
  ReadResult<Head> read_kind_head();
  // Puts a head just read back into the look-ahead slot, which must be
  // empty: it holds one head, and a second is a fault.
  void push_back(const Head& head) noexcept;

  // One complete item into the item tree.
  ReadResult<Item> read_item();
  // The same by the general walk alone, without the tight loop that
  // read_item() takes the common shapes with: the reference that tests and
  // fuzzing hold the loop against.
  ReadResult<Item> read_item_walked();
  // Reads one complete item with every rule applied, and drops it.
  ReadResult<void> skip();
  // Reads one complete item by the rules of the buffered form, and drops
  // it: what read_buffered() (cbor/buffered.h) accepts and refuses, without building nodes.
  ReadResult<void> check_buffered();
  // Reads one complete item as read_item() does but keeps only its top
  // level: an array or map comes back empty, a tag over null.
  ReadResult<Item> read_item_outline();

  // A key naming a field or variant: text or byte string, definite, at
  // most 4096 bytes, tags in front dropped. The view points into the input.
  ReadResult<std::string_view> read_key();

  // Tags in front dropped; costs one nesting level, given back when
  // next() reports the end.
  ReadResult<Container> open_map();
  // As open_map(); a byte string is accepted too (from_bytes, no budget).
  ReadResult<Container> open_array();
  ReadResult<bool> next(Container& container);

  // Text of any length, definite or in chunks, read in pieces.
  ReadResult<String> read_text();
  // A string read in one piece (definite, at most 4096 bytes; text
  // validated), viewed in the input. Tags in front are dropped. Anything
  // else is a wrong-kind failure with `expected` as the expectation word.
  ReadResult<std::string_view> read_short_string(HeadKind kind, Expected expected);

  // The content of the text or byte string whose head comes next: in the
  // input when it is definite and fits the scratch area's bound, else in
  // `spill`; read as read_item() reads strings. A view into `spill` stays
  // valid until it is used again.
  ReadResult<std::string_view> read_string_value(String& spill);

  // The whole input, and a fresh reader over part of it (a stretch read
  // before).
  std::span<const std::uint8_t> input() const noexcept { return input_; }
  Reader over(std::span<const std::uint8_t> part) const noexcept;

  // True when the next item is null or undefined, which
  // is consumed; otherwise the head is pushed back for the caller's read.
  ReadResult<bool> read_null();

  // Nesting budget for decoders that enter a level on their own.
  ReadResult<void> enter();
  void leave() noexcept;

 private:
  // The buffered form is read by the general walk with its own builder.
  friend ReadResult<Buffered> read_buffered(Reader& reader);

  // Where string content goes while it is read: bytes, text, a value's
  // string, or nowhere.
  struct Sink {
    Bytes* bytes = nullptr;
    String* text = nullptr;
    detail::Chars* chars = nullptr;
    [[gnu::always_inline]] void reserve(std::size_t size) {
      if (bytes != nullptr) bytes->reserve(bytes->size() + size);
      if (text != nullptr) text->reserve(text->size() + size);
      if (chars != nullptr) chars->reserve(chars->view().size() + size);
    }
    [[gnu::always_inline]] void append(std::span<const std::uint8_t> piece) {
      if (bytes != nullptr) bytes->insert(bytes->end(), piece.begin(), piece.end());
      if (text != nullptr) text->append(reinterpret_cast<const char*>(piece.data()), piece.size());
      if (chars != nullptr) chars->append(piece);
    }
  };

  static constexpr HeadKind kMajorKinds[] = {HeadKind::Unsigned, HeadKind::Negative, HeadKind::Bytes, HeadKind::Text,
                                             HeadKind::Array,    HeadKind::Map,      HeadKind::Tag};
  ReadResult<Head> read_head_in_full();

  [[gnu::always_inline]] ReadResult<std::span<const std::uint8_t>> take(std::uint64_t count) {
    if (count > remaining()) {
      position_ = input_.size();
      return fail(Failure::io());
    }
    const auto piece = input_.subspan(position_, static_cast<std::size_t>(count));
    position_ += piece.size();
    return piece;
  }
  ReadResult<void> read_string(const Head& head, Sink& sink);
  ReadResult<void> read_in_pieces(const Head& head, Sink& sink);
  ReadResult<void> read_chunk(const Head& chunk, Sink& sink);
  ReadResult<std::string_view> read_in_place(const Head& head);
  ReadResult<std::optional<UInt128>> read_bignum(const Head& tag);
  // `buffered_rules`: skipping (SkipBuild) by the rules of the buffered form.
  template <class Build>
  ReadResult<typename Build::Value> read_any(bool buffered_rules = false);
  ReadResult<bool> wants_item(detail::Level& level);
  template <class Build>
  ReadResult<typename Build::Value> read_common();
  enum class Took : std::uint8_t { Nothing, Value, Level };
  template <class Build, class Levels>
  Took take_common(Levels& levels, std::size_t& at);
  template <class Build, class Levels>
  static bool take_common_simple(Levels& levels, std::uint8_t additional, std::uint64_t argument);
  // enter() without a failure value, for the tight loop.
  bool try_enter() noexcept {
    if (budget_ == 0) return false;
    --budget_;
    return true;
  }
  template <class Build>
  ReadResult<typename Build::Value> read_scalar(const Head& head, bool buffered_rules);

  std::span<const std::uint8_t> input_;
  std::size_t position_ = 0;
  unsigned budget_ = kNestingBudget;
  std::optional<Head> pending_;
};

}  // namespace zolva::cbor
