// SPDX-License-Identifier: MIT
#include "buffered.h"

#include <optional>

namespace zolva::cbor {

namespace {

bool is_container(const Buffered& value) {
  return value.kind() == BufferedKind::Array || value.kind() == BufferedKind::Map;
}

Item convert_scalar(Buffered& value) {
  switch (value.kind()) {
    case BufferedKind::Unsigned: return Item::unsigned_integer(value.unsigned_value());
    case BufferedKind::Negative: return Item::integer(value.negative_value());
    case BufferedKind::Float: return Item::floating(value.float_value());
    case BufferedKind::Text: return Item::string(Kind::Text, value.data());
    case BufferedKind::Bytes: return Item::string(Kind::Bytes, value.data());
    case BufferedKind::Bool: return Item::boolean(value.bool_value());
    case BufferedKind::Null:
    case BufferedKind::Array:
    case BufferedKind::Map: break;
  }
  return Item::null();
}

// A container being converted: its source, the item so far, and a map's key
// while its value is converted.
struct Frame {
  Buffered* source;
  Item target;
  std::size_t next = 0;
  std::optional<Item> key{};
};

Frame open_frame(Buffered& source) {
  if (source.kind() == BufferedKind::Map) return {&source, Item::map(source.pair_count())};
  Vector<Item> elements;
  elements.reserve(source.children().size());
  return {&source, Item::array(std::move(elements))};
}

void append(Frame& frame, Item&& item) {
  if (frame.source->kind() == BufferedKind::Array) {
    frame.target.push(std::move(item));
  } else if (!frame.key) {
    frame.key.emplace(std::move(item));
  } else {
    frame.target.add_pair(std::move(*frame.key), std::move(item));
    frame.key.reset();
  }
}

}  // namespace

// Containers still open are frames on the heap, not calls, so a deeply
// nested value takes no more stack than a flat one.
Item to_item(Buffered&& buffered) {
  if (!is_container(buffered)) return convert_scalar(buffered);
  Vector<Frame> open;
  open.push_back(open_frame(buffered));
  for (;;) {
    Frame& top = open.back();
    if (top.next == top.source->children().size()) {
      Item done = std::move(top.target);
      open.pop_back();
      if (open.empty()) return done;
      append(open.back(), std::move(done));
      continue;
    }
    Buffered& child = top.source->children()[top.next++];
    if (is_container(child)) {
      open.push_back(open_frame(child));
    } else {
      append(top, convert_scalar(child));
    }
  }
}

}  // namespace zolva::cbor
