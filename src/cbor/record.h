// SPDX-License-Identifier: MIT
// Reading a record: a map whose keys name fields. Values of other keys are
// skipped whole; a repeated field is refused before its value is read.
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "cbor/reader.h"

namespace zolva::cbor {

// Calls `on_field(index)` with the reader positioned at the value of
// fields[index]; it must read that value. Returns the set of fields seen
// (bit i for fields[i]); the caller fills in or refuses missing ones.
// `fields`: the names, by index (an array of std::string_view, a TextTable).
template <class Fields, class OnField>
ReadResult<std::uint64_t> read_record(Reader& reader, const Fields& fields, OnField&& on_field) {
  ZOLVA_TRY(Container map, reader.open_map());
  std::uint64_t seen = 0;
  for (;;) {
    ZOLVA_TRY(bool more, reader.next(map));
    if (!more) break;
    ZOLVA_TRY(std::string_view key, reader.read_key());
    std::size_t index = 0;
    // Most names differ from the key in their size already: that is
    // compared in place, the bytes only where it matches.
    const auto named = [&key](std::string_view name) {
      return name.size() == key.size() && (key.empty() || std::memcmp(name.data(), key.data(), key.size()) == 0);
    };
    while (index < std::size(fields) && !named(fields[index])) ++index;
    if (index == std::size(fields)) {
      ZOLVA_CHECK(reader.skip());
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << index;
    if ((seen & bit) != 0) return fail(duplicate_field(fields[index]));
    seen |= bit;
    ZOLVA_CHECK(on_field(index));
  }
  return seen;
}

}  // namespace zolva::cbor
