// SPDX-License-Identifier: MIT
// Reading one complete item: into the item tree, into the buffered form, or
// for nothing (skipping). One walk serves all three; a small builder type
// decides what each kind becomes.
#include <algorithm>
#include <limits>
#include <optional>
#include <type_traits>

#include "reader.h"

namespace zolva::cbor {

namespace {

constexpr std::uint64_t kMaxBignumBytes = 16;
constexpr std::uint64_t kTagPositiveBignum = 2;
constexpr std::uint64_t kTagNegativeBignum = 3;

Bytes big_endian(UInt128 magnitude) {
  Bytes out;
  for (int shift = 120; shift >= 0; shift -= 8) {
    const auto byte = static_cast<std::uint8_t>(magnitude >> shift);
    if (byte != 0 || !out.empty()) out.push_back(byte);
  }
  return out;
}

struct ItemBuild {
  using Value = Item;
  static constexpr bool kKeepsStrings = true;
  static constexpr bool kKeepsTags = true;

  static ReadResult<Item> integer(bool negative, std::uint64_t argument) {
    return Item::integer(Integer{negative, argument});
  }
  // A bignum that fits the integer range becomes an integer; a larger one
  // stays a tag over its magnitude, without leading zero bytes.
  static ReadResult<Item> bignum(std::uint64_t tag, UInt128 magnitude) {
    if (magnitude <= std::numeric_limits<std::uint64_t>::max()) {
      return Item::integer(Integer{tag == kTagNegativeBignum, static_cast<std::uint64_t>(magnitude)});
    }
    return Item::tag(tag, Item::bytes(big_endian(magnitude)));
  }
  static Item string(HeadKind kind, Bytes&& content) {
    return kind == HeadKind::Text ? Item::text(std::move(content)) : Item::bytes(std::move(content));
  }
  static Item floating(double value) { return Item::floating(value); }
  static Item boolean(bool value) { return Item::boolean(value); }
  static Item null() { return Item::null(); }
  static Item tag(std::uint64_t number, Item&& enclosed) { return Item::tag(number, std::move(enclosed)); }
  // The item tree reserves nothing ahead: it grows with what arrives.
  static std::size_t reservation(const Head&, std::size_t) { return 0; }
  static Item array(std::size_t) { return Item::array(); }
  static Item map(std::size_t) { return Item::map(); }
  static void push(Item& array, Item&& element) { array.push(std::move(element)); }
  static void add(Item& map, Item&& key, Item&& value) { map.add_pair(std::move(key), std::move(value)); }
};

std::size_t capped(std::uint64_t count, std::size_t cap) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, cap));
}

struct BufferedBuild {
  using Value = Buffered;
  static constexpr bool kKeepsStrings = true;
  static constexpr bool kKeepsTags = false;

  static Failure out_of_range(bool negative, UInt128 magnitude) {
    return Failure::invalid_type(Found::integer(negative, magnitude), Expected::AnyValue);
  }
  static ReadResult<Buffered> integer(bool negative, std::uint64_t argument) {
    if (!negative) return Buffered::unsigned_integer(argument);
    if (argument > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(out_of_range(true, UInt128{argument} + 1));
    }
    return Buffered::negative_integer(-1 - static_cast<std::int64_t>(argument));
  }
  // Every bignum is refused, whatever its size.
  static ReadResult<Buffered> bignum(std::uint64_t tag, UInt128 magnitude) {
    if (tag == kTagNegativeBignum) return fail(out_of_range(true, magnitude + 1));
    return fail(out_of_range(false, magnitude));
  }
  static Buffered string(HeadKind kind, Bytes&& content) {
    return Buffered::string(kind == HeadKind::Text ? BufferedKind::Text : BufferedKind::Bytes, std::move(content));
  }
  static Buffered floating(double number) { return Buffered::floating(number); }
  static Buffered boolean(bool flag) { return Buffered::boolean(flag); }
  static Buffered null() { return Buffered{}; }
  // Children to reserve for a container: what the announced count asks
  // for, within the caps and within `room`, the input bytes not yet promised
  // to another reservation (an element takes at least one byte, a pair two).
  static std::size_t reservation(const Head& head, std::size_t room) {
    if (head.indefinite) return 0;
    if (head.kind == HeadKind::Array) return std::min(capped(head.argument, kMaxReservedElements), room);
    return 2 * std::min(capped(head.argument, kMaxReservedPairs), room / 2);
  }
  static Buffered array(std::size_t children) { return Buffered::container(BufferedKind::Array, children); }
  static Buffered map(std::size_t children) { return Buffered::container(BufferedKind::Map, children); }
  static void push(Buffered& array, Buffered&& element) { array.children().push_back(std::move(element)); }
  static void add(Buffered& map, Buffered&& key, Buffered&& value) {
    map.children().push_back(std::move(key));
    map.children().push_back(std::move(value));
  }
};

