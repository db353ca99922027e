// SPDX-License-Identifier: MIT
#include "cbor/writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "support/bytes.h"

namespace zolva::cbor {
namespace {

using test::to_hex;

// Checks the CBOR writer by comparing the bytes it appends with hex spelled out in the tests.
// written() hands a fresh buffer to a callable and turns the result into hex, and item_hex() does
// this for a whole Item, so the tests reach both the low-level functions and the item path. The
// number tables sit on the boundaries where the encoding changes its form.
template <class Write>
std::string written(Write&& write) {
  Bytes out;
  write(out);
  return to_hex(out);
}

std::string item_hex(const Item& item) {
  return written([&](Bytes& out) { write_item(out, item); });
}

// Gives NaNs an exact sign and payload, which an ordinary literal cannot express.
double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

constexpr Int128 kTwoTo64 = static_cast<Int128>(UInt128{1} << 64);

// An argument up to 23 fits in the low five bits of the first byte; above that, those bits hold 24
// to 27 and say that 1, 2, 4 or 8 bytes follow. Text with 300 gives 79 01 2c: major type 3 in the
// top three bits (hex 60) plus 25 (hex 19) for two bytes, then 300 as 012c.
TEST(WriterTest, HeadsUseTheShortestArgumentForm) {
  struct Case {
    Major major;
    std::uint64_t argument;
    const char* hex;
  };
  const Case cases[] = {
      {Major::Unsigned, 0, "00"},
      {Major::Unsigned, 23, "17"},
      {Major::Unsigned, 24, "1818"},
      {Major::Unsigned, 255, "18ff"},
      {Major::Unsigned, 256, "190100"},
      {Major::Unsigned, 65535, "19ffff"},
      {Major::Unsigned, 65536, "1a00010000"},
      {Major::Unsigned, 4294967295, "1affffffff"},
      {Major::Unsigned, 4294967296, "1b0000000100000000"},
      {Major::Unsigned, std::numeric_limits<std::uint64_t>::max(), "1bffffffffffffffff"},
      {Major::Negative, 24, "3818"},
      {Major::Bytes, 0, "40"},
      {Major::Text, 24, "7818"},
      {Major::Text, 300, "79012c"},
      {Major::Array, 23, "97"},
      {Major::Map, 2, "a2"},
      {Major::Tag, 1, "c1"},
      {Major::Simple, 22, "f6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written([&](Bytes& out) { write_head(out, c.major, c.argument); }), c.hex)
        << "major " << static_cast<int>(c.major) << " argument " << c.argument;
  }
}

// A negative n is stored as -1 - n, so -25 carries 24 and gives 38 18, and -2^64 carries 2^64 - 1,
// the largest argument a head can hold.
TEST(WriterTest, IntegersCoverTheFull65BitRange) {
  struct Case {
    Int128 value;
    const char* hex;
  };
  const Case cases[] = {
      {0, "00"},
      {23, "17"},
      {24, "1818"},
      {255, "18ff"},
      {256, "190100"},
      {65535, "19ffff"},
      {65536, "1a00010000"},
      {4294967296, "1b0000000100000000"},
      {kTwoTo64 - 1, "1bffffffffffffffff"},
      {-1, "20"},
      {-24, "37"},
      {-25, "3818"},
      {-256, "38ff"},
      {-257, "390100"},
      {static_cast<Int128>(std::numeric_limits<std::int64_t>::min()), "3b7fffffffffffffff"},
      {-kTwoTo64, "3bffffffffffffffff"},
  };
  for (const Case& c : cases) {
    const Item item = Item::from_int128(c.value);
    ASSERT_EQ(item.kind(), Kind::Integer) << c.hex;
    EXPECT_EQ(item.as_integer().value(), c.value) << c.hex;
    EXPECT_EQ(item_hex(item), c.hex);
  }
  EXPECT_EQ(item_hex(Item::integer(std::int64_t{-25})), "3818");
  EXPECT_EQ(item_hex(Item::unsigned_integer(std::numeric_limits<std::uint64_t>::max())), "1bffffffffffffffff");
}

// One past either end of the integer range, the number becomes a tag, 2 for positive and 3 for
// negative, around a big-endian byte string without leading zeros. Negative numbers again hold -1
// - n: for -2^64 - 2 this is 2^64 + 1, nine bytes, hence c3 49 and then the magnitude.
TEST(WriterTest, NumbersBeyond64BitsBecomeBignums) {
  struct Case {
    Int128 value;
    std::uint64_t tag;
    const char* magnitude_hex;
    const char* hex;
  };
  // All 128 bits set, shifted right by one, is 2^127 - 1. The smallest value is written as -max -
  // 1 because 2^127 itself does not fit.
  const Int128 max = static_cast<Int128>(~UInt128{0} >> 1);
  const Case cases[] = {
      {kTwoTo64, 2, "010000000000000000", "c249010000000000000000"},
      {kTwoTo64 + 255, 2, "0100000000000000ff", "c2490100000000000000ff"},
      {-kTwoTo64 - 1, 3, "010000000000000000", "c349010000000000000000"},
      {-kTwoTo64 - 2, 3, "010000000000000001", "c349010000000000000001"},
      {max, 2, "7fffffffffffffffffffffffffffffff", "c2507fffffffffffffffffffffffffffffff"},
      {-max - 1, 3, "7fffffffffffffffffffffffffffffff", "c3507fffffffffffffffffffffffffffffff"},
  };
  for (const Case& c : cases) {
    const Item item = Item::from_int128(c.value);
    ASSERT_EQ(item.kind(), Kind::Tag) << c.hex;
    EXPECT_EQ(item.tag_number(), c.tag) << c.hex;
    ASSERT_EQ(item.tagged().kind(), Kind::Bytes) << c.hex;
    EXPECT_EQ(to_hex(item.tagged().data()), c.magnitude_hex);
    EXPECT_EQ(item_hex(item), c.hex);
  }
}

// A narrower width is right only if it keeps the value exactly. 65504 is the largest finite half,
// so 65505 takes a single; 0.1 has no exact single and stays a double. Results are compared as
// hex, as NaN is unequal to itself and 0.0 equals -0.0.
TEST(WriterTest, FloatsTakeTheNarrowestExactWidth) {
  struct Case {
    double value;
    const char* hex;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.0, "f90000"},
      {-0.0, "f98000"},
      {1.0, "f93c00"},
      {1.5, "f93e00"},
      {-4.0, "f9c400"},
      {65504.0, "f97bff"},
      {65505.0, "fa477fe100"},
      {65520.0, "fa477ff000"},  // rounds to infinity in half, so single
      {100000.0, "fa47c35000"},
      {std::ldexp(1.0, -24), "f90001"},      // smallest half subnormal
      {std::ldexp(1023.0, -24), "f903ff"},   // largest half subnormal
      {std::ldexp(1.0, -14), "f90400"},      // smallest half normal
      {std::ldexp(1.0, -25), "fa33000000"},  // a tie that rounds down to zero in half
      {std::ldexp(3.0, -25), "fa33c00000"},  // a tie that rounds up to even in half
      {3.4028234663852886e38, "fa7f7fffff"},
      {1.0e300, "fb7e37e43c8800759c"},
      {0.1, "fb3fb999999999999a"},
      {inf, "f97c00"},
      {-inf, "f9fc00"},
      {from_bits(0x7ff8000000000000), "f97e00"},              // the plain quiet NaN
      {from_bits(0xfff8000000000000), "f9fe00"},              // its sign is kept
      {from_bits(0x7ffc000000000000), "f97f00"},              // payload in the top 10 fraction bits
      {from_bits(0x7ff8000020000000), "fa7fc00001"},          // payload fits single
      {from_bits(0x7ff8000000000001), "fb7ff8000000000001"},  // payload in the low bits
      {from_bits(0x7ff4000000000000), "fb7ff4000000000000"},  // signalling: narrowing would quieten it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written([&](Bytes& out) { write_float(out, c.value); }), c.hex) << c.value;
    EXPECT_EQ(item_hex(Item::floating(c.value)), c.hex);
  }
}

TEST(WriterTest, StringsAndContainersCarryDefiniteLengths) {
  EXPECT_EQ(item_hex(Item::text("")), "60");
  EXPECT_EQ(item_hex(Item::bytes(std::span<const std::uint8_t>())), "40");
  EXPECT_EQ(item_hex(Item::array()), "80");
  EXPECT_EQ(item_hex(Item::map()), "a0");
  // The length counts bytes, not characters: this one letter takes two, hence 62.
  EXPECT_EQ(item_hex(Item::text("\xc3\xa9")), "62c3a9");
  EXPECT_EQ(item_hex(Item::text(std::string(24, 'x'))), "7818" + to_hex(std::string(24, 'x')));
  EXPECT_EQ(item_hex(Item::tag(1, Item::unsigned_integer(0))), "c100");
  EXPECT_EQ(item_hex(Item::boolean(false)), "f4");
  EXPECT_EQ(item_hex(Item::boolean(true)), "f5");
  EXPECT_EQ(item_hex(Item::null()), "f6");

  Vector<Item> elements;
  elements.push_back(Item::unsigned_integer(1));
  elements.push_back(Item::array());
  // Fills the inner array in place, before the vector is moved into the outer one.
  elements.back().push(Item::text("a"));
  EXPECT_EQ(item_hex(Item::array(std::move(elements))),
            "82"
            "01"
            "81"
            "6161");
}

// Pairs are neither sorted nor merged: b stays before a, and the second b is written too, so the
// head a3 counts three.
TEST(WriterTest, MapPairsKeepTheirOrderAndRepeats) {
  Item map = Item::map(3);
  map.add_pair(Item::text("b"), Item::unsigned_integer(1));
  map.add_pair(Item::text("a"), Item::unsigned_integer(2));
  map.add_pair(Item::text("b"), Item::null());
  EXPECT_EQ(item_hex(map),
            "a3"
            "6162"
            "01"
            "6161"
            "02"
            "6162"
            "f6");
}

TEST(WriterTest, RecordsAreMapsOfTheirFieldsInOrder) {
  Item params = Item::map(1);
  params.add_pair(Item::text("k"), Item::unsigned_integer(7));
  Bytes out;
  // The number of fields is given first because the map's head, a2, stands before them in the
  // output; it has to match the field() calls that follow. A field takes plain text or a whole
  // Item, which is nested with its own encoding.
  RecordWriter(out, 2).field("method", "m").field("params", params);
  EXPECT_EQ(to_hex(out),
            "a2"
            "666d6574686f64"
            "616d"
            "66706172616d73"
            "a1616b07");
}

}  // namespace
}  // namespace zolva::cbor
