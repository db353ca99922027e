// SPDX-License-Identifier: MIT
#include "cbor/reader.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <bit>
#include <csignal>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "cbor/buffered.h"
#include "cbor/record.h"
#include "support/bytes.h"
#include "support/child.h"
#include "support/reading.h"

namespace zolva::cbor {
namespace {

using test::failure_of;
using test::from_hex;
using test::repeat;
using test::TestReader;
using test::value_of;

// The largest argument a head can carry. As the argument of a negative integer it stands for -1 -
// kMax64, that is -18446744073709551616, which is why Integer keeps the sign apart from the
// magnitude.
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

Item uint(std::uint64_t value) { return Item::unsigned_integer(value); }
Item bytes(std::string_view hex) {
  const std::vector<std::uint8_t> content = from_hex(hex);
  return Item::bytes(std::span<const std::uint8_t>(content));
}
// Takes the bit pattern because the NaN rows fix the sign and the fraction bits, which no double
// literal spells out. Those rows also need Item's == to find equal NaNs equal, which == on doubles
// does not.
Item float_bits(std::uint64_t bits) { return Item::floating(std::bit_cast<double>(bits)); }
Item array(std::initializer_list<Item> elements) {
  Vector<Item> out(elements.begin(), elements.end());
  return Item::array(std::move(out));
}
// Pairs go in one by one in the order given, and a key may come twice: the reader is expected to
// keep both, so the expected tree must be able to hold both.
Item map(std::initializer_list<std::pair<Item, Item>> pairs) {
  Item out = Item::map();
  for (const auto& [key, value] : pairs) out.add_pair(key, value);
  return out;
}

// A semantic failure is told by its message alone, without an offset, so these constants fit
// wherever in the input the item stands. Syntax failures carry an offset and are written out in
// each table.
Failure semantic(std::string_view message) { return Failure::semantic(message); }
const Failure kSimple = semantic("invalid type: simple, expected known simple value");
const Failure kBreak = semantic("invalid type: break, expected non-break");
// For a negative bignum of 16 bytes whose top bit is set: c3 50 80 00... means -1 - 2^127, one
// below what a signed 128-bit integer holds. With 7f ff... the value is -2^127, which is still
// taken.
const Failure kTooLarge = semantic("integer too large");
const Failure kTagRefused = semantic("untagged and internally tagged enums do not support enum input");

// One byte more than the 16 a bignum may have, so tag 2 over it is read as an ordinary tag.
const std::string k17Bytes = "0102030405060708090a0b0c0d0e0f1011";

// `hex` must be exactly one whole item: the test appends a byte and expects the reader to stop
// right before it.
struct ItemCase {
  std::string hex;
  Item expected;
};

// Inputs with the tree each must give. Arguments need not be in their shortest form (18 05 is 5),
// and a negative integer is -1 minus its argument, so 38 18 is -1 - 24 = -25. A bignum becomes an
// integer while its magnitude fits 64 bits: c2 43 00 00 05 is 5, while 2^64 (c2 49 01 00...) stays
// a tag over its bytes, without leading zeros. In c2 c2 41 05 the inner tag makes the integer 5,
// and the outer one is then a plain tag over it.
std::vector<ItemCase> item_cases() {
  return {
      {"18 05", uint(5)},
      {"1b 00 00 00 00 00 00 00 05", uint(5)},
      {"1b ff ff ff ff ff ff ff ff", uint(kMax64)},
      {"38 18", Item::integer(-25)},
      {"3b ff ff ff ff ff ff ff ff", Item::integer(Integer{true, kMax64})},
      {"f4", Item::boolean(false)},
      {"f8 14", Item::boolean(false)},
      {"f5", Item::boolean(true)},
      {"f6", Item::null()},
      {"f7", Item::null()},
      {"f9 3e 00", Item::floating(1.5)},
      {"f9 00 01", Item::floating(0x1p-24)},
      {"f9 fc 00", Item::floating(-std::numeric_limits<double>::infinity())},
      {"fa 47 c3 50 00", Item::floating(100000.0)},
      {"fb 3f b9 99 99 99 99 99 9a", Item::floating(0.1)},
      // NaNs come back quiet, with the narrow fraction at the top of the wide one.
      {"f9 7e 00", float_bits(0x7ff8000000000000)},
      {"f9 7c 01", float_bits(0x7ff8040000000000)},
      {"f9 fe 00", float_bits(0xfff8000000000000)},
      {"fa 7f 80 00 01", float_bits(0x7ff8000020000000)},
      // Bignums: integers when they fit, tags over the trimmed magnitude otherwise.
      {"c2 41 05", uint(5)},
      {"c2 43 00 00 05", uint(5)},
      {"c2 40", uint(0)},
      {"c3 41 05", Item::integer(-6)},
      {"c3 48 ff ff ff ff ff ff ff ff", Item::integer(Integer{true, kMax64})},
      {"c2 49 01 00 00 00 00 00 00 00 00", Item::tag(2, bytes("01 00 00 00 00 00 00 00 00"))},
      {"c2 4a 00 01 00 00 00 00 00 00 00 00", Item::tag(2, bytes("01 00 00 00 00 00 00 00 00"))},
      {"c2 50" + repeat("ff", 16), Item::tag(2, bytes(repeat("ff", 16)))},
      {"c3 50 7f" + repeat("ff", 15), Item::tag(3, bytes("7f" + repeat("ff", 15)))},
      // Not a bignum: an ordinary tag over what follows.
      {"c2 51" + k17Bytes, Item::tag(2, bytes(k17Bytes))},
      {"c2 5f 41 05 ff", Item::tag(2, bytes("05"))},
      {"c2 01", Item::tag(2, uint(1))},
      {"c2 c2 41 05", Item::tag(2, uint(5))},
      {"c1 00", Item::tag(1, uint(0))},
      // Strings in chunks, nested chunks taken in place.
      {"5f 41 61 41 62 ff", bytes("61 62")},
      {"7f 61 61 61 62 ff", Item::text("ab")},
      {"7f 7f 61 61 ff ff", Item::text("a")},
      {"5f 5f ff 41 62 5f ff ff", bytes("62")},
      {"7f 62 c3 a9 ff", Item::text("\xc3\xa9")},
      // Containers keep wire order and repeated keys.
      {"82 01 82 02 03", array({uint(1), array({uint(2), uint(3)})})},
      {"9f 01 9f ff ff", array({uint(1), array({})})},
      {"a2 61 61 01 61 61 02", map({{Item::text("a"), uint(1)}, {Item::text("a"), uint(2)}})},
      {"bf 01 02 f6 f5 ff", map({{uint(1), uint(2)}, {Item::null(), Item::boolean(true)}})},
      {"a1 80 a0", map({{array({}), map({})}})},
      // Definite containers around items of every other shape: tags,
      // bignums, indefinite containers and strings, long strings, and
      // simple values in two bytes.
      {"86 c1 00 9f 01 ff 7f 61 61 ff c2 41 05 f8 15 59 10 01" + repeat("61", 4097),
       array({Item::tag(1, uint(0)), array({uint(1)}), Item::text("a"), uint(5), Item::boolean(true),
              bytes(repeat("61", 4097))})},
      {"a2 c3 41 05 82 62 c3 a9 bf ff 61 62 a1 00 c1 80",
       map({{Item::integer(-6), array({Item::text("\xc3\xa9"), map({})})},
            {Item::text("b"), map({{uint(0), Item::tag(1, array({}))}})}})},
  };
}

// Three fresh readers take the same input: one builds the tree, one skips, one builds it by the
// general walk. They must agree on where the item ends as well as on its value.
TEST(ReaderTest, ReadsEachKindIntoTheItemTreeAndSkipsItAlike) {
  for (const ItemCase& c : item_cases()) {
    SCOPED_TRACE(c.hex);
    // A byte after the item that no reading may touch.
    TestReader reader(c.hex + "1c");
    auto item = reader->read_item();
    ASSERT_TRUE(item.ok()) << ::testing::PrintToString(item.error());
    EXPECT_EQ(*item, c.expected);
    // The reader stands on the appended 1c. That byte is a syntax error as a head, so a reading
    // that went one item too far would fail as well as end at another position.
    EXPECT_EQ(reader->position(), reader.size() - 1);
    // Levels taken on the way down are all given back, or a later item on the same reader would
    // find less room.
    EXPECT_EQ(reader->budget(), kNestingBudget);

    TestReader skipping(c.hex + "1c");
    EXPECT_TRUE(skipping->skip().ok());
    EXPECT_EQ(skipping->position(), reader.size() - 1);

    // The general walk alone, without the tight loop, reads the same.
    TestReader walking(c.hex + "1c");
    EXPECT_EQ(value_of(walking->read_item_walked()), c.expected);
    EXPECT_EQ(walking->position(), reader.size() - 1);
  }
}

// An input and the exact failure it must give, offset included where the failure has one; the
// other refusal tables below use it too.
struct FailCase {
  std::string hex;
  Failure failure;
};

// Reading, skipping and the general walk must refuse the same input with the same failure, so that
// an unwanted value is checked as strictly as a wanted one. Input that ends early is an io
// failure, even where a length of 2^40 is announced; a syntax failure names the offset of the head
// at fault, as in 81 1c, which fails at 1. A character split over two chunks (7f 61 c3 61 a9 ff)
// is refused at the first of them, because each chunk must be valid UTF-8 by itself.
TEST(ReaderTest, RefusesMalformedItemsWhetherReadOrSkipped) {
  const FailCase cases[] = {
      {"", Failure::io()},
      {"19 01", Failure::io()},
      {"5a 00 00 00 05 01", Failure::io()},
      {"7b 00 00 01 00 00 00 00 00" + repeat("61", 10), Failure::io()},  // 2^40 bytes announced
      {"9b 00 00 01 00 00 00 00 00 01", Failure::io()},
      {"9f 01", Failure::io()},
      {"7f 7f 61 61 ff", Failure::io()},
      {"1c", Failure::syntax(0)},
      {"1d", Failure::syntax(0)},
      {"1e", Failure::syntax(0)},
      {"1f", Failure::syntax(0)},
      {"3f", Failure::syntax(0)},
      {"df", Failure::syntax(0)},
      {"fc", Failure::syntax(0)},
      {"81 1c", Failure::syntax(1)},
      {"f0", kSimple},
      {"f8 18", kSimple},
      {"f8 ff", kSimple},
      {"ff", kBreak},
      {"82 01 ff", kBreak},
      {"a1 01 ff", kBreak},
      {"bf 01 ff", kBreak},
      {"c3 50 80" + repeat("00", 15), kTooLarge},
      {"81 c3 50 ff" + repeat("00", 15), kTooLarge},
      // Wrong chunks, and UTF-8 checked per chunk at the chunk's offset.
      {"5f 61 61 ff", Failure::syntax(1)},
      {"5f 41 61 01 ff", Failure::syntax(3)},
      {"5f c1 41 61 ff", Failure::syntax(1)},
      {"7f 61 c3 61 a9 ff", Failure::syntax(1)},
      {"7f 61 61 62 c3 28 ff", Failure::syntax(3)},
      {"62 c3 28", Failure::syntax(0)},
      {"63 ed a0 80", Failure::syntax(0)},
      {"82 00 61 ff", Failure::syntax(2)},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.hex);
    TestReader reader(c.hex);
    EXPECT_EQ(failure_of(reader->read_item()), c.failure);
    TestReader skipping(c.hex);
    EXPECT_EQ(failure_of(skipping->skip()), c.failure);
    TestReader walking(c.hex);
    EXPECT_EQ(failure_of(walking->read_item_walked()), c.failure);
  }
}

// Keys and strings read in one piece are viewed where they stand in the
// input, with nothing copied: up to the scratch area's bound of 4096 bytes,
// and the same view after further reads.
TEST(ReaderTest, ShortStringsAreViewedInTheInput) {
  // Exactly the scratch size, the longest string that is still taken in one piece; 79 1000 below
  // announces the same 4096 bytes.
  const std::string long_text(kScratchSize, 'k');
  // The offsets checked below follow from this layout: head 63 at 0 with "key" from 1, head 43 at
  // 4 with its three bytes from 5, head 79 1000 at 8 with the long text from 11.
  std::vector<std::uint8_t> input = test::from_hex("63 6b6579 43 010203 79 1000");
  input.insert(input.end(), long_text.begin(), long_text.end());
  // Taken after the last insert, which may move the vector's storage; the views are compared with
  // this address.
  const std::uint8_t* const begin = input.data();
  Reader reader(input);
  const auto key = reader.read_key();
  ASSERT_TRUE(key.ok());
  // Where read_string_value may gather a string that does not lie in one piece. It must still be
  // empty at the end, since this one does.
  String spill;
  const auto bytes = reader.read_string_value(spill);
  ASSERT_TRUE(bytes.ok());
  const auto whole = reader.read_short_string(HeadKind::Text, Expected::String);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*key, "key");
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(key->data()), begin + 1);
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(bytes->data()), begin + 5);
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(whole->data()), begin + 11);
  EXPECT_EQ(whole->size(), kScratchSize);
  EXPECT_TRUE(spill.empty());
}