struct Skipped {};

// The rules of the buffered form, nothing kept.
struct BufferedCheck {
  using Value = Skipped;
  static constexpr bool kKeepsStrings = false;
  static constexpr bool kKeepsTags = false;

  static ReadResult<Skipped> integer(bool negative, std::uint64_t argument) {
    ZOLVA_CHECK(BufferedBuild::integer(negative, argument));
    return Skipped{};
  }
  static ReadResult<Skipped> bignum(std::uint64_t tag, UInt128 magnitude) {
    ZOLVA_CHECK(BufferedBuild::bignum(tag, magnitude));
    return Skipped{};
  }
  static Skipped string(HeadKind, Bytes&&) { return {}; }
  static Skipped floating(double) { return {}; }
  static Skipped boolean(bool) { return {}; }
  static Skipped null() { return {}; }
  static std::size_t reservation(const Head&, std::size_t) { return 0; }
  static Skipped array(std::size_t) { return {}; }
  static Skipped map(std::size_t) { return {}; }
  static void push(Skipped&, Skipped&&) {}
  static void add(Skipped&, Skipped&&, Skipped&&) {}
};

struct SkipBuild {
  using Value = Skipped;
  static constexpr bool kKeepsStrings = false;
  static constexpr bool kKeepsTags = true;

  static ReadResult<Skipped> integer(bool, std::uint64_t) { return Skipped{}; }
  static ReadResult<Skipped> bignum(std::uint64_t, UInt128) { return Skipped{}; }
  static Skipped string(HeadKind, Bytes&&) { return {}; }
  static Skipped floating(double) { return {}; }
  static Skipped boolean(bool) { return {}; }
  static Skipped null() { return {}; }
  static Skipped tag(std::uint64_t, Skipped&&) { return {}; }
  static std::size_t reservation(const Head&, std::size_t) { return 0; }
  static Skipped array(std::size_t) { return {}; }
  static Skipped map(std::size_t) { return {}; }
  static void push(Skipped&, Skipped&&) {}
  static void add(Skipped&, Skipped&&, Skipped&&) {}
};

}  // namespace

// After a tag 2 or 3: the magnitude when a short definite byte string
// follows; otherwise the following head goes back to the look-ahead slot
// and the tag is an ordinary one. Other tags are ordinary at once.
ReadResult<std::optional<UInt128>> Reader::read_bignum(const Head& tag) {
  if (tag.argument != kTagPositiveBignum && tag.argument != kTagNegativeBignum) return std::optional<UInt128>();
  ZOLVA_TRY(const Head next, read_head());
  if (next.kind != HeadKind::Bytes || next.indefinite || next.argument > kMaxBignumBytes) {
    push_back(next);
    return std::optional<UInt128>();
  }
  ZOLVA_TRY(const auto content, take(next.argument));
  UInt128 magnitude = 0;
  for (const std::uint8_t byte : content) magnitude = (magnitude << 8) | byte;
  if (tag.argument == kTagNegativeBignum && (magnitude >> 127) != 0) {
    return fail(Failure::integer_too_large());
  }
  return std::optional<UInt128>(magnitude);
}

namespace {

// A container or tag entered and not yet complete.
template <class Value>
struct Frame {
  Head head;                   // kind, count or tag number, definite or not
  Value value{};               // the container so far; unused for a tag
  std::optional<Value> key{};  // a map's key while its value is read
  std::uint64_t entries = 0;   // elements or pairs complete
  std::size_t reserved = 0;    // children reserved ahead for the container
  std::size_t started = 0;     // children begun
};

// A complete item into the container around it. Value comes from the frame
// alone, so `item` takes only rvalues: it is always moved from.
template <class Build, class Value>
void put(Frame<Value>& frame, std::type_identity_t<Value>&& item) {
  if (frame.head.kind == HeadKind::Array) {
    Build::push(frame.value, std::move(item));
    ++frame.entries;
  } else if (!frame.key) {
    frame.key.emplace(std::move(item));
  } else {
    Build::add(frame.value, std::move(*frame.key), std::move(item));
    frame.key.reset();
    ++frame.entries;
  }
}

}  // namespace

