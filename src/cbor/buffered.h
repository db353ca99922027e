// SPDX-License-Identifier: MIT
// The buffered form: a generic value that holds part of a message before its
// meaning is known. No tags, and integers only from -2^63 to 2^64-1.
#pragma once

#include <cstdint>
#include <string_view>

#include "../base/memory.h"
#include "item.h"

namespace zolva::cbor {

enum class BufferedKind : std::uint8_t { Unsigned, Negative, Float, Text, Bytes, Bool, Null, Array, Map };

struct Buffered {
  BufferedKind kind = BufferedKind::Null;
  std::uint64_t unsigned_value = 0;  // Unsigned
  std::int64_t negative_value = 0;   // Negative (-2^63 .. -1)
  double float_value = 0.0;          // Float
  bool bool_value = false;           // Bool
  Bytes data;                        // Text (valid UTF-8) and Bytes
  Vector<Buffered> children;         // Array elements; Map keys and values interleaved

  std::string_view text() const noexcept { return {reinterpret_cast<const char*>(data.data()), data.size()}; }
  std::size_t pair_count() const noexcept { return children.size() / 2; }
};

// Cannot fail: every buffered kind has an item-tree counterpart.
Item to_item(Buffered&& buffered);

}  // namespace zolva::cbor
