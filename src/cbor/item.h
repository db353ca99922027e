// SPDX-License-Identifier: MIT
// The CBOR item tree: the generic value the library writes (request
// parameters) and reads (the payload of a successful response).
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "../base/memory.h"

namespace zolva::cbor {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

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

class Item {
 public:
  Item() = default;  // null

  static Item integer(Integer value) {
    Item item(Kind::Integer);
    item.integer_ = value;
    return item;
  }
  static Item integer(std::int64_t value) { return integer(Integer::from_i64(value)); }
  static Item unsigned_integer(std::uint64_t value) { return integer(Integer::from_u64(value)); }
  // Numbers outside -2^64..2^64-1 become bignums (tag 2 or 3 over the magnitude).
  static Item from_int128(Int128 value);
  static Item bytes(std::span<const std::uint8_t> content) {
    Item item(Kind::Bytes);
    item.data_.assign(content.begin(), content.end());
    return item;
  }
  static Item bytes(Bytes&& content) {
    Item item(Kind::Bytes);
    item.data_ = std::move(content);
    return item;
  }
  static Item text(std::string_view content) {
    Item item(Kind::Text);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(content.data());
    item.data_.assign(begin, begin + content.size());
    return item;
  }
  // `content` must be valid UTF-8.
  static Item text(Bytes&& content) {
    Item item(Kind::Text);
    item.data_ = std::move(content);
    return item;
  }
  static Item floating(double value) {
    Item item(Kind::Float);
    item.float_ = value;
    return item;
  }
  static Item boolean(bool value) {
    Item item(Kind::Bool);
    item.bool_ = value;
    return item;
  }
  static Item null() { return Item(); }
  static Item tag(std::uint64_t number, Item enclosed) {
    Item item(Kind::Tag);
    item.tag_ = number;
    item.children_.reserve(1);
    item.children_.push_back(std::move(enclosed));
    return item;
  }
  static Item array(Vector<Item>&& elements = {}) {
    Item item(Kind::Array);
    item.children_ = std::move(elements);
    return item;
  }
  // An empty map with room for `pairs` pairs.
  static Item map(std::size_t pairs = 0) {
    Item item(Kind::Map);
    item.children_.reserve(pairs * 2);
    return item;
  }

  Kind kind() const noexcept { return kind_; }

  Integer as_integer() const noexcept { return integer_; }
  double as_float() const noexcept { return float_; }
  bool as_bool() const noexcept { return bool_; }
  std::uint64_t tag_number() const noexcept { return tag_; }
  // Bytes and Text content.
  std::span<const std::uint8_t> data() const noexcept { return data_; }
  std::string_view as_text() const noexcept { return {reinterpret_cast<const char*>(data_.data()), data_.size()}; }
  const Item& tagged() const noexcept { return children_.front(); }

  // Array elements.
  std::span<const Item> elements() const noexcept { return children_; }
  void push(Item element) { children_.push_back(std::move(element)); }

  // Map pairs, in the order they were added; keys may repeat.
  std::size_t pair_count() const noexcept { return children_.size() / 2; }
  const Item& key(std::size_t i) const noexcept { return children_[2 * i]; }
  const Item& value(std::size_t i) const noexcept { return children_[2 * i + 1]; }
  void add_pair(Item key, Item value) {
    children_.push_back(std::move(key));
    children_.push_back(std::move(value));
  }

  // Structural equality; floats compare by bit pattern, so NaN equals itself.
  friend bool operator==(const Item& a, const Item& b);

 private:
  explicit Item(Kind kind) : kind_(kind) {}

  Kind kind_ = Kind::Null;
  bool bool_ = false;
  Integer integer_{};
  double float_ = 0.0;
  std::uint64_t tag_ = 0;
  Bytes data_;
  Vector<Item> children_;  // array elements; the tagged item; map keys and values interleaved
};

}  // namespace zolva::cbor
