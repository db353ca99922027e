// SPDX-License-Identifier: MIT
// Error payloads decoded both ways: straight from the reader (status first)
// and from the buffered form (payload first).
#include "error/decode.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cbor/writer.h"
#include "support/bytes.h"

namespace zolva {
namespace {

using cbor::Item;

// --- payload builders --------------------------------------------------------

Item T(std::string_view text) { return Item::text(text); }
Item B(std::string_view bytes) {
  return Item::bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
Item U(std::uint64_t value) { return Item::unsigned_integer(value); }
Item I(std::int64_t value) { return Item::integer(value); }
Item F(double value) { return Item::floating(value); }
Item Null() { return Item::null(); }
Item A(std::initializer_list<Item> elements) {
  Item array = Item::array();
  for (const Item& element : elements) array.push(element);
  return array;
}
Item M(std::initializer_list<std::pair<Item, Item>> pairs) {
  Item map = Item::map(pairs.size());
  for (const auto& [key, value] : pairs) map.add_pair(key, value);
  return map;
}

std::vector<std::uint8_t> encode(const Item& item) {
  Bytes out;
  cbor::write_item(out, item);
  return {out.begin(), out.end()};
}
std::vector<std::uint8_t> hex(std::string_view digits) { return test::from_hex(digits); }
std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// --- expected outcomes -------------------------------------------------------

struct Decoded {
  ApiErrorCode code;
  std::string kind;
  std::string message;
  std::string name;
  std::int32_t exit_code = 0;
  std::int32_t signum = 0;
};
struct Fails {
  ApiDecodeClass cls;
  std::string names;  // the failure text must carry this
};
struct ByteFails {
  cbor::FailureClass cls;
};
using Expect = std::variant<Decoded, Fails, ByteFails>;

Decoded Is(ApiErrorCode code) { return {code, "", "", "", 0, 0}; }
Decoded WithMessage(ApiErrorCode code, std::string message) { return {code, "", std::move(message), "", 0, 0}; }

struct Case {
  const char* label;
  std::vector<std::uint8_t> payload;
  Expect streaming;
  Expect buffered;
};
// Most payloads decode the same both ways.
Case Both(const char* label, std::vector<std::uint8_t> payload, const Expect& expect) {
  return {label, std::move(payload), expect, expect};
}
Case Both(const char* label, const Item& payload, const Expect& expect) { return Both(label, encode(payload), expect); }

// --- the two paths -----------------------------------------------------------

using Outcome = Result<ApiError, ApiDecodeError>;

// After a payload that decodes, bytes that would fail if read: the reader
// must stop just after the payload.
constexpr std::uint8_t kTrailer[] = {0x1c, 0xff};

Outcome decode_streaming(const std::vector<std::uint8_t>& payload, bool with_trailer) {
  std::vector<std::uint8_t> input = payload;
  if (with_trailer) input.insert(input.end(), std::begin(kTrailer), std::end(kTrailer));
  std::array<std::uint8_t, cbor::kScratchSize> scratch{};
  cbor::Reader reader(input, scratch);
  Outcome outcome = decode_api_error(reader);
  if (outcome.ok()) {
    EXPECT_EQ(reader.position(), payload.size()) << "reader not just after the payload";
  }
  return outcome;
}

Outcome decode_buffered(const std::vector<std::uint8_t>& payload) {
  std::array<std::uint8_t, cbor::kScratchSize> scratch{};
  cbor::Reader reader(payload, scratch);
  cbor::ReadResult<void> checked = reader.check_buffered();
  if (!checked.ok()) return fail(ApiDecodeError(std::move(checked).error()));
  cbor::Reader again = reader.over(std::span(payload).first(reader.position()));
  return decode_buffered_api_error(again);
}

std::string describe(const Outcome& outcome) {
  if (outcome.ok()) return "decoded " + std::string(wire_code(outcome->code()));
  if (const auto* f = outcome.error().if_payload()) {
    return std::string(class_name(f->cls())) + ": " + std::string(f->text());
  }
  const cbor::Failure& failure = outcome.error().reader();
  return "byte-level failure " + std::string(cbor::render(failure));
}

void expect_outcome(const Outcome& outcome, const Expect& expect) {
  SCOPED_TRACE(describe(outcome));
  if (const auto* want = std::get_if<Decoded>(&expect)) {
    ASSERT_TRUE(outcome.ok());
    const ApiError& got = *outcome;
    ASSERT_EQ(got.code(), want->code);
    // Fields the variant does not have are expected empty or zero.
    for (const FieldInfo& field : fields_of(got.code())) {
      SCOPED_TRACE(field.name);
      switch (field.slot) {
        case FieldSlot::Kind: EXPECT_EQ(got.text(field.slot).view(), want->kind); break;
        case FieldSlot::Message: EXPECT_EQ(got.text(field.slot).view(), want->message); break;
        case FieldSlot::Name: EXPECT_EQ(got.text(field.slot).view(), want->name); break;
        case FieldSlot::ExitCode: EXPECT_EQ(got.integer(field.slot), want->exit_code); break;
        case FieldSlot::Signum: EXPECT_EQ(got.integer(field.slot), want->signum); break;
      }
      if (field.type == FieldType::Text) {
        EXPECT_FALSE(got.text(field.slot).is_constant());
      }
    }
    return;
  }
  ASSERT_FALSE(outcome.ok());
  if (const auto* want = std::get_if<Fails>(&expect)) {
    const auto* got = outcome.error().if_payload();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->cls(), want->cls);
    EXPECT_NE(std::string_view(got->text()).find(want->names), std::string_view::npos);
    return;
  }
  const auto* got = outcome.error().if_reader();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->cls(), std::get<ByteFails>(expect).cls);
}

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + "  payload " + test::to_hex(c.payload));
    {
      SCOPED_TRACE("streaming");
      const bool decodes = std::holds_alternative<Decoded>(c.streaming);
      expect_outcome(decode_streaming(c.payload, decodes), c.streaming);
    }
    {
      SCOPED_TRACE("buffered");
      expect_outcome(decode_buffered(c.payload), c.buffered);
    }
  }
}

