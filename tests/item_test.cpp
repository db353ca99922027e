// SPDX-License-Identifier: MIT
#include "cbor/item.h"

#include <gtest/gtest.h>

#include <bit>
#include <csignal>
#include <limits>
#include <string>

#include "support/child.h"

namespace zolva::cbor {
namespace {

// Pins the value behaviour of a CBOR item: which integers stay plain, when two items are equal,
// and what copying, moving and assigning leave behind. Items are built through the static
// factories and read back through the accessor for their kind. Reading through the wrong accessor
// aborts the process, so that test runs in a child. This helper builds doubles from exact bits,
// which the tests need to tell one NaN from another.
double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// The values are always 1 and 2 in insertion order, so two results differ only in their keys.
Item pair_map(std::string_view first, std::string_view second) {
  Item map = Item::map(2);
  map.add_pair(Item::text(first), Item::unsigned_integer(1));
  map.add_pair(Item::text(second), Item::unsigned_integer(2));
  return map;
}

TEST(ItemTest, Int128BoundariesOfThePlainIntegerRange) {
  // The one is widened before the shift, since shifting a 64-bit value by 64 is undefined.
  const Int128 two_to_64 = static_cast<Int128>(UInt128{1} << 64);
  const Item top = Item::from_int128(two_to_64 - 1);
  ASSERT_EQ(top.kind(), Kind::Integer);
  EXPECT_EQ(top.as_integer(), Integer::from_u64(std::numeric_limits<std::uint64_t>::max()));
  // A negative integer keeps n for -1 - n, so the largest n, 2^64 - 1, reaches down to -2^64. One
  // step further on either side no longer fits, and the item becomes a tag.
  const Item bottom = Item::from_int128(-two_to_64);
  ASSERT_EQ(bottom.kind(), Kind::Integer);
  EXPECT_EQ(bottom.as_integer(), (Integer{true, std::numeric_limits<std::uint64_t>::max()}));
  EXPECT_EQ(Item::from_int128(-1).as_integer(), Integer::from_i64(-1));
  EXPECT_EQ(Item::from_int128(two_to_64).kind(), Kind::Tag);
  EXPECT_EQ(Item::from_int128(-two_to_64 - 1).kind(), Kind::Tag);
}

TEST(ItemTest, EqualityIsStructural) {
  EXPECT_EQ(Item::null(), Item());
  EXPECT_EQ(Item::text("a"), Item::text("a"));
  EXPECT_NE(Item::text("a"), Item::text("b"));
  // The same single byte as text and as a byte string: the kind alone must make them differ.
  EXPECT_NE(Item::text("a"), Item::bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("a"), 1)));
  EXPECT_EQ(Item::integer(std::int64_t{-5}), Item::from_int128(-5));
  // Both hold the number 0 inside, as -1 is kept as -1 - 0, so only the sign tells them apart.
  EXPECT_NE(Item::integer(std::int64_t{-1}), Item::unsigned_integer(0));
  EXPECT_NE(Item::boolean(true), Item::boolean(false));
  EXPECT_NE(Item::unsigned_integer(0), Item::null());
  EXPECT_EQ(Item::tag(2, Item::text("x")), Item::tag(2, Item::text("x")));
  EXPECT_NE(Item::tag(2, Item::text("x")), Item::tag(3, Item::text("x")));
  EXPECT_NE(Item::tag(2, Item::text("x")), Item::tag(2, Item::text("y")));
  EXPECT_EQ(pair_map("a", "b"), pair_map("a", "b"));
  EXPECT_NE(pair_map("a", "b"), pair_map("b", "a"));  // pair order counts
  EXPECT_NE(Item::map(), Item::array());

  // The two arrays differ only in the second key of the map inside, so equality has to descend
  // through both levels to see it.
  Vector<Item> nested;
  nested.push_back(pair_map("a", "b"));
  Vector<Item> other;
  other.push_back(pair_map("a", "c"));
  EXPECT_NE(Item::array(std::move(nested)), Item::array(std::move(other)));
}

TEST(ItemTest, FloatsCompareByBitPattern) {
  const double nan = from_bits(0x7ff8000000000000);
  EXPECT_EQ(Item::floating(nan), Item::floating(nan));
  // These differ in the lowest bit only. Comparing as doubles would call every NaN unequal even to
  // itself, and would call 0.0 and -0.0 equal.
  EXPECT_NE(Item::floating(nan), Item::floating(from_bits(0x7ff8000000000001)));
  EXPECT_NE(Item::floating(0.0), Item::floating(-0.0));
  EXPECT_EQ(Item::floating(1.5), Item::floating(1.5));
  EXPECT_NE(Item::floating(1.0), Item::unsigned_integer(1));
}

// Assignment between kinds releases what the old kind held and takes over
// the new one's payload; a moved-from item is null.
TEST(ItemTest, AssignmentAcrossKindsKeepsEachPayload) {
  const Item tagged = Item::tag(7, Item::array(Vector<Item>{Item::text("inner"), Item::bytes(Bytes{1, 2})}));
  Item slot = Item::text("a text long enough to live on the heap, not in a small buffer");
  // The source is const, so this is a copy: the old text is released and the tag gets its own
  // array.
  slot = tagged;
  EXPECT_EQ(slot, tagged);
  EXPECT_EQ(slot.tagged().elements()[0].as_text(), "inner");
  Item moved = std::move(slot);
  EXPECT_EQ(slot.kind(), Kind::Null);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.tag_number(), 7u);
  // Replaces a tag that owns nested items with a float that owns nothing; the next assignment goes
  // the other way, to a map.
  moved = Item::floating(2.5);
  EXPECT_EQ(moved.as_float(), 2.5);
  moved = pair_map("k", "v");
  EXPECT_EQ(moved.key(1).as_text(), "v");
}

// Short strings are copied into place in overlapping pieces whose layout
// changes with the length; every length around the in-place limit keeps
// exactly its bytes, alone and copied.
TEST(ItemTest, StringsOfEveryLengthAroundTheInPlaceLimitKeepTheirBytes) {
  for (std::size_t size = 0; size <= 40; ++size) {
    SCOPED_TRACE(size);
    // Other bytes at each length, so that nothing left in place by the
    // string before can stand in for a byte not copied.
    std::string content(size, ' ');
    // The starting letter moves with the size: length 3 gives "def" and length 4 gives "efgh".
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i + size) % 26);
    const Item text = Item::text(content);
    EXPECT_EQ(text.as_text(), content);
    const Item copy = text;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy.as_text(), content);
  }
}

TEST(ItemTest, ReadingAnItemAsAnotherKindIsAFault) {
  // The wrong read ends the process, so it happens in a child, and the test checks the signal and
  // the message the child left.
  const test::ChildResult child = test::run_aborting_in_child([] {
    const Item number = Item::unsigned_integer(1);
    (void)number.as_text();
  });
  EXPECT_TRUE(child.killed_by(SIGABRT));
  EXPECT_EQ(child.err, "zolva: an item was read as another kind\n");
}

}  // namespace
}  // namespace zolva::cbor
