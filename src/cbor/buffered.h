// SPDX-License-Identifier: MIT
// The buffered form: a generic value that holds part of a message before its
// meaning is known. No tags, and integers only from -2^63 to 2^64-1.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "base/memory.h"
#include "cbor/item.h"
#include "cbor/node.h"
#include "cbor/reader.h"

namespace zolva::cbor {

enum class BufferedKind : std::uint8_t { Unsigned, Negative, Float, Text, Bytes, Bool, Null, Array, Map };

// 32 bytes whatever the kind, laid out as an Item is.
class Buffered : public detail::NodeBase<Buffered, BufferedKind, BufferedKind::Null> {
 public:
  Buffered() = default;  // null

  static Buffered unsigned_integer(std::uint64_t value) { return scalar(BufferedKind::Unsigned, value); }
  // -2^63 .. -1
  static Buffered negative_integer(std::int64_t value) {
    return scalar(BufferedKind::Negative, static_cast<std::uint64_t>(value));
  }
  static Buffered floating(double value) { return scalar(BufferedKind::Float, std::bit_cast<std::uint64_t>(value)); }
  static Buffered boolean(bool value) { return Buffered(BufferedKind::Bool, value); }
  static Buffered null() { return Buffered(); }
  // Text (valid UTF-8) or Bytes.
  static Buffered string(BufferedKind kind, std::span<const std::uint8_t> content) {
    Buffered value(kind);
    value.start_string(content);
    return value;
  }
  // An array or map that takes over `children` (a map's keys and values
  // interleaved), which are left relocated (see Item::container).
  static Buffered container(BufferedKind kind, std::span<Buffered> children) {
    Buffered value(kind);
    value.adopt_children(children);
    return value;
  }

  // Constructors and holds() take the shape of Item's: both kinds of node
  // stand on one NodeBase, and each says for its own kinds which payload
  // they keep.
  [[gnu::always_inline]] static constexpr detail::Holds holds(BufferedKind kind) noexcept {
    switch (kind) {
      case BufferedKind::Text:
      case BufferedKind::Bytes: return detail::Holds::String;
      case BufferedKind::Array:
      case BufferedKind::Map: return detail::Holds::Children;
      default: return detail::Holds::Scalar;
    }
  }

  // Each accessor is for the kinds it names; another kind is a fault.
  std::uint64_t unsigned_value() const noexcept { return expect(BufferedKind::Unsigned).payload_.bits; }
  std::int64_t negative_value() const noexcept {
    return static_cast<std::int64_t>(expect(BufferedKind::Negative).payload_.bits);
  }
  double float_value() const noexcept { return std::bit_cast<double>(expect(BufferedKind::Float).payload_.bits); }
  bool bool_value() const noexcept { return expect(BufferedKind::Bool).flag_; }
  // Text and Bytes.
  std::span<const std::uint8_t> data() const noexcept {
    return expect(BufferedKind::Text, BufferedKind::Bytes).payload_.chars.view();
  }
  std::string_view text() const noexcept { return {reinterpret_cast<const char*>(data().data()), data().size()}; }
  // Where the reader appends a string's content as it arrives.
  detail::Chars& string_storage() noexcept {
    return const_cast<Buffered&>(expect(BufferedKind::Text, BufferedKind::Bytes)).payload_.chars;
  }
  // Array elements; Map keys and values interleaved.
  std::span<const Buffered> children() const noexcept {
    return expect(BufferedKind::Array, BufferedKind::Map).payload_.children.view();
  }
  std::span<Buffered> children() noexcept {
    return const_cast<Buffered&>(expect(BufferedKind::Array, BufferedKind::Map)).payload_.children.view();
  }
  std::size_t pair_count() const noexcept { return children().size() / 2; }

 private:
  explicit Buffered(BufferedKind kind, bool flag = false) noexcept : NodeBase(kind, flag) {}
  static Buffered scalar(BufferedKind kind, std::uint64_t bits) {
    Buffered value(kind);
    value.payload_.bits = bits;
    return value;
  }
  const Buffered& expect(BufferedKind one, BufferedKind other) const noexcept {
    if (kind_ != one && kind_ != other) [[unlikely]] {
      internal_fault("zolva: a buffered value was read as another kind");
    }
    return *this;
  }
  const Buffered& expect(BufferedKind kind) const noexcept { return expect(kind, kind); }
};

static_assert(sizeof(Buffered) <= 32);

// One complete item from `reader` into the buffered form.
ReadResult<Buffered> read_buffered(Reader& reader);

// Cannot fail: every buffered kind has an item-tree counterpart. Not on the
// notify call's path: zolva-inspect prints a buffered value through it, and
// the reader's tests and fuzz target compare the two forms with it.
Item to_item(Buffered&& buffered);

}  // namespace zolva::cbor