using enum ApiErrorCode;
using enum ApiDecodeClass;
const std::string kLong(100, 'x');  // beyond any small-string buffer

// --- shape and tag -----------------------------------------------------------

TEST(ApiErrorDecode, PayloadMustBeMapOrArray) {
  run({
      Both("null", Null(), Fails{WrongKind, "null"}),
      // The buffered form keeps undefined as null.
      {"undefined", hex("f7"), Fails{WrongKind, "undefined"}, Fails{WrongKind, "null"}},
      Both("text", T("IO"), Fails{WrongKind, "string"}),
      Both("integer", U(23), Fails{WrongKind, "integer `23`"}),
      Both("negative", I(-1), Fails{WrongKind, "integer `-1`"}),
      Both("float", F(1.5), Fails{WrongKind, "floating point `1.5`"}),
      Both("bytes", B("IO"), Fails{WrongKind, "bytes"}),
      Both("bool", Item::boolean(true), Fails{WrongKind, "boolean `true`"}),
      // Tags are not dropped in front of the payload; the buffered form
      // refuses them while buffering.
      {"tagged map", hex("c1 a1 64 636f6465 66 455849535453"), Fails{WrongKind, "tag"},
       ByteFails{cbor::FailureClass::Semantic}},
      {"break", hex("ff"), Fails{WrongKind, "break"}, ByteFails{cbor::FailureClass::Semantic}},
      Both("cut short", hex("a1 64 636f6465 66 4558"), ByteFails{cbor::FailureClass::Io}),
  });
}

