// SPDX-License-Identifier: MIT
#include "cbor/buffered.h"

#include <array>
#include <span>

#include "cbor/levels.h"

namespace zolva::cbor {

namespace {

// Turns a buffered tree into an Item tree without recursion. A scalar converts directly; a
// container opens a level, its children are converted into that level in order, and a finished
// level becomes one Item put into the level around it. The outermost container is the result.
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

}  // namespace

// The walk keeps its levels with the reader's machinery rather than in
// calls, so a deeply nested value takes no more stack than a flat one.
Item to_item(Buffered&& buffered) {
  if (!is_container(buffered)) return convert_scalar(buffered);
  detail::Levels<Item, true> levels;
  std::array<std::span<Buffered>, kNestingBudget> sources;  // the children of each level
  const auto open = [&](Buffered& container) {
    const HeadKind kind = container.kind() == BufferedKind::Map ? HeadKind::Map : HeadKind::Array;
    // Stored before the level opens, while depth() is still the new level's index; once it is
    // open, the same slot is depth() - 1.
    sources[levels.depth()] = container.children();
    levels.open(kind, false, container.children().size());
  };
  open(buffered);
  for (;;) {
    detail::Level& level = levels.innermost();
    if (level.remaining == 0) {
      const Kind kind = level.kind == HeadKind::Map ? Kind::Map : Kind::Array;
      // The new Item takes over the level's items before drop_closed() discards them; put() then
      // adds it to the enclosing level.
      Item done = Item::container(kind, levels.close());
      levels.drop_closed(levels.closed_first());
      if (levels.empty()) return done;
      levels.put(std::move(done));
      continue;
    }
    const std::span<Buffered> children = sources[levels.depth() - 1];
    // Counts the child off before it can open a level of its own, so the parent later resumes at
    // the next one: with 3 children, remaining 3, 2, 1 picks indexes 0, 1, 2.
    Buffered& child = children[children.size() - level.remaining--];
    if (is_container(child)) {
      open(child);
    } else {
      levels.put(convert_scalar(child));
    }
  }
}

}  // namespace zolva::cbor