// The look-ahead slot holds one head: a second pushed back over the first
// would lose it, and is a fault rather than a silent overwrite.
TEST(ReaderTest, PushingBackOverAWaitingHeadIsAFault) {
  // The fault ends the process with SIGABRT, so it has to happen in a child.
  const test::ChildResult child = test::run_aborting_in_child([] {
    TestReader reader("01 02");
    const auto null = reader->read_null();  // not null: the head goes back
    // If the first head was not put back there is nothing to collide with; the child then returns
    // normally and the check for SIGABRT fails.
    if (!null.ok() || *null) return;
    reader->push_back(Head{});
  });
  EXPECT_TRUE(child.killed_by(SIGABRT));
  EXPECT_EQ(child.err, "zolva: a head pushed back over another\n");
}

TEST(ReaderTest, InputEndingEarlyLeavesThePositionAtTheEnd) {
  // The head announces 65535 bytes and two follow. The position must be 5, the end of the input,
  // and not 3, where the content starts.
  TestReader reader("79 ff ff 61 61");
  EXPECT_EQ(failure_of(reader->read_item()), Failure::io());
  EXPECT_EQ(reader->position(), reader.size());
}

TEST(ReaderTest, ReadsIntoTheBufferedForm) {
  // A map of two pairs. "a" leads to -1 - (2^63 - 1) = -2^63, the smallest integer the buffered
  // form takes; the byte string 00 leads to an array of the largest unsigned integer, undefined,
  // null and 1.5.
  TestReader reader("a2 61 61 3b 7f ff ff ff ff ff ff ff 41 00 84 1b ff ff ff ff ff ff ff ff f7 f6 fa 3f c0 00 00");
  auto value = read_buffered(*reader);
  ASSERT_TRUE(value.ok()) << ::testing::PrintToString(value.error());
  ASSERT_EQ(value->kind(), BufferedKind::Map);
  // Children lie flat, key then value, so two pairs make four children: 0 and 2 are the keys, 1
  // and 3 their values.
  ASSERT_EQ(value->pair_count(), 2u);
  EXPECT_EQ(value->children()[0].text(), "a");
  EXPECT_EQ(value->children()[1].kind(), BufferedKind::Negative);
  EXPECT_EQ(value->children()[1].negative_value(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(value->children()[2].kind(), BufferedKind::Bytes);
  const std::span<const Buffered> list = std::as_const(value->children()[3]).children();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].unsigned_value(), kMax64);
  EXPECT_EQ(list[1].kind(), BufferedKind::Null);
  // This one was written f7, undefined; the buffered form does not tell it from null.
  EXPECT_EQ(list[2].kind(), BufferedKind::Null);
  EXPECT_EQ(list[3].float_value(), 1.5);
}