// An item with nothing inside it; containers and tags are the walk's.
template <class Build>
ReadResult<typename Build::Value> Reader::read_scalar(const Head& head) {
  switch (head.kind) {
    case HeadKind::Unsigned: return Build::integer(false, head.argument);
    case HeadKind::Negative: return Build::integer(true, head.argument);
    case HeadKind::Bytes:
    case HeadKind::Text: {
      Bytes content;
      Sink sink{Build::kKeepsStrings ? &content : nullptr, nullptr};
      ZOLVA_CHECK(read_string(head, sink));
      return Build::string(head.kind, std::move(content));
    }
    case HeadKind::Float: return Build::floating(head.number);
    case HeadKind::Simple:
      switch (head.argument) {
        case kSimpleFalse: return Build::boolean(false);
        case kSimpleTrue: return Build::boolean(true);
        case kSimpleNull:
        case kSimpleUndefined: return Build::null();
        default: return fail(Failure::invalid_type(found(head), Expected::KnownSimpleValue));
      }
    default: break;
  }
  return fail(Failure::invalid_type(found(head), Expected::NonBreak));
}

// The levels entered are frames on the heap rather than calls, so the stack
// the walk takes does not grow with the nesting of the item.
template <class Build>
ReadResult<typename Build::Value> Reader::read_any() {
  using Value = typename Build::Value;
  Vector<Frame<Value>> open;  // innermost last
  // Whether the innermost level takes another item: a tag its one item, a
  // map the value of its key, a container its next entry unless complete
  // (the break that ends an indefinite one is consumed).
  const auto wants_item = [this](Frame<Value>& frame) -> ReadResult<bool> {
    const bool entry = frame.head.kind != HeadKind::Tag && !frame.key;
    if (entry && !frame.head.indefinite && frame.entries == frame.head.argument) return false;
    if (entry && frame.head.indefinite) {
      ZOLVA_TRY(const Head next, read_head());
      if (next.kind == HeadKind::Break) return false;
      push_back(next);
    }
    if (frame.started++ < frame.reserved) --promised_;  // its byte is no longer promised
    return true;
  };
  for (;;) {
    // The next item's head: an item complete at once, or a level entered.
    ZOLVA_TRY(const Head head, read_head());
    std::optional<Value> done;
    if (head.kind == HeadKind::Array || head.kind == HeadKind::Map) {
      ZOLVA_CHECK(enter());
      // Every reserved child still to come needs a byte of its own, so the
      // reservations of all open containers together stay within the input left.
      const std::size_t reserved = Build::reservation(head, remaining() - std::min(remaining(), promised_));
      promised_ += reserved;
      const bool is_map = head.kind == HeadKind::Map;
      open.push_back(
          {.head = head, .value = is_map ? Build::map(reserved) : Build::array(reserved), .reserved = reserved});
    } else if (head.kind == HeadKind::Tag) {
      ZOLVA_TRY(const auto magnitude, read_bignum(head));
      if (magnitude) {
        ZOLVA_TRY(done, Build::bignum(head.argument, *magnitude));
      } else {
        // The buffered form holds no tags, but a tag takes its level first.
        ZOLVA_CHECK(enter());
        if constexpr (!Build::kKeepsTags) return fail(Failure::tag_refused());
        open.push_back({.head = head});
      }
    } else {
      ZOLVA_TRY(done, read_scalar<Build>(head));
    }
    // A complete item goes into the level around it; levels then complete
    // close in turn, until one takes another item.
    for (;;) {
      if (done) {
        if (open.empty()) return std::move(*done);
        if constexpr (Build::kKeepsTags) {
          if (open.back().head.kind == HeadKind::Tag) {
            done = Build::tag(open.back().head.argument, std::move(*done));
            open.pop_back();
            leave();
            continue;
          }
        }
        put<Build>(open.back(), std::move(*done));
        done.reset();
      }
      ZOLVA_TRY(const bool more, wants_item(open.back()));
      if (more) break;
      done.emplace(std::move(open.back().value));
      open.pop_back();
      leave();
    }
  }
}

ReadResult<Item> Reader::read_item() { return read_any<ItemBuild>(); }
ReadResult<Buffered> Reader::read_buffered() { return read_any<BufferedBuild>(); }

ReadResult<void> Reader::skip() {
  ZOLVA_CHECK(read_any<SkipBuild>());
  return Ok{};
}

ReadResult<void> Reader::check_buffered() {
  ZOLVA_CHECK(read_any<BufferedCheck>());
  return Ok{};
}

ReadResult<Item> Reader::read_item_outline() {
  ZOLVA_TRY(const Head head, read_head());
  if (head.kind == HeadKind::Array || head.kind == HeadKind::Map) {
    push_back(head);
    ZOLVA_CHECK(skip());
    return head.kind == HeadKind::Array ? Item::array() : Item::map();
  }
  if (head.kind == HeadKind::Tag) {
    ZOLVA_TRY(const auto magnitude, read_bignum(head));
    if (magnitude) return ItemBuild::bignum(head.argument, *magnitude);
    ZOLVA_CHECK(enter());
    ZOLVA_CHECK(skip());
    leave();
    return Item::tag(head.argument, Item::null());
  }
  push_back(head);
  return read_item();
}

}  // namespace zolva::cbor
