// SPDX-License-Identifier: MIT
// Reading one complete item: into the item tree, into the buffered form, or
// for nothing (skipping). One walk serves all three; a small builder type
// decides what each kind becomes. For the item tree and for skipping, a
// tight loop takes the common shapes first and leaves the rest to the walk.
#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <optional>
#include <type_traits>

#include "base/utf8.h"
#include "cbor/buffered.h"
#include "cbor/levels.h"
#include "cbor/reader.h"

namespace zolva::cbor {

namespace {

constexpr std::uint64_t kMaxBignumBytes = 16;

struct ItemBuild {
  using Value = Item;
  static constexpr bool kKeeps = true;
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
    return Item::tag(tag, Item::bytes(big_endian_magnitude(magnitude)));
  }
  static Item string(HeadKind kind, std::span<const std::uint8_t> content = {}) {
    return Item::string(kind == HeadKind::Text ? Kind::Text : Kind::Bytes, content);
  }
  static Item floating(double value) { return Item::floating(value); }
  static Item boolean(bool value) { return Item::boolean(value); }
  static Item null() { return Item::null(); }
  static Item tag(std::uint64_t number, Item&& enclosed) { return Item::tag(number, std::move(enclosed)); }
  static Item container(HeadKind kind, std::span<Item> children) {
    return Item::container(kind == HeadKind::Array ? Kind::Array : Kind::Map, children);
  }
};

struct BufferedBuild {
  using Value = Buffered;
  static constexpr bool kKeeps = true;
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
  static Buffered string(HeadKind kind, std::span<const std::uint8_t> content = {}) {
    return Buffered::string(kind == HeadKind::Text ? BufferedKind::Text : BufferedKind::Bytes, content);
  }
  static Buffered floating(double number) { return Buffered::floating(number); }
  static Buffered boolean(bool flag) { return Buffered::boolean(flag); }
  static Buffered null() { return Buffered{}; }
  static Buffered tag(std::uint64_t, Buffered&&) { return {}; }  // never reached: tags are refused
  static Buffered container(HeadKind kind, std::span<Buffered> children) {
    return Buffered::container(kind == HeadKind::Array ? BufferedKind::Array : BufferedKind::Map, children);
  }
};

struct Skipped {};

struct SkipBuild {
  using Value = Skipped;
  static constexpr bool kKeeps = false;
  static constexpr bool kKeepsTags = true;