// Buffering and then converting must lose nothing against read_item(): repeated keys, indefinite
// containers and undefined come out alike. The inputs keep to what the buffered form accepts, so
// without tags and without integers below -2^63.
TEST(ReaderTest, BufferedFormConvertsToTheSameTreeAsReadingDirectly) {
  for (const char* hex : {"a2 61 61 01 61 61 82 f5 f4", "9f 20 3b 7f ff ff ff ff ff ff ff 5f 41 01 ff 7f 61 62 ff ff",
                          "a1 a0 80", "fb 3f b9 99 99 99 99 99 9a", "f7"}) {
    SCOPED_TRACE(hex);
    TestReader buffered(hex);
    TestReader direct(hex);
    auto value = read_buffered(*buffered);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(to_item(std::move(*value)), value_of(direct->read_item()));
  }
}

// The buffered form is narrower than the item tree. Any bignum of up to 16 bytes is refused as an
// integer, even c2 41 05, which read_item() turns into 5; with 17 bytes, or over something other
// than bytes, the tag itself is refused. Plain negative integers end at -2^63, so 3b 80 00... (-1
// - 2^63) is the first one out of range.
TEST(ReaderTest, BufferedFormRefusesTagsAndIntegersOutsideItsRange) {
  const auto out_of_range = [](std::string_view value) {
    return semantic("invalid type: integer `" + std::string(value) + "`, expected any value");
  };
  const FailCase cases[] = {
      {"c1 00", kTagRefused},
      {"c2 01", kTagRefused},
      {"c2 51" + k17Bytes, kTagRefused},
      {"a1 61 61 c1 00", kTagRefused},
      {"3b 80 00 00 00 00 00 00 00", out_of_range("-9223372036854775809")},
      {"3b ff ff ff ff ff ff ff ff", out_of_range("-18446744073709551616")},
      {"c2 40", out_of_range("0")},
      {"c2 41 05", out_of_range("5")},
      {"c3 41 05", out_of_range("-6")},
      {"c2 50" + repeat("ff", 16), out_of_range("340282366920938463463374607431768211455")},
      {"c3 50 7f" + repeat("ff", 15), out_of_range("-170141183460469231731687303715884105728")},
      {"c3 50 80" + repeat("00", 15), kTooLarge},
      {"f0", kSimple},
      {"ff", kBreak},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.hex);
    TestReader reader(c.hex);
    EXPECT_EQ(failure_of(read_buffered(*reader)), c.failure);
  }
}