TEST(ApiErrorDecode, TagPairAnywhereInTheMap) {
  run({
      Both("alone", M({{T("code"), T("EXISTS")}}), Is(Exists)),
      Both("between others", M({{T("x"), U(1)}, {T("code"), T("EXISTS")}, {T("y"), A({U(1), U(2)})}}), Is(Exists)),
      Both("last", M({{T("message"), T("m")}, {T("code"), T("IO")}}), WithMessage(Io, "m")),
      Both("key as bytes", M({{B("code"), T("EXISTS")}}), Is(Exists)),
      Both("indefinite map", hex("bf 67 6d657373616765 61 6d 64 636f6465 62 494f ff"), WithMessage(Io, "m")),
      Both("empty map", M({}), Fails{MissingTag, "code"}),
      Both("key differs in case", M({{T("Code"), T("EXISTS")}}), Fails{MissingTag, "code"}),
      Both("no tag among others", M({{T("x"), T("EXISTS")}, {U(0), T("EXISTS")}}), Fails{MissingTag, "code"}),
      Both("same code twice", M({{T("code"), T("EXISTS")}, {T("code"), T("EXISTS")}}), Fails{DuplicateTag, "code"}),
      Both("text and bytes key", M({{T("code"), T("EXISTS")}, {B("code"), T("IO")}}), Fails{DuplicateTag, "code"}),
      // The first tag value is judged before a second tag key is seen.
      Both("bad code then tag", M({{T("code"), T("io")}, {T("code"), T("IO")}}), Fails{UnknownCode, "io"}),
  });
}

TEST(ApiErrorDecode, TagValueToVariant) {
  const std::string long_code(cbor::kScratchSize + 1, 'A');
  run({
      Both("lower case", M({{T("code"), T("io")}}), Fails{UnknownCode, "\"io\""}),
      Both("trailing space", M({{T("code"), T("IO ")}}), Fails{UnknownCode, "\"IO \""}),
      Both("empty", M({{T("code"), T("")}}), Fails{UnknownCode, "\"\""}),
      Both("prefix", M({{T("code"), T("EXIST")}}), Fails{UnknownCode, "EXIST"}),
      Both("code as bytes", M({{T("code"), B("EXISTS")}}), Is(Exists)),
      Both("bytes not UTF-8", M({{T("code"), B("\xff")}}), Fails{UnknownCode, "h'ff'"}),
      Both("invalid UTF-8 text", hex("a1 64 636f6465 61 ff"), ByteFails{cbor::FailureClass::Syntax}),
      Both("negative", M({{T("code"), I(-1)}}), Fails{WrongKind, "integer `-1`"}),
      Both("float", M({{T("code"), F(4.0)}}), Fails{WrongKind, "floating point `4.0`"}),
      Both("null", M({{T("code"), Null()}}), Fails{WrongKind, "null"}),
      Both("bool", M({{T("code"), Item::boolean(false)}}), Fails{WrongKind, "boolean `false`"}),
      Both("array", M({{T("code"), A({T("IO")})}}), Fails{WrongKind, "sequence"}),
      Both("map", M({{T("code"), M({{T("IO"), Null()}})}}), Fails{WrongKind, "map"}),
      // Unsigned indices stand for codes only once the payload is buffered.
      {"index 23", encode(M({{T("code"), U(23)}, {T("message"), T("m")}})), Fails{WrongKind, "integer `23`"},
       WithMessage(Io, "m")},
      {"index 0", encode(M({{T("code"), U(0)}})), Fails{WrongKind, "integer `0`"}, Is(NotImplemented)},
      {"index 25", encode(A({U(25), T("m")})), Fails{WrongKind, "integer `25`"}, WithMessage(Custom, "m")},
      {"index 26", encode(M({{T("code"), U(26)}})), Fails{WrongKind, "integer `26`"}, Fails{IndexOutOfRange, "26"}},
      {"index 2^64-1", encode(A({U(std::numeric_limits<std::uint64_t>::max())})), Fails{WrongKind, "integer"},
       Fails{IndexOutOfRange, "18446744073709551615"}},
      // Read as one whole string when streaming: tags in front skipped,
      // definite and at most the scratch size.
      {"tagged code", hex("a1 64 636f6465 c1 c2 66 455849535453"), Is(Exists), ByteFails{cbor::FailureClass::Semantic}},
      {"code in chunks", hex("a1 64 636f6465 7f 63 455849 63 535453 ff"), Fails{WrongKind, "string"}, Is(Exists)},
      {"code beyond scratch", encode(M({{T("code"), T(long_code)}})), Fails{WrongKind, "string"},
       Fails{UnknownCode, "AAAA"}},
  });
}