  static ReadResult<Skipped> integer(bool, std::uint64_t) { return Skipped{}; }
  static ReadResult<Skipped> bignum(std::uint64_t, UInt128) { return Skipped{}; }
  static Skipped string(HeadKind, std::span<const std::uint8_t>) { return {}; }
  static Skipped floating(double) { return {}; }
  static Skipped boolean(bool) { return {}; }
  static Skipped null() { return {}; }
  static Skipped tag(std::uint64_t, Skipped&&) { return {}; }
  static Skipped container(HeadKind, std::span<Skipped>) { return {}; }
};

// What the buffered form refuses besides what every read refuses, for
// skipping by its rules: a negative integer below -2^63, every bignum, and
// (in the walk) every other tag.
struct BufferedRules {
  static ReadResult<Skipped> integer(bool negative, std::uint64_t argument) {
    if (negative && argument > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(BufferedBuild::out_of_range(true, UInt128{argument} + 1));
    }
    return Skipped{};
  }
  static ReadResult<Skipped> bignum(std::uint64_t tag, UInt128 magnitude) {
    return fail(tag == kTagNegativeBignum ? BufferedBuild::out_of_range(true, magnitude + 1)
                                          : BufferedBuild::out_of_range(false, magnitude));
  }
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
  const auto magnitude = big_endian<UInt128>(content);
  if (tag.argument == kTagNegativeBignum && (magnitude >> 127) != 0) {
    return fail(Failure::integer_too_large());
  }
  return std::optional<UInt128>(magnitude);
}

// An item with nothing inside it; containers and tags are the walk's.
template <class Build>
ReadResult<typename Build::Value> Reader::read_scalar(const Head& head, bool buffered_rules) {
  switch (head.kind) {
    case HeadKind::Unsigned: return Build::integer(false, head.argument);
    case HeadKind::Negative:
      if constexpr (std::is_same_v<Build, SkipBuild>) {
        if (buffered_rules) return BufferedRules::integer(true, head.argument);
      }
      return Build::integer(true, head.argument);
    case HeadKind::Bytes:
    case HeadKind::Text: {
      if constexpr (Build::kKeeps) {
        typename Build::Value value = Build::string(head.kind);
        Sink sink{nullptr, nullptr, &value.string_storage()};
        ZOLVA_CHECK(read_string(head, sink));
        return value;
      } else {
        Sink sink{};
        ZOLVA_CHECK(read_string(head, sink));
        return Skipped{};
      }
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

// Whether the innermost container takes another item: a map the value of
// the key just read, else the next entry unless it is complete (the break
// that ends an indefinite one is consumed).
ReadResult<bool> Reader::wants_item(detail::Level& level) {
  if (level.value_next) {
    level.value_next = false;
    return true;
  }
  if (level.indefinite) {
    ZOLVA_TRY(const Head next, read_head());
    if (next.kind == HeadKind::Break) return false;
    push_back(next);
  } else if (level.remaining == 0) {
    return false;
  } else {
    --level.remaining;
  }
  level.value_next = level.kind == HeadKind::Map;
  return true;
}

// The levels entered are kept by detail::Levels rather than by calls, so the
// stack the walk takes does not grow with the nesting of the item.
template <class Build>
ReadResult<typename Build::Value> Reader::read_any(bool buffered_rules) {
  using Value = typename Build::Value;
  detail::Levels<Value, Build::kKeeps> levels;
  for (;;) {
    // The next item's head: an item complete at once, or a level entered.
    ZOLVA_TRY(const Head head, read_head());
    Value done;
    bool complete = true;
    if (head.kind == HeadKind::Array || head.kind == HeadKind::Map) {
      ZOLVA_CHECK(enter());
      levels.open(head.kind, head.indefinite, head.argument);
      complete = false;
    } else if (head.kind == HeadKind::Tag) {
      ZOLVA_TRY(const auto magnitude, read_bignum(head));
      if (!magnitude) {
        // The buffered form holds no tags, but a tag takes its level first.
        ZOLVA_CHECK(enter());
        if (!Build::kKeepsTags || (std::is_same_v<Build, SkipBuild> && buffered_rules)) {
          return fail(Failure::tag_refused());
        }
        levels.open(HeadKind::Tag, false, head.argument);  // a tag's number in `remaining`
        continue;
      }
      if constexpr (std::is_same_v<Build, SkipBuild>) {
        if (buffered_rules) return BufferedRules::bignum(head.argument, *magnitude);
      }
      ZOLVA_TRY(done, Build::bignum(head.argument, *magnitude));
    } else {
      ZOLVA_TRY(done, read_scalar<Build>(head, buffered_rules));
    }
    // A complete item goes into the level around it; levels then complete
    // close in turn, until one takes another item.
    for (;;) {
      if (complete) {
        if (levels.empty()) return done;
        if (levels.innermost().kind == HeadKind::Tag) {
          const std::uint64_t number = levels.innermost().remaining;
          (void)levels.close();
          leave();
          done = Build::tag(number, std::move(done));
          continue;
        }
        levels.put(std::move(done));
        complete = false;
      }
      ZOLVA_TRY(const bool more, wants_item(levels.innermost()));
      if (more) break;
      const HeadKind kind = levels.innermost().kind;
      done = Build::container(kind, levels.close());
      levels.drop_closed(levels.closed_first());
      leave();
      complete = true;
    }
  }
}

namespace {

bool is_container_head(std::uint8_t initial) {
  const Major major = major_of(initial);
  return major == Major::Array || major == Major::Map;
}

}  // namespace

// Takes the item whose head starts at `at` when it has a common shape: its
// value goes into the innermost level, or (a definite container) it becomes
// the innermost level. Moves `at` past what it took; takes nothing from an
// item of any other shape, or one that would fail.
template <class Build, class Levels>
Reader::Took Reader::take_common(Levels& levels, std::size_t& at) {
  const std::span<const std::uint8_t> input = input_;
  std::size_t next = at;
  HeadBytes head;
  if (!decode_head(input, next, head)) return Took::Nothing;
  const Major major = head.major;
  const unsigned additional = head.additional;
  const std::uint64_t argument = head.argument;
  switch (major) {
    case Major::Unsigned:
    case Major::Negative: {
      auto value = Build::integer(major == Major::Negative, argument);
      if (!value.ok()) return Took::Nothing;
      levels.put(std::move(*value));
      break;
    }
    case Major::Bytes:
    case Major::Text: {
      if (argument > input.size() - next || argument > kScratchSize) return Took::Nothing;
      const auto content = input.subspan(next, static_cast<std::size_t>(argument));
      if (major == Major::Text && !is_valid_utf8(content)) return Took::Nothing;
      levels.put(Build::string(major == Major::Text ? HeadKind::Text : HeadKind::Bytes, content));
      next += content.size();
      break;
    }
    case Major::Array:
    case Major::Map:
      // Every item takes a byte at least, so a longer count cannot be met;
      // the general walk tells how that fails, as it does a spent budget.
      if (argument > input.size() - next || !try_enter()) return Took::Nothing;
      levels.open(major == Major::Map ? HeadKind::Map : HeadKind::Array, false,
                  major == Major::Map ? 2 * argument : argument);
      at = next;
      return Took::Level;
    case Major::Simple:
      if (!take_common_simple<Build>(levels, static_cast<std::uint8_t>(additional), argument)) return Took::Nothing;
      break;
    case Major::Tag: return Took::Nothing;
  }
  at = next;
  return Took::Value;
}

// The four known simple values and the floats.
template <class Build, class Levels>
bool Reader::take_common_simple(Levels& levels, std::uint8_t additional, std::uint64_t argument) {
  if (additional == kSimpleFalse || additional == kSimpleTrue) {
    levels.put(Build::boolean(additional == kSimpleTrue));
  } else if (additional == kSimpleNull || additional == kSimpleUndefined) {
    levels.put(Build::null());
  } else if (additional >= kAdditionalTwoBytes && additional <= kAdditionalEightBytes) {
    levels.put(Build::floating(widen_float(additional, argument)));
  } else {
    return false;
  }
  return true;
}

// Reading the common shapes (definite containers, integers, definite
// strings of at most the scratch size, floats, the four known simple values)
// takes one tight loop over the input, on the levels of the general walk
// with `remaining` counting the items a level still needs (two a pair). An
// item of any other shape, or one that would fail, is read by the general
// walk from its head on, with the budget as the loop left it: the walk then
// sees exactly what it would have seen reading the whole item, failures
// included, and the loop goes on after that item.
template <class Build>
ReadResult<typename Build::Value> Reader::read_common() {
  using Value = typename Build::Value;
  detail::Levels<Value, Build::kKeeps> levels;
  std::size_t at = position_;
  // Only a definite container is worth the loop.
  if (pending_ || at >= input_.size() || !is_container_head(input_[at]) ||
      take_common<Build>(levels, at) != Took::Level) {
    return read_any<Build>();
  }
  for (;;) {
    detail::Level& level = levels.innermost();
    if (level.remaining == 0) {
      Value done = Build::container(level.kind, levels.close());
      levels.drop_closed(levels.closed_first());
      leave();
      if (levels.empty()) {
        position_ = at;
        return done;
      }
      levels.put(std::move(done));
      continue;
    }
    --level.remaining;
    if (take_common<Build>(levels, at) != Took::Nothing) continue;
    position_ = at;
    ZOLVA_TRY(Value value, read_any<Build>());
    at = position_;
    levels.put(std::move(value));
  }
}

ReadResult<Item> Reader::read_item_walked() { return read_any<ItemBuild>(); }

ReadResult<Item> Reader::read_item() { return read_common<ItemBuild>(); }
ReadResult<Buffered> read_buffered(Reader& reader) { return reader.read_any<BufferedBuild>(); }

ReadResult<void> Reader::skip() {
  ZOLVA_CHECK(read_common<SkipBuild>());
  return Ok{};
}

ReadResult<void> Reader::check_buffered() {
  ZOLVA_CHECK(read_any<SkipBuild>(true));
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
  // Not the whole walk: a program that only judges answers carries none of it.
  return read_scalar<ItemBuild>(head, false);
}

}  // namespace zolva::cbor