// --- nesting ---------------------------------------------------------------

enum class Target { Item, Buffered, Skip };

// Runs one of the three ways of reading and drops the value, so that a single loop can compare
// their failures.
ReadResult<void> read_as(Reader& reader, Target target) {
  switch (target) {
    case Target::Item: ZOLVA_CHECK(reader.read_item()); break;
    case Target::Buffered: ZOLVA_CHECK(read_buffered(reader)); break;
    case Target::Skip: ZOLVA_CHECK(reader.skip()); break;
  }
  return Ok{};
}

// For every shape, exactly kNestingBudget levels must pass and one more must fail as nesting,
// whichever way it is read.
TEST(ReaderTest, NestingBudgetAllowsTwoHundredFiftySixLevels) {
  struct Case {
    const char* name;
    // Gives hex that costs exactly `levels` levels. An empty container costs one itself: for 256
    // levels of arrays, 255 one-element arrays stand around an empty one.
    std::string (*input)(std::size_t levels);
    // The buffered form is left out for tags and bignums: it refuses both for what they are,
    // whatever their depth.
    std::vector<Target> targets;
  };
  const Case cases[] = {
      {"arrays",
       [](std::size_t n) { return repeat("81", n - 1) + "80"; },
       {Target::Item, Target::Buffered, Target::Skip}},
      {"indefinite arrays",
       [](std::size_t n) { return repeat("9f", n) + repeat("ff", n); },
       {Target::Item, Target::Buffered, Target::Skip}},
      {"maps",
       [](std::size_t n) { return repeat("a1 00", n - 1) + "a0"; },
       {Target::Item, Target::Buffered, Target::Skip}},
      {"tags", [](std::size_t n) { return repeat("c1", n) + "00"; }, {Target::Item, Target::Skip}},
      // A bignum costs nothing, so it fits inside the deepest level.
      {"bignum at the bottom",
       [](std::size_t n) { return repeat("81", n) + "c2 41 05"; },
       {Target::Item, Target::Skip}},
  };
  for (const Case& c : cases) {
    for (const Target target : c.targets) {
      SCOPED_TRACE(testing::Message() << c.name << " target " << static_cast<int>(target));
      TestReader deepest(c.input(kNestingBudget));
      EXPECT_TRUE(read_as(*deepest, target).ok());
      // After a success the whole budget is back.
      EXPECT_EQ(deepest->budget(), kNestingBudget);
      TestReader too_deep(c.input(kNestingBudget + 1));
      EXPECT_EQ(failure_of(read_as(*too_deep, target)), Failure::nesting());
    }
  }
}

// Which failure comes out shows the order of the two checks. Under 255 arrays the tag takes the
// last level and is then refused as a tag; under 256 it finds no level left, and the nesting
// failure comes first.
TEST(ReaderTest, BufferedFormEntersATagBeforeRefusingIt) {
  TestReader fits(repeat("81", kNestingBudget - 1) + "c1 00");
  EXPECT_EQ(failure_of(read_buffered(*fits)), kTagRefused);
  TestReader too_deep(repeat("81", kNestingBudget) + "c1 00");
  EXPECT_EQ(failure_of(read_buffered(*too_deep)), Failure::nesting());
}

// The record's own map is a level: with 255 arrays inside it the total is 256 and passes, with 256
// it is 257 and fails.
TEST(ReaderTest, RecordMapCountsAsALevel) {
  const std::string_view fields[] = {"a"};
  for (const std::size_t arrays : {std::size_t{255}, std::size_t{256}}) {
    SCOPED_TRACE(arrays);
    // The closing 80 is an array too, hence arrays - 1 of the others.
    TestReader reader("a1 61 61" + repeat("81", arrays - 1) + "80");
    auto seen = read_record(*reader, fields, [&](std::size_t) { return reader->read_item(); });
    if (arrays == 255) {
      ASSERT_TRUE(seen.ok()) << ::testing::PrintToString(seen.error());
      // The result is a set of bits by position in `fields`: bit 0 is "a".
      EXPECT_EQ(*seen, 1u);
      EXPECT_EQ(reader->budget(), kNestingBudget);
    } else {
      EXPECT_EQ(failure_of(seen), Failure::nesting());
    }
  }
}

// Neither of these costs budget, so neither may cost stack.
constexpr std::size_t kDeep = 100000;