TEST(ApiErrorDecode, ArrayForm) {
  run({
      Both("unit", A({T("EXISTS")}), Is(Exists)),
      Both("unit with extra element", A({T("EXISTS"), U(1)}), Fails{WrongLength, "EXISTS"}),
      Both("unit with extra null", A({T("WATCHDOG"), Null()}), Fails{WrongLength, "WATCHDOG"}),
      Both("empty", A({}), Fails{MissingTag, "code"}),
      Both("empty indefinite", hex("9f ff"), Fails{MissingTag, "code"}),
      Both("two fields", A({T("BAD_REQUEST"), T("k"), T("m")}), Decoded{BadRequest, "k", "m", "", 0, 0}),
      Both("one field short", A({T("BAD_REQUEST"), T("k")}), Fails{WrongLength, "BAD_REQUEST"}),
      Both("no fields", A({T("BAD_REQUEST")}), Fails{WrongLength, "BAD_REQUEST"}),
      Both("one field over", A({T("BAD_REQUEST"), T("k"), T("m"), T("x")}), Fails{WrongLength, "BAD_REQUEST"}),
      // Elements are decoded in order before the count is judged.
      Both("wrong kind before length", A({T("BAD_REQUEST"), U(1)}), Fails{WrongKind, "kind"}),
      Both("exit code", A({T("EXITED"), I(-1)}), Decoded{Exited, "", "", "", -1, 0}),
      Both("indefinite", hex("9f 62 494f 41 6d ff"), WithMessage(Io, "m")),
      Both("tag value first only", A({T("message"), T("IO")}), Fails{UnknownCode, "message"}),
  });
}

// --- fields ------------------------------------------------------------------

TEST(ApiErrorDecode, RecordFieldsInMapForm) {
  run({
      Both("by position", M({{T("code"), T("IO")}, {U(0), T("m")}}), WithMessage(Io, "m")),
      Both("both by position, reversed", M({{T("code"), T("BAD_REQUEST")}, {U(1), T("m")}, {U(0), T("k")}}),
           Decoded{BadRequest, "k", "m", "", 0, 0}),
      Both("name key as bytes", M({{T("code"), T("CONFLICTS_WITH")}, {B("name"), T("svc")}}),
           Decoded{ConflictsWith, "", "", "svc", 0, 0}),
      Both("field of another variant ignored", M({{T("code"), T("IO")}, {T("message"), T("m")}, {T("name"), Null()}}),
           WithMessage(Io, "m")),
      Both("position beyond fields ignored", M({{T("code"), T("IO")}, {U(1), F(1.0)}, {T("message"), T("m")}}),
           WithMessage(Io, "m")),
      Both("field name differs in case", M({{T("code"), T("IO")}, {T("Message"), T("m")}}),
           Fails{MissingField, "message"}),
      Both("missing", M({{T("code"), T("IO")}}), Fails{MissingField, "message"}),
      Both("kind reported before message", M({{T("code"), T("BAD_REQUEST")}}), Fails{MissingField, "`kind`"}),
      Both("missing second", M({{T("code"), T("BAD_REQUEST")}, {T("kind"), T("k")}}), Fails{MissingField, "message"}),
      Both("missing first", M({{T("code"), T("BAD_RESPONSE")}, {T("message"), T("m")}}), Fails{MissingField, "kind"}),
      Both("duplicate", M({{T("code"), T("IO")}, {T("message"), T("a")}, {T("message"), T("b")}}),
           Fails{DuplicateField, "message"}),
      // Refused on the key: the repeated value is never looked at.
      Both("duplicate with bad value", M({{T("code"), T("IO")}, {T("message"), T("a")}, {T("message"), U(5)}}),
           Fails{DuplicateField, "message"}),
      Both("duplicate by name and position", M({{T("code"), T("IO")}, {T("message"), T("a")}, {U(0), T("b")}}),
           Fails{DuplicateField, "message"}),
      Both("negative key", M({{T("code"), T("IO")}, {T("message"), T("m")}, {I(-1), T("x")}}),
           Fails{WrongKind, "integer `-1`"}),
      Both("float key", M({{T("code"), T("IO")}, {F(0.0), T("m")}}), Fails{WrongKind, "floating point `0.0`"}),
      Both("null key", M({{T("code"), T("IO")}, {Null(), T("m")}}), Fails{WrongKind, "null"}),
      Both("bool key", M({{T("code"), T("IO")}, {Item::boolean(true), T("m")}}), Fails{WrongKind, "boolean"}),
      Both("array key", M({{T("code"), T("IO")}, {A({}), T("m")}}), Fails{WrongKind, "sequence"}),
      Both("map key", M({{T("code"), T("IO")}, {M({}), T("m")}}), Fails{WrongKind, "map"}),
      // A unit variant drops its other pairs unexamined, whatever they are.
      Both("unit ignores odd keys", M({{T("code"), T("EXISTS")}, {I(-1), Null()}, {F(1.5), M({})}, {A({}), U(1)}}),
           Is(Exists)),
  });
}

