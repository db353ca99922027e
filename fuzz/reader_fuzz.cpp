// SPDX-License-Identifier: MIT
// Arbitrary bytes through every way of reading one item. The three generic
// targets, and the item tree read by the general walk alone, must agree on
// what they accept, and whatever the item tree accepts
// must survive writing and reading back.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cbor/buffered.h"
#include "cbor/reader.h"
#include "cbor/writer.h"

namespace zolva::cbor {
namespace {

using Input = std::span<const std::uint8_t>;

void require(bool condition) {
  if (!condition) std::abort();
}

// What reading the writer's bytes for `item` gives. Only one kind changes: a
// tag 2 or 3 directly over a byte string of at most 16 bytes was an ordinary
// tag when it was read (its byte string came in chunks), but is written as
// a bignum. `too_large` is set when that bignum cannot be read back.
Item as_read_back(const Item& item, bool& too_large) {
  switch (item.kind()) {
    case Kind::Tag: {
      const Item& enclosed = item.tagged();
      const std::uint64_t tag = item.tag_number();
      if ((tag == 2 || tag == 3) && enclosed.kind() == Kind::Bytes && enclosed.data().size() <= 16) {
        UInt128 magnitude = 0;
        for (const std::uint8_t byte : enclosed.data()) magnitude = (magnitude << 8) | byte;
        if (magnitude >> 127 == 0) {
          const auto value = static_cast<Int128>(magnitude);
          return Item::from_int128(tag == 2 ? value : -1 - value);
        }
        if (tag == 3) too_large = true;
        Bytes trimmed(enclosed.data().begin(), enclosed.data().end());
        return Item::tag(tag, Item::bytes(std::move(trimmed)));
      }
      return Item::tag(tag, as_read_back(enclosed, too_large));
    }
    case Kind::Array: {
      Vector<Item> elements;
      for (const Item& element : item.elements()) elements.push_back(as_read_back(element, too_large));
      return Item::array(std::move(elements));
    }
    case Kind::Map: {
      Item map = Item::map(item.pair_count());
      for (std::size_t i = 0; i < item.pair_count(); ++i) {
        Item key = as_read_back(item.key(i), too_large);
        map.add_pair(std::move(key), as_read_back(item.value(i), too_large));
      }
      return map;
    }
    default: return item;
  }
}

void check_round_trip(const Item& item) {
  Bytes written;
  write_item(written, item);
  Reader reader(written);
  auto again = reader.read_item();
  bool too_large = false;
  const Item expected = as_read_back(item, too_large);
  if (too_large) {
    require(!again.ok() && again.error() == Failure::semantic("integer too large"));
    return;
  }
  require(again.ok() && *again == expected);
  require(reader.position() == written.size());
}

void check_generic_reads(Input input) {
  Reader item_reader(input);
  auto item = item_reader.read_item();

  // The tight loop that read_item() takes the common shapes with, against
  // the general walk alone: the same tree or the same failure, and the same
  // position after it.
  Reader walker(input);
  auto walked = walker.read_item_walked();
  require(walked.ok() == item.ok());
  if (item.ok()) {
    require(*walked == *item && walker.position() == item_reader.position());
  } else {
    require(walked.error() == item.error());
  }

  Reader skipper(input);
  auto skipped = skipper.skip();
  require(skipped.ok() == item.ok());
  if (item.ok()) {
    require(skipper.position() == item_reader.position());
  } else {
    require(skipped.error() == item.error());
  }

  Reader buffered_reader(input);
  auto buffered = cbor::read_buffered(buffered_reader);
  // Skipping by the rules of the buffered form accepts and refuses what
  // reading into it does, and stops at the same place.
  Reader checker(input);
  auto checked = checker.check_buffered();
  require(checked.ok() == buffered.ok());
  if (buffered.ok()) {
    require(checker.position() == buffered_reader.position());
    require(item.ok() && to_item(std::move(*buffered)) == *item);
    require(buffered_reader.position() == item_reader.position());
  } else {
    require(checked.error() == buffered.error());
  }

  if (item.ok()) check_round_trip(*item);
}

// The record-side operations: a map of keys and skipped values, a list,
// a text. Only memory safety and termination are checked here.
void check_record_reads(Input input) {
  {
    Reader reader(input);
    auto map = reader.open_map();
    while (map.ok()) {
      auto more = reader.next(*map);
      if (!more.ok() || !*more || !reader.read_key().ok() || !reader.read_null().ok() || !reader.skip().ok()) break;
    }
  }
  {
    Reader reader(input);
    auto array = reader.open_array();
    while (array.ok()) {
      auto more = reader.next(*array);
      if (!more.ok() || !*more || !reader.read_text().ok()) break;
    }
  }
}

}  // namespace
}  // namespace zolva::cbor

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zolva::cbor::Input input(data, size);
  zolva::cbor::check_generic_reads(input);
  zolva::cbor::check_record_reads(input);
  return 0;
}