// Where a tag means nothing to the caller (before a map, a key or a text) it is dropped and takes
// no level, unlike in read_item(), which keeps tags and fails at the 257th. The loop that drops
// them must not recurse.
TEST(ReaderTest, DroppedTagsRepeatWithoutLimit) {
  const std::string tags = repeat("c1", kDeep);
  TestReader map_reader(tags + "a0");
  auto map = map_reader->open_map();
  ASSERT_TRUE(map.ok());
  // The one level missing is the open map's; the 100000 tags took none.
  EXPECT_EQ(map_reader->budget(), kNestingBudget - 1);
  EXPECT_EQ(value_of(map_reader->next(*map)), false);

  TestReader key_reader(tags + "61 61");
  EXPECT_EQ(value_of(key_reader->read_key()), "a");
  TestReader text_reader(tags + "61 61");
  EXPECT_EQ(value_of(text_reader->read_text()), "a");
}

// A string in chunks may hold further chunked strings, at no cost in levels. Each opening needs
// its own break, so the reader has to count them, and it must do so without a stack frame for
// each.
TEST(ReaderTest, NestedChunksRepeatWithoutLimit) {
  TestReader bytes_reader(repeat("5f", kDeep) + "41 07" + repeat("ff", kDeep));
  EXPECT_EQ(value_of(bytes_reader->read_item()), bytes("07"));
  TestReader skipping(repeat("5f", kDeep) + repeat("ff", kDeep));
  EXPECT_TRUE(skipping->skip().ok());
  TestReader text_reader(repeat("7f", kDeep) + "61 61" + repeat("ff", kDeep));
  EXPECT_EQ(value_of(text_reader->read_text()), "a");
}

// What a small-stack thread read, released by the thread that started it:
// releasing a tree still takes stack per level (a little when optimised,
// far more in an unoptimised build).
struct DeepReads {
  // One entry per case, in the order of the cases, whether the read succeeded or not.
  std::vector<ReadResult<Item>> items;
  // Holds just the cases that can be buffered, so its indices do not match those of `items`;
  // `converted` therefore carries the index along.
  std::vector<ReadResult<Buffered>> buffered;
  std::vector<std::pair<Item, std::size_t>> converted;  // with the index of the item read directly
  // One line for each form that failed or left input unread; empty when all went well.
  std::string failures;
};

// Items as deep as the budget allows, each read into every form that holds it.
void* read_deepest_items(void* out) {
  // The thread gets a plain pointer: the DeepReads belongs to the caller, which must keep it until
  // it has joined the thread.
  DeepReads& reads = *static_cast<DeepReads*>(out);
  const std::size_t n = kNestingBudget;
  // Each input is exactly n levels deep. In "map keys" every map is the key of the one around it,
  // so the n - 1 values follow after the innermost map. In the last case a tag and an array take a
  // level each, so n / 2 pairs are enough; it is not buffered, since tags are refused there.
  const struct {
    const char* name;
    std::string hex;
    bool buffered;
  } cases[] = {
      {"arrays", repeat("81", n - 1) + "80", true},
      {"map values", repeat("a1 00", n - 1) + "a0", true},
      {"map keys", repeat("a1", n - 1) + "a0" + repeat("f6", n - 1), true},
      {"tags and indefinite arrays", repeat("c1 9f", n / 2) + repeat("ff", n / 2), false},
  };
  for (const auto& c : cases) {
    // Success alone is not enough: a walk that stopped early would leave the position before the
    // end.
    const auto check = [&](const char* form, TestReader& reader, bool ok) {
      if (!ok || reader->position() != reader.size()) reads.failures += std::string(c.name) + " as " + form + "\n";
    };
    // The readers live on the heap, so that their own size does not come off the small stack.
    const auto item = std::make_unique<TestReader>(c.hex);
    reads.items.push_back((*item)->read_item());
    check("item", *item, reads.items.back().ok());
    const auto skipped = std::make_unique<TestReader>(c.hex);
    check("skipped", *skipped, (*skipped)->skip().ok());
    if (c.buffered) {
      const auto buffered = std::make_unique<TestReader>(c.hex);
      reads.buffered.push_back(read_buffered(**buffered));
      check("buffered", *buffered, reads.buffered.back().ok());
      // A buffered payload is converted on the same thread that read it.
      if (reads.buffered.back().ok()) {
        // Converting must manage on the small stack too. The index is that of the item this round
        // has just pushed.
        reads.converted.emplace_back(to_item(std::move(reads.buffered.back().value())), reads.items.size() - 1);
      }
    }
  }
  return nullptr;
}

// Services call the library on threads of their own, whose stacks may be
// small. A walk that takes stack per level overflows a 64 KiB one (or the
// least the platform allows) and kills the child.
TEST(ReaderTest, DeepestItemsReadOnASmallThreadStack) {
  const test::ChildResult child = test::run_in_child([] {
    // pthread_attr_setstacksize() refuses a size below PTHREAD_STACK_MIN, so the larger of the two
    // is taken.
    const std::size_t stack = std::max(std::size_t{64} << 10, static_cast<std::size_t>(PTHREAD_STACK_MIN));
    // Lives in the function that starts the thread, so the deep trees are released on its larger
    // stack and not on the one under test.
    DeepReads reads;
    pthread_attr_t attributes;
    pthread_t thread;
    // The calls run in order and the first failure ends the chain. It is reported through the
    // output, which must be empty, so a thread that never ran cannot pass for a success.
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, stack) != 0 ||
        pthread_create(&thread, &attributes, read_deepest_items, &reads) != 0 || pthread_join(thread, nullptr) != 0) {
      std::printf("no thread with a %zu-byte stack", stack);
    }
    for (const auto& [converted, index] : reads.converted) {
      // The check of ok() has to come first: a failed read holds no tree to compare with.
      if (!reads.items[index].ok() || !(converted == reads.items[index].value()))
        std::printf("conversion %zu\n", index);
    }
    std::printf("%s", reads.failures.c_str());
  });
  // A stack overflow ends the child by a signal, which shows here; failed reads and wrong
  // conversions show in the output instead.
  EXPECT_TRUE(child.exited(0)) << child.err;
  EXPECT_EQ(child.out, "");
}