TEST(ApiErrorDecode, TextFields) {
  run({
      Both("empty message", M({{T("code"), T("IO")}, {T("message"), T("")}}), WithMessage(Io, "")),
      Both("empty name", M({{T("code"), T("DEP_NOT_SATISFIED")}, {T("name"), T("")}}),
           Decoded{DepNotSatisfied, "", "", "", 0, 0}),
      Both("empty kind and message", A({T("BAD_REQUEST"), T(""), T("")}), Decoded{BadRequest, "", "", "", 0, 0}),
      Both("bytes holding UTF-8", M({{T("code"), T("IO")}, {T("message"), B("caf\xc3\xa9")}}),
           WithMessage(Io, "caf\xc3\xa9")),
      Both("bytes not UTF-8", M({{T("code"), T("IO")}, {T("message"), B("\xff")}}), Fails{InvalidValue, "message"}),
      Both("bytes with a cut sequence", M({{T("code"), T("PID_FILE")}, {T("message"), B("a\xc3")}}),
           Fails{InvalidValue, "message"}),
      Both("integer", M({{T("code"), T("IO")}, {T("message"), U(5)}}), Fails{WrongKind, "message"}),
      Both("null", M({{T("code"), T("CUSTOM")}, {T("message"), Null()}}), Fails{WrongKind, "message"}),
      Both("array", M({{T("code"), T("IO")}, {T("message"), A({T("m")})}}), Fails{WrongKind, "sequence"}),
      Both("text in chunks", hex("a2 64 636f6465 62 494f 67 6d657373616765 7f 61 61 61 62 ff"), WithMessage(Io, "ab")),
      // Texts that may be constant elsewhere still come out owned.
      Both("decoded TypeError kind",
           M({{T("code"), T("BAD_RESPONSE")}, {T("kind"), T("TypeError")}, {T("message"), T(kLong)}}),
           Decoded{BadResponse, "TypeError", kLong, "", 0, 0}),
      Both("bad object", M({{T("code"), T("BAD_OBJECT")}, {T("message"), T(kLong)}}), WithMessage(BadObject, kLong)),
      Both("unsupported", A({T("UNSUPPORTED"), T(kLong)}), WithMessage(Unsupported, kLong)),
      Both("internal", A({T("INTERNAL"), B(kLong)}), WithMessage(Internal, kLong)),
      Both("invalid params", A({T("INVALID_PARAMS"), T("p")}), WithMessage(InvalidParams, "p")),
      // A failure after one field was decoded releases it.
      Both("second field bad", M({{T("code"), T("BAD_REQUEST")}, {T("kind"), T(kLong)}, {T("message"), U(1)}}),
           Fails{WrongKind, "message"}),
  });
}

