// The CBOR writer: shortest heads, definite lengths, preferred float widths.
// It appends to a growable buffer and cannot fail but by running out of
// memory, which is fatal.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "../memory.h"
#include "item.h"

namespace zolva::cbor {

enum class Major : std::uint8_t {
  Unsigned = 0,
  Negative = 1,
  Bytes = 2,
  Text = 3,
  Array = 4,
  Map = 5,
  Tag = 6,
  Simple = 7,
};

void write_head(Bytes& out, Major major, std::uint64_t argument);
void write_text(Bytes& out, std::string_view text);
void write_bytes(Bytes& out, std::span<const std::uint8_t> bytes);
void write_float(Bytes& out, double value);
void write_item(Bytes& out, const Item& item);

}  // namespace zolva::cbor