// --- strings in pieces -----------------------------------------------------

std::vector<std::uint8_t> text_of(const std::string& content, std::string_view head_hex) {
  // The head is given by the caller and must announce the length of `content` itself; nothing here
  // checks that the two agree.
  std::vector<std::uint8_t> input = from_hex(head_hex);
  input.insert(input.end(), content.begin(), content.end());
  return input;
}

// 5000 bytes of text with a two-byte character across the first 4096-byte piece.
const std::string kLongText = std::string(4095, 'a') + "\xc3\xa9" + std::string(903, 'a');

TEST(ReaderTest, LongTextKeepsACharacterCutByThePieceSize) {
  // 4095 + 2 + 903 = 5000, which is the 13 88 in the heads below.
  ASSERT_EQ(kLongText.size(), 5000u);
  // The text once as a definite string and once as the single chunk of an indefinite one.
  for (const char* head : {"79 13 88", "7f 79 13 88"}) {
    SCOPED_TRACE(head);
    std::vector<std::uint8_t> input = text_of(kLongText, head);
    // Tells "7f" from "79" by the second digit; the indefinite string needs its closing break.
    if (head[1] == 'f') input.push_back(0xff);
    TestReader item_reader(input);
    EXPECT_EQ(value_of(item_reader->read_item()), Item::text(kLongText));
    TestReader text_reader(input);
    auto text = text_reader->read_text();
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(std::string_view(*text), kLongText);
    TestReader skipping(input);
    EXPECT_TRUE(skipping->skip().ok());
  }
}

// The failure names the piece and not the byte: the head's offset, 0 here, plus the content taken
// in by earlier pieces. A bad byte at 5000 is in the second piece, reported as 4096. The second
// piece takes 4095 new bytes beside the one carried over, so the third begins at 4096 + 4095 =
// 8191, and that is reported for 8500.
TEST(ReaderTest, InvalidUtf8InALongTextFailsAtThePieceItIsIn) {
  // 9000 bytes (head 79 23 28) with the character of kLongText at 4095: the
  // first piece carries one byte over, so the third starts at content 8191.
  struct Case {
    std::size_t invalid_at;
    std::uint64_t offset;
  };
  // A byte that cannot start a sequence is not carried, even at the end of a piece.
  for (const Case c : {Case{100, 0}, Case{4095, 0}, Case{5000, 4096}, Case{8500, 8191}}) {
    SCOPED_TRACE(c.invalid_at);
    std::string content = kLongText + std::string(4000, 'b');
    // At 4095 this replaces the first byte of the two-byte character. Unlike that byte it cannot
    // begin a sequence, so the first piece fails at once.
    content[c.invalid_at] = '\xff';
    TestReader item_reader(text_of(content, "79 23 28"));
    EXPECT_EQ(failure_of(item_reader->read_item()), Failure::syntax(c.offset));
    TestReader text_reader(text_of(content, "79 23 28"));
    EXPECT_EQ(failure_of(text_reader->read_text()), Failure::syntax(c.offset));
  }
  // A sequence cut by the end of the text itself is not carried anywhere.
  TestReader cut(text_of(std::string(4096, 'a') + "\xc3", "79 10 01"));
  // 79 10 01 announces 4097 bytes. The lone c3 is all there is of the second piece, and with
  // nothing left to complete it the failure is at that piece, 4096.
  EXPECT_EQ(failure_of(cut->read_text()), Failure::syntax(4096));
}

// Tags before the text are dropped and chunks are joined, down to a chunked text with no chunks.
// Another kind of item is a semantic failure that names it; a wrong chunk inside the text is a
// syntax failure at that chunk. In c1 62 c3 28 the offset is 1, the text's own head, and not that
// of the tag.
TEST(ReaderTest, ReadTextTakesAnyTextAndNothingElse) {
  const std::pair<const char*, const char*> texts[] = {
      {"60", ""}, {"7f 61 61 61 62 ff", "ab"}, {"c1 c1 62 c3 bc", "\xc3\xbc"}, {"7f ff", ""}};
  for (const auto& [hex, expected] : texts) {
    SCOPED_TRACE(hex);
    TestReader reader(hex);
    auto text = reader->read_text();
    ASSERT_TRUE(text.ok()) << ::testing::PrintToString(text.error());
    EXPECT_EQ(std::string_view(*text), expected);
  }
  const FailCase failures[] = {
      {"41 61", semantic("invalid type: bytes, expected string")},
      {"f6", semantic("invalid type: null, expected string")},
      {"ff", semantic("invalid type: break, expected string")},
      {"7f 41 61 ff", Failure::syntax(1)},
      {"c1 62 c3 28", Failure::syntax(1)},
  };
  for (const FailCase& c : failures) {
    SCOPED_TRACE(c.hex);
    TestReader reader(c.hex);
    EXPECT_EQ(failure_of(reader->read_text()), c.failure);
  }
}

// --- keys, short strings, maps, arrays, optional values -----------------

