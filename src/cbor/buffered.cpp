#include "buffered.h"

namespace zolva::cbor {

// Recursion follows the nesting of the value, which reading bounds by the
// nesting budget.
Item to_item(Buffered&& buffered) {
  switch (buffered.kind) {
    case BufferedKind::Unsigned: return Item::unsigned_integer(buffered.unsigned_value);
    case BufferedKind::Negative: return Item::integer(buffered.negative_value);
    case BufferedKind::Float: return Item::floating(buffered.float_value);
    case BufferedKind::Text: return Item::text(std::move(buffered.data));
    case BufferedKind::Bytes: return Item::bytes(std::move(buffered.data));
    case BufferedKind::Bool: return Item::boolean(buffered.bool_value);
    case BufferedKind::Null: break;
    case BufferedKind::Array: {
      Vector<Item> elements;
      elements.reserve(buffered.children.size());
      for (Buffered& child : buffered.children) elements.push_back(to_item(std::move(child)));
      return Item::array(std::move(elements));
    }
    case BufferedKind::Map: {
      Item map = Item::map(buffered.pair_count());
      for (std::size_t i = 0; i + 1 < buffered.children.size(); i += 2) {
        Item key = to_item(std::move(buffered.children[i]));
        map.add_pair(std::move(key), to_item(std::move(buffered.children[i + 1])));
      }
      return map;
    }
  }
  return Item::null();
}

}  // namespace zolva::cbor
