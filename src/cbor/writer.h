// SPDX-License-Identifier: MIT
// The CBOR writer: shortest heads, definite lengths, preferred float widths.
// It appends to a growable buffer and cannot fail but by running out of
// memory, which is fatal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/memory.h"
#include "cbor/head.h"
#include "cbor/item.h"

namespace zolva::cbor {

// One head in its shortest form: the argument inline up to 23, else in 1, 2,
// 4 or 8 big-endian bytes.
void write_head(Bytes& out, Major major, std::uint64_t argument);
void write_text(Bytes& out, std::string_view text);
void write_bytes(Bytes& out, std::span<const std::uint8_t> bytes);
// The narrowest of half, single and double width that widens back to the
// same 64 bits. A NaN narrows to half keeping its sign and top 10 fraction
// bits with the quiet bit set, and to single keeping its top 23.
void write_float(Bytes& out, double value);
// The item and everything inside it; map pairs in stored order.
void write_item(Bytes& out, const Item& item);

// Writes a record as a map of its fields in declaration order: the map head
// on construction, then one field() call per field, each key the field's name.
class RecordWriter {
 public:
  RecordWriter(Bytes& out, std::size_t field_count) : out_(out) { write_head(out_, Major::Map, field_count); }

  RecordWriter& field(std::string_view name, std::string_view text) {
    write_text(out_, name);
    write_text(out_, text);
    return *this;
  }
  RecordWriter& field(std::string_view name, const Item& item) {
    write_text(out_, name);
    write_item(out_, item);
    return *this;
  }

 private:
  Bytes& out_;
};

}  // namespace zolva::cbor
