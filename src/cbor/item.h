// SPDX-License-Identifier: MIT
// The CBOR item tree: the generic value the library writes (request
// parameters) and reads (the payload of a successful response).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "base/memory.h"
#include "cbor/head.h"
#include "cbor/node.h"

namespace zolva::cbor {

using zolva::Int128;
using zolva::UInt128;

// A whole number from -2^64 to 2^64-1, kept as CBOR carries it: the value is
// `argument` when not negative, and -1 - `argument` when negative.
struct Integer {
  bool negative = false;
  std::uint64_t argument = 0;

  static constexpr Integer from_u64(std::uint64_t v) { return {false, v}; }
  static constexpr Integer from_i64(std::int64_t v) {
    return v < 0 ? Integer{true, static_cast<std::uint64_t>(-1 - v)} : Integer{false, static_cast<std::uint64_t>(v)};
  }
  constexpr Int128 value() const {
    return negative ? -1 - static_cast<Int128>(argument) : static_cast<Int128>(argument);
  }
  friend constexpr bool operator==(const Integer&, const Integer&) = default;
};

enum class Kind : std::uint8_t { Integer, Bytes, Float, Text, Bool, Null, Tag, Array, Map };

// 32 bytes whatever the kind: the kind, an integer's sign or a bool, and one
// payload (an integer's argument, a double, a string's bytes, a container's
// children, or a tag's number and boxed item).
class Item : public detail::NodeBase<Item, Kind, Kind::Null> {
 public:
  Item() = default;  // null

  static Item integer(Integer value) {
    Item item(Kind::Integer, value.negative);
    item.payload_.bits = value.argument;
    return item;
  }
  static Item integer(std::int64_t value) { return integer(Integer::from_i64(value)); }
  static Item unsigned_integer(std::uint64_t value) { return integer(Integer::from_u64(value)); }
  // Numbers outside -2^64..2^64-1 become bignums (tag 2 or 3 over the magnitude).
  static Item from_int128(Int128 value);
  static Item bytes(std::span<const std::uint8_t> content) { return string(Kind::Bytes, content); }
  // `content` must be valid UTF-8.
  static Item text(std::string_view content) {
    return string(Kind::Text, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
  }
  // Bytes or Text (valid UTF-8) with the given content.
  static Item string(Kind kind, std::span<const std::uint8_t> content) {
    Item item(kind);
    item.start_string(content);
    return item;
  }
  static Item floating(double value) {
    Item item(Kind::Float);
    item.payload_.bits = std::bit_cast<std::uint64_t>(value);
    return item;
  }
  static Item boolean(bool value) { return Item(Kind::Bool, value); }
  static Item null() { return Item(); }
  static Item tag(std::uint64_t number, Item enclosed) {
    Item item(Kind::Tag);
    item.payload_.boxed = {number, box(std::move(enclosed))};
    return item;
  }
  static Item array(Vector<Item>&& elements = {}) {
    Item item = container(Kind::Array, elements.size());
    for (Item& element : elements) item.payload_.children.push(std::move(element));
    return item;
  }
  // An empty map with room for `pairs` pairs.
  static Item map(std::size_t pairs = 0) { return container(Kind::Map, 2 * pairs); }
  // An array or map that takes over `children` (a map's keys and values
  // interleaved) at their exact size. They are left relocated: their storage
  // is to be reused or freed, and none of them destroyed.
  static Item container(Kind kind, std::span<Item> children) {
    Item item(kind);
    item.adopt_children(children);
    return item;
  }

  // What a kind keeps in the payload.
  [[gnu::always_inline]] static constexpr detail::Holds holds(Kind kind) noexcept {
    switch (kind) {
      case Kind::Bytes:
      case Kind::Text: return detail::Holds::String;
      case Kind::Array:
      case Kind::Map: return detail::Holds::Children;
      case Kind::Tag: return detail::Holds::Boxed;
      default: return detail::Holds::Scalar;
    }
  }

  // Each accessor is for the kinds it names; another kind is a fault.
  Integer as_integer() const noexcept { return {expect(Kind::Integer).flag_, payload_.bits}; }
  double as_float() const noexcept { return std::bit_cast<double>(expect(Kind::Float).payload_.bits); }
  bool as_bool() const noexcept { return expect(Kind::Bool).flag_; }
  std::uint64_t tag_number() const noexcept { return expect(Kind::Tag).payload_.boxed.number; }
  const Item& tagged() const noexcept { return *expect(Kind::Tag).payload_.boxed.inner; }
  // Bytes and Text content.
  std::span<const std::uint8_t> data() const noexcept { return expect(Kind::Bytes, Kind::Text).payload_.chars.view(); }
  std::string_view as_text() const noexcept {
    const auto content = expect(Kind::Text).payload_.chars.view();
    return {reinterpret_cast<const char*>(content.data()), content.size()};
  }
  // Where the reader appends a Bytes or Text item's content as it arrives.
  detail::Chars& string_storage() noexcept { return const_cast<Item&>(expect(Kind::Bytes, Kind::Text)).payload_.chars; }

  // Array elements.
  std::span<const Item> elements() const noexcept { return expect(Kind::Array).payload_.children.view(); }
  void push(Item element) { expect(Kind::Array).payload_.children.push(std::move(element)); }

  // Map pairs, in the order they were added; keys may repeat.
  std::size_t pair_count() const noexcept { return expect(Kind::Map).payload_.children.size / 2; }
  const Item& key(std::size_t i) const noexcept { return expect(Kind::Map).payload_.children.data[2 * i]; }
  const Item& value(std::size_t i) const noexcept { return expect(Kind::Map).payload_.children.data[2 * i + 1]; }
  void add_pair(Item key, Item value) {
    detail::Children<Item>& children = expect(Kind::Map).payload_.children;
    children.push(std::move(key));
    children.push(std::move(value));
  }

  // Structural equality; floats compare by bit pattern, so NaN equals itself.
  friend bool operator==(const Item& a, const Item& b);

 private:
  explicit Item(Kind kind, bool flag = false) noexcept : NodeBase(kind, flag) {}
  std::span<const Item> children() const noexcept { return payload_.children.view(); }

  static Item container(Kind kind, std::size_t reserved) {
    Item item(kind);
    item.start_children(reserved);
    return item;
  }

  const Item& expect(Kind kind) const noexcept { return expect(kind, kind); }
  const Item& expect(Kind one, Kind other) const noexcept {
    if (kind_ != one && kind_ != other) [[unlikely]] {
      internal_fault("zolva: an item was read as another kind");
    }
    return *this;
  }
  Item& expect(Kind kind) noexcept {
    static_cast<const Item&>(*this).expect(kind);
    return *this;
  }
};

static_assert(sizeof(Item) <= 32);

// The magnitude of a bignum: big-endian, without leading zero bytes.
Bytes big_endian_magnitude(UInt128 magnitude);

}  // namespace zolva::cbor