TEST(ReaderTest, KeysAreShortDefiniteTextOrBytes) {
  // Byte strings serve as keys just like text, and tags before a key are dropped. The last one has
  // 4096 bytes, the longest a key may be.
  const std::pair<std::string, std::string> keys[] = {
      {"66 737461747573", "status"},
      {"46 737461747573", "status"},
      {"c1 d8 20 66 737461747573", "status"},
      {"60", ""},
      {"79 10 00" + repeat("6b", 4096), std::string(4096, 'k')},
  };
  for (const auto& [hex, expected] : keys) {
    SCOPED_TRACE(hex.substr(0, 20));
    TestReader reader(hex);
    auto key = reader->read_key();
    ASSERT_TRUE(key.ok()) << ::testing::PrintToString(key.error());
    EXPECT_EQ(*key, expected);
  }
  const auto wrong = [](std::string_view found) {
    return semantic("invalid type: " + std::string(found) + ", expected str or bytes");
  };
  // A key that is too long (79 10 01 is 4097 bytes) or comes in chunks is refused as the wrong
  // type, with no word about its length or form. Bad UTF-8 and input that ends early keep failures
  // of their own.
  const FailCase failures[] = {
      {"07", wrong("integer `7`")},
      {"79 10 01" + repeat("6b", 4097), wrong("string")},
      {"7f 61 61 ff", wrong("string")},
      {"5f ff", wrong("bytes")},
      {"f6", wrong("null")},
      {"f9 3e 00", wrong("floating point `1.5`")},
      {"ff", wrong("break")},
      {"a0", wrong("map")},
      {"62 c3 28", Failure::syntax(0)},
      {"c1 62 c3 28", Failure::syntax(1)},
      {"63 61 62", Failure::io()},
  };
  for (const FailCase& c : failures) {
    SCOPED_TRACE(c.hex.substr(0, 20));
    TestReader reader(c.hex);
    EXPECT_EQ(failure_of(reader->read_key()), c.failure);
  }
}

// The first argument decides which kind is accepted, the second just words the refusal. A string
// of the right kind with 4097 bytes is refused as if its type were wrong, as with keys.
TEST(ReaderTest, ShortStringOfTheAskedKind) {
  TestReader text("c1 63 616263");
  EXPECT_EQ(value_of(text->read_short_string(HeadKind::Text, Expected::AString)), "abc");
  TestReader bytes_reader("43 616263");
  EXPECT_EQ(value_of(bytes_reader->read_short_string(HeadKind::Bytes, Expected::StrOrBytes)), "abc");
  TestReader wrong_kind("43 616263");
  EXPECT_EQ(failure_of(wrong_kind->read_short_string(HeadKind::Text, Expected::AString)),
            semantic("invalid type: bytes, expected a string"));
  TestReader too_long("59 10 01" + repeat("00", 4097));
  EXPECT_EQ(failure_of(too_long->read_short_string(HeadKind::Bytes, Expected::Enum)),
            semantic("invalid type: bytes, expected enum"));
}

// The order a caller must keep: open the map, ask next() before every pair, then read the key and
// the value. The level is taken by open_map() and comes back when next() answers false, so a
// caller that stops early keeps it.
TEST(ReaderTest, OpenMapStepsThroughPairsAndGivesTheLevelBack) {
  for (const char* hex : {"a2 61 61 01 61 62 02", "bf 61 61 01 61 62 02 ff", "c1 a2 61 61 01 61 62 02"}) {
    SCOPED_TRACE(hex);
    TestReader reader(hex);
    auto map = reader->open_map();
    ASSERT_TRUE(map.ok());
    EXPECT_EQ(reader->budget(), kNestingBudget - 1);
    std::string seen;
    for (;;) {
      auto more = reader->next(*map);
      ASSERT_TRUE(more.ok());
      if (!*more) break;
      auto key = reader->read_key();
      ASSERT_TRUE(key.ok());
      seen += *key;
      auto value = reader->read_item();
      ASSERT_TRUE(value.ok());
      seen += std::to_string(value->as_integer().argument);
    }
    EXPECT_EQ(seen, "a1b2");
    EXPECT_EQ(reader->budget(), kNestingBudget);
    // For the indefinite map this shows that next() has also consumed the closing break.
    EXPECT_EQ(reader->position(), reader.size());
  }
}