TEST(ApiErrorDecode, Int32Fields) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  auto exited = [](const Item& value) { return M({{T("code"), T("EXITED")}, {T("exit_code"), value}}); };
  auto signaled = [](const Item& value) { return M({{T("code"), T("SIGNALED")}, {T("signum"), value}}); };
  run({
      Both("exit code -1", exited(I(-1)), Decoded{Exited, "", "", "", -1, 0}),
      Both("exit code min", exited(I(kMin)), Decoded{Exited, "", "", "", kMin, 0}),
      Both("exit code max", exited(I(kMax)), Decoded{Exited, "", "", "", kMax, 0}),
      Both("exit code 0", exited(U(0)), Decoded{Exited, "", "", "", 0, 0}),
      Both("signum -1", signaled(I(-1)), Decoded{Signaled, "", "", "", 0, -1}),
      Both("signum min", signaled(I(kMin)), Decoded{Signaled, "", "", "", 0, kMin}),
      Both("signum 9", A({T("SIGNALED"), U(9)}), Decoded{Signaled, "", "", "", 0, 9}),
      Both("above max", exited(U(2147483648u)), Fails{InvalidValue, "exit_code"}),
      Both("below min", exited(I(-2147483649LL)), Fails{InvalidValue, "integer `-2147483649`"}),
      Both("2^64-1", signaled(U(std::numeric_limits<std::uint64_t>::max())), Fails{InvalidValue, "signum"}),
      Both("-2^63", signaled(I(std::numeric_limits<std::int64_t>::min())), Fails{InvalidValue, "signum"}),
      Both("float", exited(F(1.0)), Fails{WrongKind, "floating point `1.0`"}),
      Both("text", exited(T("1")), Fails{WrongKind, "exit_code"}),
      Both("bool", signaled(Item::boolean(true)), Fails{WrongKind, "signum"}),
      // Not even a bignum fits a 32-bit field: the buffered form refuses it.
      Both("bignum", hex("a2 64 636f6465 66 455849544544 69 657869745f636f6465 c2 41 05"),
           ByteFails{cbor::FailureClass::Semantic}),
  });
}

// --- what is read, and when --------------------------------------------------

TEST(ApiErrorDecode, ReadingStopsWhereTheFailureIsFound) {
  // 1c is malformed CBOR. Streaming stops before it when the decision falls
  // earlier; buffering reads the whole payload first.
  const auto malformed = hex("1c");
  const auto code_key = encode(T("code"));
  run({
      {"bad code before malformed pair", cat({hex("a2"), code_key, encode(T("io")), encode(T("x")), malformed}),
       Fails{UnknownCode, "io"}, ByteFails{cbor::FailureClass::Syntax}},
      {"second tag key before malformed value", cat({hex("a2"), code_key, encode(T("EXISTS")), code_key, malformed}),
       Fails{DuplicateTag, "code"}, ByteFails{cbor::FailureClass::Syntax}},
      // Everything other than the tag value is buffered, before and after it,
      // and so is checked even when the variant ignores it.
      Both("malformed before tag", cat({hex("a2"), encode(T("x")), malformed, code_key, encode(T("EXISTS"))}),
           ByteFails{cbor::FailureClass::Syntax}),
      Both("malformed after unit tag", cat({hex("a2"), code_key, encode(T("EXISTS")), encode(T("x")), malformed}),
           ByteFails{cbor::FailureClass::Syntax}),
      Both("malformed in array", cat({hex("82"), encode(T("EXISTS")), malformed}),
           ByteFails{cbor::FailureClass::Syntax}),
      Both("map cut short", cat({hex("a2"), code_key, encode(T("EXISTS"))}), ByteFails{cbor::FailureClass::Io}),
  });
}

TEST(ApiErrorDecode, NestingBudgetCountsThePayload) {
  // The payload map and 255 levels inside it fit the budget; 256 do not.
  auto nested = [](std::size_t depth) {
    std::vector<std::uint8_t> out = cat({hex("a2"), encode(T("code")), encode(T("EXISTS")), encode(T("x"))});
    out.insert(out.end(), depth - 1, 0x81);
    out.push_back(0x80);
    return out;
  };
  run({
      Both("255 inside", nested(255), Is(Exists)),
      Both("256 inside", nested(256), ByteFails{cbor::FailureClass::Nesting}),
  });
}

TEST(ApiErrorDecode, AnnouncedLengthsReserveNoMoreThanTheInputHolds) {
  // Heads announcing 2^64-1 entries over a few bytes of input: reserving what
  // the head announces would be fatal, so these can only end as input failures.
  run({
      Both("map", cat({hex("bb ffffffffffffffff"), encode(T("code")), encode(T("EXISTS"))}),
           ByteFails{cbor::FailureClass::Io}),
      Both("array", cat({hex("9b ffffffffffffffff"), encode(T("EXISTS")), encode(U(1))}),
           ByteFails{cbor::FailureClass::Io}),
      Both("map of 2^32 pairs", cat({hex("ba ffffffff"), encode(T("code")), encode(T("IO"))}),
           ByteFails{cbor::FailureClass::Io}),
  });
}

}  // namespace
}  // namespace zolva