// An array is called "sequence" when it is found and "array" when it is expected. Undefined is
// named as such here, although it is otherwise read as null, and a whole floating point number
// keeps its ".0".
TEST(ReaderTest, OpenMapAndOpenArrayNameWhatTheyFound) {
  const struct {
    const char* hex;
    bool map;
    const char* message;
  } cases[] = {
      {"80", true, "invalid type: sequence, expected map"},
      {"a0", false, "invalid type: map, expected array"},
      {"3b ff ff ff ff ff ff ff ff", true, "invalid type: integer `-18446744073709551616`, expected map"},
      {"f4", true, "invalid type: boolean `false`, expected map"},
      {"fb 40 00 00 00 00 00 00 00", false, "invalid type: floating point `2.0`, expected array"},
      {"f7", false, "invalid type: undefined, expected array"},
      {"60", true, "invalid type: string, expected map"},
      {"ff", true, "invalid type: break, expected map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    TestReader reader(c.hex);
    EXPECT_EQ(failure_of(c.map ? reader->open_map() : reader->open_array()), semantic(c.message));
  }
  TestReader deep(repeat("81", kNestingBudget) + "a0");
  // None of these arrays is read to its end, so they hold all the levels, and the map is refused
  // for want of one rather than for its type.
  for (unsigned i = 0; i < kNestingBudget; ++i) ASSERT_TRUE(deep->open_array().ok());
  EXPECT_EQ(failure_of(deep->open_map()), Failure::nesting());
}

// Where an array is wanted, a byte string will do: its bytes then come as unsigned integers,
// whether it is definite, in chunks or tagged.
TEST(ReaderTest, ByteStringOpensAsAnArrayOfItsBytes) {
  for (const char* hex : {"43 01 ff 17", "5f 41 01 42 ff 17 ff", "c1 43 01 ff 17"}) {
    SCOPED_TRACE(hex);
    TestReader reader(hex);
    auto array = reader->open_array();
    ASSERT_TRUE(array.ok());
    EXPECT_TRUE(array->from_bytes);
    // Unlike a real array, the byte string takes no level, neither here nor while it is stepped
    // through.
    EXPECT_EQ(reader->budget(), kNestingBudget);
    std::vector<std::uint64_t> elements;
    for (;;) {
      auto more = reader->next(*array);
      ASSERT_TRUE(more.ok());
      if (!*more) break;
      // The element is the raw byte and not a head: ff gives 255 where a head would be a break,
      // and hex 17 gives 23.
      auto element = read_buffered(*reader);
      ASSERT_TRUE(element.ok());
      elements.push_back(element->unsigned_value());
    }
    EXPECT_EQ(elements, (std::vector<std::uint64_t>{1, 255, 23}));
    EXPECT_EQ(reader->budget(), kNestingBudget);
  }
}

TEST(ReaderTest, ReadNullTakesNullOrUndefinedAndPutsAnythingElseBack) {
  for (const char* hex : {"f6", "f7"}) {
    TestReader reader(hex);
    EXPECT_EQ(value_of(reader->read_null()), true);
    EXPECT_EQ(reader->position(), 1u);
  }
  TestReader text("61 61");
  // The head is looked at and put back, so read_text() still finds the whole text.
  EXPECT_EQ(value_of(text->read_null()), false);
  EXPECT_EQ(value_of(text->read_text()), "a");
  // A tagged null is present: the inner read drops the tag and finds null.
  TestReader tagged("c1 f6");
  EXPECT_EQ(value_of(tagged->read_null()), false);
  EXPECT_EQ(failure_of(tagged->read_text()), semantic("invalid type: null, expected string"));
  // Missing input is a failure, not the answer "something other than null".
  TestReader empty("");
  EXPECT_EQ(failure_of(empty->read_null()), Failure::io());
}

TEST(ReaderTest, RecordRefusesARepeatedFieldAndSkipsOthersWithEveryRule) {
  // The order matters: it decides the bit by which the result reports a field, 1 for "id" and 2
  // for "n".
  const std::string_view fields[] = {"id", "n"};
  const auto read = [&](std::string_view hex) {
    TestReader reader(hex);
    return read_record(*reader, fields, [&](std::size_t) { return reader->skip(); });
  };
  // "id" gives bit 0 and "n", written as a byte string, gives bit 1, together 3. The unknown "x"
  // is skipped with its array and leaves no trace.
  EXPECT_EQ(value_of(read("a3 62 6964 01 61 78 82 01 02 41 6e 03")), 3u);
  EXPECT_EQ(failure_of(read("a2 62 6964 01 62 6964 02")), semantic("duplicate field `id`"));
  // The value of an unknown field is still checked while it is skipped, so the bad simple value
  // inside the array fails the record.
  EXPECT_EQ(failure_of(read("a1 61 78 81 f0")), kSimple);
  EXPECT_EQ(failure_of(read("a1 07 00")), semantic("invalid type: integer `7`, expected str or bytes"));
}

// --- what a lying length may cost ------------------------------------------

// In a child whose address space may grow by only 128 MiB, containers nested
// 255 deep, each announcing the most the buffered form pre-sizes, over little
// input. Reserving the announced counts, or the input left at each level,
// would need hundreds of megabytes and abort the child.
TEST(ReaderTest, AnnouncedCountsReserveNoMoreThanTheInputCouldHold) {
  const test::ChildResult child = test::run_in_child([] {
    // Stays 0 when the size cannot be learned, which below counts as having no limit to test
    // under.
    unsigned long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    // What the process uses already plus 128 MiB, so the room for growth does not depend on the
    // size of the test program.
    const rlimit limit{pages * 4096 + (rlim_t{128} << 20), RLIM_INFINITY};
    // The limit is read back because setrlimit() may report success without having set it.
    rlimit applied{};
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0 || getrlimit(RLIMIT_AS, &applied) != 0 ||
        applied.rlim_cur != limit.rlim_cur) {
      std::printf("unlimited");  // user-mode emulation keeps address-space limits to itself
      return;
    }
    // All inputs stay at 255 levels, so they fail for missing input and not for nesting. They
    // announce 16384 pairs, 32768 elements or 2^40 elements per level. In the last, the 40000
    // zeros fill the innermost array with 32768 elements and leave 7232 for the one around it,
    // where the input ends.
    const std::string inputs[] = {repeat("b9 40 00", 255), repeat("9a 00 00 80 00", 255),
                                  repeat("9b 00 00 01 00 00 00 00 00", 255) + "7b 00 00 01 00 00 00 00 00 61",
                                  // More input than one cap, shared by all levels rather than granted to each.
                                  repeat("9a 00 00 80 00", 255) + repeat("00", 40000)};
    for (const std::string& hex : inputs) {
      TestReader buffered(hex);
      TestReader item(hex);
      if (!(failure_of(read_buffered(*buffered)) == Failure::io()) ||
          !(failure_of(item->read_item()) == Failure::io())) {
        std::printf("unexpected result");
      }
    }
  });
  // Has to come before the checks, since "unlimited" would fail the one for empty output.
  if (child.out == "unlimited") GTEST_SKIP() << "the address-space limit does not apply here";
  EXPECT_TRUE(child.exited(0)) << child.err;
  EXPECT_EQ(child.out, "");
}

}  // namespace
}  // namespace zolva::cbor
