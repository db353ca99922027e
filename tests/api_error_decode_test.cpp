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

#include "cbor/reader.h"
#include "support/bytes.h"
#include "support/cbor.h"

namespace zolva {
namespace {

// --- payload builders --------------------------------------------------------

using test::array;
using test::boolean;
using test::bytes;
using test::Cbor;
using test::float64;
using test::hex;
using test::int64;
using test::map;
using test::null;
using test::text;
using test::uint64;

// --- expected outcomes -------------------------------------------------------

struct Decoded {
  // The code is compared first. The members below are then compared only where the decoded variant
  // has a field of that kind.
  ApiErrorCode code;
  std::string kind;
  std::string message;
  std::string name;
  std::int32_t exit_code = 0;
  std::int32_t signum = 0;
};
// Expects a failure found by judging what the payload says, such as an unknown code or a missing
// field. The class alone would not tell which field or item was blamed, so a piece of the text is
// compared as well.
struct Fails {
  ApiDecodeClass cls;
  std::string names;  // the failure text must carry this
};
// Expects a failure raised by the reader itself, such as input that ends early or a malformed
// head. Only the class is compared, not the text.
struct ByteFails {
  cbor::FailureClass cls;
};
using Expect = std::variant<Decoded, Fails, ByteFails>;

// Suits variants without fields. For a variant that has fields it demands that they are empty or
// zero: `Is(Io)` would pass only with an empty message.
Decoded Is(ApiErrorCode code) { return {code, "", "", "", 0, 0}; }
// Suits variants whose one field is the message. With BadRequest it would also demand an empty
// kind, which is why those cases spell out a whole Decoded.
Decoded WithMessage(ApiErrorCode code, std::string message) { return {code, "", std::move(message), "", 0, 0}; }

// The two expectations are separate because some payloads end differently on each path: the index
// 23 as a code is WrongKind when streaming but stands for Io once buffered.
struct Case {
  const char* label;
  Cbor payload;
  Expect streaming;
  Expect buffered;
};
// Most payloads decode the same both ways.
Case Both(const char* label, Cbor payload, const Expect& expect) { return {label, std::move(payload), expect, expect}; }

// --- the two paths -----------------------------------------------------------

using Outcome = Result<ApiError, ApiDecodeError>;

// After a payload that decodes, bytes that would fail if read: the reader
// must stop just after the payload.
const Cbor kTrailer = hex("1c ff");

// Decodes straight from the reader. The input copy and the scratch buffer die on return, while the
// outcome is compared afterwards, so a decoded text must not point into either of them. Pass
// `with_trailer` only for payloads expected to decode; on a failing one the extra bytes could
// change which failure is met.
Outcome decode_streaming(const Cbor& payload, bool with_trailer) {
  const Cbor input = with_trailer ? payload + kTrailer : payload;
  std::array<std::uint8_t, cbor::kScratchSize> scratch{};
  cbor::Reader reader(input, scratch);
  Outcome outcome = decode_api_error(reader);
  // The position is checked on success alone, because a failure may leave the reader anywhere in
  // the payload. EXPECT is used since a fatal ASSERT cannot appear in a function that returns a
  // value.
  if (outcome.ok()) {
    EXPECT_EQ(reader.position(), payload.size()) << "reader not just after the payload";
  }
  return outcome;
}

// Works in two passes: the first checks the whole payload, the second decodes it. A byte-level
// failure anywhere therefore wins over a failure in the meaning: a bad code followed by a
// malformed pair ends as Syntax here, but as UnknownCode when streaming.
Outcome decode_buffered(const Cbor& payload) {
  std::array<std::uint8_t, cbor::kScratchSize> scratch{};
  cbor::Reader reader(payload, scratch);
  cbor::ReadResult<void> checked = reader.check_buffered();
  if (!checked.ok()) return fail(ApiDecodeError(std::move(checked).error()));
  // The second reader sees exactly the bytes the check has passed over, and starts again at the
  // first of them.
  cbor::Reader again = reader.over(std::span(payload.bytes()).first(reader.position()));
  return decode_buffered_api_error(again);
}

// Gives the outcome as one line, used both as the trace of a failing check and as the value
// compared in FailureTextsInFull. A change to the "class: text" layout therefore has to be matched
// in that test's expected strings.
std::string describe(const Outcome& outcome) {
  if (outcome.ok()) return "decoded " + std::string(wire_code(outcome->code()));
  if (const auto* f = outcome.error().if_payload()) {
    return std::string(class_name(f->cls())) + ": " + std::string(f->text());
  }
  // An error holds either a payload failure or a reader failure, so the reader's is taken only
  // after `if_payload()` has come back null.
  const cbor::Failure& failure = outcome.error().reader();
  return "byte-level failure " + std::string(cbor::render(failure));
}

// Compares one outcome with one expectation, the variant alternative deciding what is checked. The
// ASSERTs leave only this function, so `run` still goes on to the other path and the next case.
// The trace shows what was really decoded next to whichever check fails.
void expect_outcome(const Outcome& outcome, const Expect& expect) {
  SCOPED_TRACE(describe(outcome));
  if (const auto* want = std::get_if<Decoded>(&expect)) {
    ASSERT_TRUE(outcome.ok());
    const ApiError& got = *outcome;
    // Must be fatal: with another code the loop below would compare the fields of the wrong
    // variant and bury the real difference.
    ASSERT_EQ(got.code(), want->code);
    // Fields the variant does not have are expected empty or zero.
    for (const FieldInfo& field : fields_of(got.code())) {
      SCOPED_TRACE(field.name());
      switch (field.slot) {
        case FieldSlot::Kind: EXPECT_EQ(got.text(field.slot).view(), want->kind); break;
        case FieldSlot::Message: EXPECT_EQ(got.text(field.slot).view(), want->message); break;
        case FieldSlot::Name: EXPECT_EQ(got.text(field.slot).view(), want->name); break;
        case FieldSlot::ExitCode: EXPECT_EQ(got.integer(field.slot), want->exit_code); break;
        case FieldSlot::Signum: EXPECT_EQ(got.integer(field.slot), want->signum); break;
      }
      // Decoded texts must be owned, even when they equal a text that is constant elsewhere, such
      // as the "TypeError" kind made by `bad_response`.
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
    // A match at the very start gives position 0, so the result is compared with `npos` rather
    // than tested as a truth value.
    EXPECT_NE(std::string_view(got->text()).find(want->names), std::string_view::npos);
    return;
  }
  // Decoded and Fails have both returned by now, so ByteFails is the only alternative left and the
  // `std::get` below cannot throw.
  const auto* got = outcome.error().if_reader();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->cls(), std::get<ByteFails>(expect).cls);
}

// Runs each case through both paths. The label and the payload in hex are put in the trace, so a
// failing entry can be found in its table. The inner blocks end each path's trace before the next
// one begins.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + "  payload " + test::to_hex(c.payload));
    {
      SCOPED_TRACE("streaming");
      // The trailer goes only behind payloads expected to decode. Behind the "map cut short" case,
      // for example, the reader would meet the malformed byte 1c where it should meet the end of
      // the input.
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
  // Every payload here fails on its first item or before the map is complete. The found item is
  // named with its value for numbers and booleans, but by kind alone for strings and bytes, hence
  // "integer `23`" but plain "string".
  run({
      Both("null", null(), Fails{WrongKind, "null"}),
      // The buffered form keeps undefined as null.
      {"undefined", hex("f7"), Fails{WrongKind, "undefined"}, Fails{WrongKind, "null"}},
      Both("text", text("IO"), Fails{WrongKind, "string"}),
      Both("integer", uint64(23), Fails{WrongKind, "integer `23`"}),
      Both("negative", int64(-1), Fails{WrongKind, "integer `-1`"}),
      Both("float", float64(1.5), Fails{WrongKind, "floating point `1.5`"}),
      Both("bytes", bytes("IO"), Fails{WrongKind, "bytes"}),
      Both("bool", boolean(true), Fails{WrongKind, "boolean `true`"}),
      // Tags are not dropped in front of the payload; the buffered form
      // refuses them while buffering.
      {"tagged map", hex("c1 a1 64 636f6465 66 455849535453"), Fails{WrongKind, "tag"},
       ByteFails{cbor::FailureClass::Semantic}},
      {"break", hex("ff"), Fails{WrongKind, "break"}, ByteFails{cbor::FailureClass::Semantic}},
      Both("cut short", hex("a1 64 636f6465 66 4558"), ByteFails{cbor::FailureClass::Io}),
  });
}

// The tag may come after pairs that only make sense once the variant is known, so "last" and
// "between others" show that earlier pairs are kept and order does not matter. The key matches as
// text or as bytes, but only in exact case. A second tag key is refused even when both values
// agree.
TEST(ApiErrorDecode, TagPairAnywhereInTheMap) {
  run({
      Both("alone", map({{text("code"), text("EXISTS")}}), Is(Exists)),
      Both("between others",
           map({{text("x"), uint64(1)}, {text("code"), text("EXISTS")}, {text("y"), array({uint64(1), uint64(2)})}}),
           Is(Exists)),
      Both("last", map({{text("message"), text("m")}, {text("code"), text("IO")}}), WithMessage(Io, "m")),
      Both("key as bytes", map({{bytes("code"), text("EXISTS")}}), Is(Exists)),
      Both("indefinite map", hex("bf 67 6d657373616765 61 6d 64 636f6465 62 494f ff"), WithMessage(Io, "m")),
      Both("empty map", map({}), Fails{MissingTag, "code"}),
      Both("key differs in case", map({{text("Code"), text("EXISTS")}}), Fails{MissingTag, "code"}),
      Both("no tag among others", map({{text("x"), text("EXISTS")}, {uint64(0), text("EXISTS")}}),
           Fails{MissingTag, "code"}),
      Both("same code twice", map({{text("code"), text("EXISTS")}, {text("code"), text("EXISTS")}}),
           Fails{DuplicateTag, "code"}),
      Both("text and bytes key", map({{text("code"), text("EXISTS")}, {bytes("code"), text("IO")}}),
           Fails{DuplicateTag, "code"}),
      // The first tag value is judged before a second tag key is seen.
      Both("bad code then tag", map({{text("code"), text("io")}, {text("code"), text("IO")}}),
           Fails{UnknownCode, "io"}),
  });
}

// Separates the ways a tag value can fail. An item that is no string is WrongKind, and a string
// matching no code is UnknownCode, including the empty one and bytes that are not UTF-8. Text that
// is not UTF-8 is already malformed CBOR and fails in the reader. IndexOutOfRange can arise only
// on the buffered path, the one that accepts indices.
TEST(ApiErrorDecode, TagValueToVariant) {
  // One byte longer than the scratch buffer. `substr(1)` then gives exactly the buffer's size and
  // `substr(2)` one byte less, so the three cases sit on both sides of the limit whatever
  // `kScratchSize` is.
  const std::string long_code(cbor::kScratchSize + 1, 'A');
  run({
      Both("lower case", map({{text("code"), text("io")}}), Fails{UnknownCode, "\"io\""}),
      Both("trailing space", map({{text("code"), text("IO ")}}), Fails{UnknownCode, "\"IO \""}),
      Both("empty", map({{text("code"), text("")}}), Fails{UnknownCode, "\"\""}),
      Both("prefix", map({{text("code"), text("EXIST")}}), Fails{UnknownCode, "EXIST"}),
      Both("code as bytes", map({{text("code"), bytes("EXISTS")}}), Is(Exists)),
      Both("bytes not UTF-8", map({{text("code"), bytes("\xff")}}), Fails{UnknownCode, "h'ff'"}),
      Both("invalid UTF-8 text", hex("a1 64 636f6465 61 ff"), ByteFails{cbor::FailureClass::Syntax}),
      Both("negative", map({{text("code"), int64(-1)}}), Fails{WrongKind, "integer `-1`"}),
      Both("float", map({{text("code"), float64(4.0)}}), Fails{WrongKind, "floating point `4.0`"}),
      Both("null", map({{text("code"), null()}}), Fails{WrongKind, "null"}),
      Both("bool", map({{text("code"), boolean(false)}}), Fails{WrongKind, "boolean `false`"}),
      Both("array", map({{text("code"), array({text("IO")})}}), Fails{WrongKind, "sequence"}),
      Both("map", map({{text("code"), map({{text("IO"), null()}})}}), Fails{WrongKind, "map"}),
      // Unsigned indices stand for codes only once the payload is buffered.
      {"index 23", map({{text("code"), uint64(23)}, {text("message"), text("m")}}), Fails{WrongKind, "integer `23`"},
       WithMessage(Io, "m")},
      {"index 0", map({{text("code"), uint64(0)}}), Fails{WrongKind, "integer `0`"}, Is(NotImplemented)},
      {"index 25", array({uint64(25), text("m")}), Fails{WrongKind, "integer `25`"}, WithMessage(Custom, "m")},
      {"index 26", map({{text("code"), uint64(26)}}), Fails{WrongKind, "integer `26`"}, Fails{IndexOutOfRange, "26"}},
      {"index 2^64-1", array({uint64(std::numeric_limits<std::uint64_t>::max())}), Fails{WrongKind, "integer"},
       Fails{IndexOutOfRange, "18446744073709551615"}},
      // Read as one whole string when streaming: tags in front skipped,
      // definite and at most the scratch size.
      {"tagged code", hex("a1 64 636f6465 c1 c2 66 455849535453"), Is(Exists), ByteFails{cbor::FailureClass::Semantic}},
      {"code in chunks", hex("a1 64 636f6465 7f 63 455849 63 535453 ff"), Fails{WrongKind, "string"}, Is(Exists)},
      Both("code one byte short of the scratch size", map({{text("code"), text(long_code.substr(2))}}),
           Fails{UnknownCode, "AAAA"}),
      Both("code of the scratch size", map({{text("code"), text(long_code.substr(1))}}), Fails{UnknownCode, "AAAA"}),
      {"code beyond scratch", map({{text("code"), text(long_code)}}), Fails{WrongKind, "string"},
       Fails{UnknownCode, "AAAA"}},
  });
}

// The first element is the code and the rest are its fields in declaration order: BAD_REQUEST
// takes kind, then message. The count must match exactly. Where a map may carry pairs the variant
// does not know, an array with one element too many is refused, even if that element is null.
TEST(ApiErrorDecode, ArrayForm) {
  run({
      Both("unit", array({text("EXISTS")}), Is(Exists)),
      Both("unit with extra element", array({text("EXISTS"), uint64(1)}), Fails{WrongLength, "EXISTS"}),
      Both("unit with extra null", array({text("WATCHDOG"), null()}), Fails{WrongLength, "WATCHDOG"}),
      Both("empty", array({}), Fails{MissingTag, "code"}),
      Both("empty indefinite", hex("9f ff"), Fails{MissingTag, "code"}),
      Both("two fields", array({text("BAD_REQUEST"), text("k"), text("m")}), Decoded{BadRequest, "k", "m", "", 0, 0}),
      Both("one field short", array({text("BAD_REQUEST"), text("k")}), Fails{WrongLength, "BAD_REQUEST"}),
      Both("no fields", array({text("BAD_REQUEST")}), Fails{WrongLength, "BAD_REQUEST"}),
      Both("one field over", array({text("BAD_REQUEST"), text("k"), text("m"), text("x")}),
           Fails{WrongLength, "BAD_REQUEST"}),
      // Elements are decoded in order before the count is judged.
      Both("wrong kind before length", array({text("BAD_REQUEST"), uint64(1)}), Fails{WrongKind, "kind"}),
      Both("exit code", array({text("EXITED"), int64(-1)}), Decoded{Exited, "", "", "", -1, 0}),
      Both("indefinite", hex("9f 62 494f 41 6d ff"), WithMessage(Io, "m")),
      Both("tag value first only", array({text("message"), text("IO")}), Fails{UnknownCode, "message"}),
  });
}

// --- fields ------------------------------------------------------------------

TEST(ApiErrorDecode, RecordFieldsInMapForm) {
  // An unsigned key is a field's position within its variant, counted from 0: for BAD_REQUEST, 0
  // is kind and 1 is message. Unknown names and positions past the last field are skipped together
  // with their values, so for IO the key 1 is ignored. Keys that are neither strings nor unsigned
  // integers are refused. When several fields are missing, the first one declared is reported.
  run({
      Both("by position", map({{text("code"), text("IO")}, {uint64(0), text("m")}}), WithMessage(Io, "m")),
      Both("both by position, reversed",
           map({{text("code"), text("BAD_REQUEST")}, {uint64(1), text("m")}, {uint64(0), text("k")}}),
           Decoded{BadRequest, "k", "m", "", 0, 0}),
      Both("name key as bytes", map({{text("code"), text("CONFLICTS_WITH")}, {bytes("name"), text("svc")}}),
           Decoded{ConflictsWith, "", "", "svc", 0, 0}),
      Both("field of another variant ignored",
           map({{text("code"), text("IO")}, {text("message"), text("m")}, {text("name"), null()}}),
           WithMessage(Io, "m")),
      Both("position beyond fields ignored",
           map({{text("code"), text("IO")}, {uint64(1), float64(1.0)}, {text("message"), text("m")}}),
           WithMessage(Io, "m")),
      Both("field name differs in case", map({{text("code"), text("IO")}, {text("Message"), text("m")}}),
           Fails{MissingField, "message"}),
      Both("missing", map({{text("code"), text("IO")}}), Fails{MissingField, "message"}),
      Both("kind reported before message", map({{text("code"), text("BAD_REQUEST")}}), Fails{MissingField, "`kind`"}),
      Both("missing second", map({{text("code"), text("BAD_REQUEST")}, {text("kind"), text("k")}}),
           Fails{MissingField, "message"}),
      Both("missing first", map({{text("code"), text("BAD_RESPONSE")}, {text("message"), text("m")}}),
           Fails{MissingField, "kind"}),
      Both("duplicate", map({{text("code"), text("IO")}, {text("message"), text("a")}, {text("message"), text("b")}}),
           Fails{DuplicateField, "message"}),
      // Refused on the key: the repeated value is never looked at.
      Both("duplicate with bad value",
           map({{text("code"), text("IO")}, {text("message"), text("a")}, {text("message"), uint64(5)}}),
           Fails{DuplicateField, "message"}),
      Both("duplicate by name and position",
           map({{text("code"), text("IO")}, {text("message"), text("a")}, {uint64(0), text("b")}}),
           Fails{DuplicateField, "message"}),
      Both("negative key", map({{text("code"), text("IO")}, {text("message"), text("m")}, {int64(-1), text("x")}}),
           Fails{WrongKind, "integer `-1`"}),
      Both("float key", map({{text("code"), text("IO")}, {float64(0.0), text("m")}}),
           Fails{WrongKind, "floating point `0.0`"}),
      Both("null key", map({{text("code"), text("IO")}, {null(), text("m")}}), Fails{WrongKind, "null"}),
      Both("bool key", map({{text("code"), text("IO")}, {boolean(true), text("m")}}), Fails{WrongKind, "boolean"}),
      Both("array key", map({{text("code"), text("IO")}, {array({}), text("m")}}), Fails{WrongKind, "sequence"}),
      Both("map key", map({{text("code"), text("IO")}, {map({}), text("m")}}), Fails{WrongKind, "map"}),
      // A unit variant drops its other pairs unexamined, whatever they are.
      Both("unit ignores odd keys",
           map({{text("code"), text("EXISTS")}, {int64(-1), null()}, {float64(1.5), map({})}, {array({}), uint64(1)}}),
           Is(Exists)),
  });
}

// An empty text counts as present, not as missing. Bytes are accepted as text if they are valid
// UTF-8. If not, the failure is InvalidValue, because the kind was acceptable and only the content
// was wrong, while an integer, null or array is WrongKind. Chunked text is joined before use: the
// chunks "a" and "b" give "ab".
TEST(ApiErrorDecode, TextFields) {
  run({
      Both("empty message", map({{text("code"), text("IO")}, {text("message"), text("")}}), WithMessage(Io, "")),
      Both("empty name", map({{text("code"), text("DEP_NOT_SATISFIED")}, {text("name"), text("")}}),
           Decoded{DepNotSatisfied, "", "", "", 0, 0}),
      Both("empty kind and message", array({text("BAD_REQUEST"), text(""), text("")}),
           Decoded{BadRequest, "", "", "", 0, 0}),
      Both("bytes holding UTF-8", map({{text("code"), text("IO")}, {text("message"), bytes("caf\xc3\xa9")}}),
           WithMessage(Io, "caf\xc3\xa9")),
      Both("bytes not UTF-8", map({{text("code"), text("IO")}, {text("message"), bytes("\xff")}}),
           Fails{InvalidValue, "message"}),
      Both("bytes with a cut sequence", map({{text("code"), text("PID_FILE")}, {text("message"), bytes("a\xc3")}}),
           Fails{InvalidValue, "message"}),
      Both("integer", map({{text("code"), text("IO")}, {text("message"), uint64(5)}}), Fails{WrongKind, "message"}),
      Both("null", map({{text("code"), text("CUSTOM")}, {text("message"), null()}}), Fails{WrongKind, "message"}),
      Both("array", map({{text("code"), text("IO")}, {text("message"), array({text("m")})}}),
           Fails{WrongKind, "sequence"}),
      Both("text in chunks", hex("a2 64 636f6465 62 494f 67 6d657373616765 7f 61 61 61 62 ff"), WithMessage(Io, "ab")),
      // The key's chunks and then the value's go through the same buffer.
      Both("key and text in chunks", hex("a2 64 636f6465 62 494f 7f 64 6d657373 63 616765 ff 7f 61 61 61 62 ff"),
           WithMessage(Io, "ab")),
      // Texts that may be constant elsewhere still come out owned.
      Both("decoded TypeError kind",
           map({{text("code"), text("BAD_RESPONSE")},
                {text("kind"), text("TypeError")},
                {text("message"), text(kLong)}}),
           Decoded{BadResponse, "TypeError", kLong, "", 0, 0}),
      Both("bad object", map({{text("code"), text("BAD_OBJECT")}, {text("message"), text(kLong)}}),
           WithMessage(BadObject, kLong)),
      Both("unsupported", array({text("UNSUPPORTED"), text(kLong)}), WithMessage(Unsupported, kLong)),
      Both("internal", array({text("INTERNAL"), bytes(kLong)}), WithMessage(Internal, kLong)),
      Both("invalid params", array({text("INVALID_PARAMS"), text("p")}), WithMessage(InvalidParams, "p")),
      // A failure after one field was decoded releases it.
      Both("second field bad",
           map({{text("code"), text("BAD_REQUEST")}, {text("kind"), text(kLong)}, {text("message"), uint64(1)}}),
           Fails{WrongKind, "message"}),
  });
}

// Both ends of the 32-bit range are accepted, and one step past either is InvalidValue: 2147483647
// decodes and 2147483648 does not. Nothing is converted from another kind, so the float 1.0, the
// text "1" and the boolean true are all WrongKind.
TEST(ApiErrorDecode, Int32Fields) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // These two helpers fix everything but the field's value, so the cases below differ only in the
  // item that is being judged.
  auto exited = [](const Cbor& value) { return map({{text("code"), text("EXITED")}, {text("exit_code"), value}}); };
  auto signaled = [](const Cbor& value) { return map({{text("code"), text("SIGNALED")}, {text("signum"), value}}); };
  run({
      Both("exit code -1", exited(int64(-1)), Decoded{Exited, "", "", "", -1, 0}),
      Both("exit code min", exited(int64(kMin)), Decoded{Exited, "", "", "", kMin, 0}),
      Both("exit code max", exited(int64(kMax)), Decoded{Exited, "", "", "", kMax, 0}),
      Both("exit code 0", exited(uint64(0)), Decoded{Exited, "", "", "", 0, 0}),
      Both("signum -1", signaled(int64(-1)), Decoded{Signaled, "", "", "", 0, -1}),
      Both("signum min", signaled(int64(kMin)), Decoded{Signaled, "", "", "", 0, kMin}),
      Both("signum 9", array({text("SIGNALED"), uint64(9)}), Decoded{Signaled, "", "", "", 0, 9}),
      Both("above max", exited(uint64(2147483648u)), Fails{InvalidValue, "exit_code"}),
      Both("below min", exited(int64(-2147483649LL)), Fails{InvalidValue, "integer `-2147483649`"}),
      Both("2^64-1", signaled(uint64(std::numeric_limits<std::uint64_t>::max())), Fails{InvalidValue, "signum"}),
      Both("-2^63", signaled(int64(std::numeric_limits<std::int64_t>::min())), Fails{InvalidValue, "signum"}),
      Both("float", exited(float64(1.0)), Fails{WrongKind, "floating point `1.0`"}),
      Both("text", exited(text("1")), Fails{WrongKind, "exit_code"}),
      Both("bool", signaled(boolean(true)), Fails{WrongKind, "signum"}),
      // Not even a bignum fits a 32-bit field: the buffered form refuses it.
      Both("bignum", hex("a2 64 636f6465 66 455849544544 69 657869745f636f6465 c2 41 05"),
           ByteFails{cbor::FailureClass::Semantic}),
  });
}

// --- failure texts ------------------------------------------------------------

// The failure texts in full, as zolva-notify shows them: each class's
// wording, with the field, the found item and the counts in their places.
TEST(ApiErrorDecode, FailureTextsInFull) {
  // One expected text serves both paths, and it is compared whole, where `Fails` only looks for a
  // piece. The lengths in the texts count the elements after the code: BAD_REQUEST with one text
  // gives "length 1, expected 2", and IO with three gives "length 3, expected 1".
  const struct {
    const char* label;
    Cbor payload;
    std::string text;  // both ways, as describe() puts it
  } cases[] = {
      {"field of the wrong kind", map({{text("code"), text("IO")}, {text("message"), uint64(5)}}),
       "wrong-kind: invalid type for `message`: integer `5`, expected a string"},
      {"integer field of the wrong kind", map({{text("code"), text("SIGNALED")}, {text("signum"), text("9")}}),
       "wrong-kind: invalid type for `signum`: string, expected a 32-bit integer"},
      {"integer out of range", map({{text("code"), text("EXITED")}, {text("exit_code"), uint64(2147483648u)}}),
       "invalid-value: invalid value for `exit_code`: integer `2147483648`, expected a 32-bit integer"},
      {"bytes that are not UTF-8", map({{text("code"), text("IO")}, {text("message"), bytes("\xff")}}),
       "invalid-value: invalid value for `message`: bytes, expected a string"},
      {"one element short", array({text("BAD_REQUEST"), text("k")}),
       "wrong-length: invalid length 1 after `BAD_REQUEST`, expected 2 element(s)"},
      {"two elements over", array({text("IO"), text("m"), text("x"), text("y")}),
       "wrong-length: invalid length 3 after `IO`, expected 1 element(s)"},
      {"unit with an element", array({text("EXISTS"), uint64(1)}),
       "wrong-length: invalid length 1 after `EXISTS`, expected 0 element(s)"},
      {"missing field", map({{text("code"), text("BAD_REQUEST")}, {text("kind"), text("k")}}),
       "missing-field: missing field `message`"},
      {"duplicate field", map({{text("code"), text("IO")}, {text("message"), text("a")}, {uint64(0), text("b")}}),
       "duplicate-field: duplicate field `message`"},
      {"missing tag", map({}), "missing-tag: missing field `code`"},
      {"duplicate tag", map({{text("code"), text("IO")}, {text("code"), text("IO")}}),
       "duplicate-tag: duplicate field `code`"},
      {"unknown code", map({{text("code"), text("io")}}), "unknown-code: unknown variant \"io\""},
      {"payload of the wrong kind", null(), "wrong-kind: invalid type: null, expected a map or an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // No trailer is added, since every payload in this table is expected to fail.
    EXPECT_EQ(describe(decode_streaming(c.payload, false)), c.text) << "streaming";
    EXPECT_EQ(describe(decode_buffered(c.payload)), c.text) << "buffered";
  }
  // Tested on the buffered path alone, because streaming refuses any integer as a code before its
  // range matters. The 26 variants have the indices 0 to 25, so 26 is the first one refused.
  EXPECT_EQ(describe(decode_buffered(map({{text("code"), uint64(26)}}))),
            "index-out-of-range: variant index 26 out of range, expected 0 to 25");
}

// --- what is read, and when --------------------------------------------------

TEST(ApiErrorDecode, ReadingStopsWhereTheFailureIsFound) {
  // 1c is malformed CBOR. Streaming stops before it when the decision falls
  // earlier; buffering reads the whole payload first.
  const auto malformed = hex("1c");
  // The payloads are joined from pieces behind a head that states their count: a2 announces two
  // pairs, 82 two elements. The pieces must fill that count, except in "map cut short", where the
  // missing second pair is what causes the Io failure.
  const auto code_key = text("code");
  run({
      {"bad code before malformed pair", hex("a2") + code_key + text("io") + text("x") + malformed,
       Fails{UnknownCode, "io"}, ByteFails{cbor::FailureClass::Syntax}},
      {"second tag key before malformed value", hex("a2") + code_key + text("EXISTS") + code_key + malformed,
       Fails{DuplicateTag, "code"}, ByteFails{cbor::FailureClass::Syntax}},
      // Everything other than the tag value is buffered, before and after it,
      // and so is checked even when the variant ignores it.
      Both("malformed before tag", hex("a2") + text("x") + malformed + code_key + text("EXISTS"),
           ByteFails{cbor::FailureClass::Syntax}),
      Both("malformed after unit tag", hex("a2") + code_key + text("EXISTS") + text("x") + malformed,
           ByteFails{cbor::FailureClass::Syntax}),
      Both("malformed in array", hex("82") + text("EXISTS") + malformed, ByteFails{cbor::FailureClass::Syntax}),
      Both("map cut short", hex("a2") + code_key + text("EXISTS"), ByteFails{cbor::FailureClass::Io}),
  });
}

// The payload map takes one level itself, so 255 arrays inside make 256 levels, which pass, and
// 256 inside make 257, which do not.
TEST(ApiErrorDecode, NestingBudgetCountsThePayload) {
  // The payload map and 255 levels inside it fit the budget; 256 do not.
  auto nested = [](std::size_t depth) {
    // The deep value sits under a key that EXISTS ignores, which shows that the budget also
    // applies to pairs the variant drops.
    return hex("a2") + text("code") + text("EXISTS") + text("x") + test::nested_arrays(depth);
  };
  run({
      Both("255 inside", nested(255), Is(Exists)),
      Both("256 inside", nested(256), ByteFails{cbor::FailureClass::Nesting}),
  });
}

// Each payload begins with a valid code and would decode if its head announced the true count, or
// fail for another reason. The reader must go through the entries that are there and fail only on
// reaching the end of the input.
TEST(ApiErrorDecode, AnnouncedLengthsReserveNoMoreThanTheInputHolds) {
  // Heads announcing 2^64-1 entries over a few bytes of input: reserving what
  // the head announces would be fatal, so these can only end as input failures.
  run({
      Both("map", hex("bb ffffffffffffffff") + text("code") + text("EXISTS"), ByteFails{cbor::FailureClass::Io}),
      Both("array", hex("9b ffffffffffffffff") + text("EXISTS") + uint64(1), ByteFails{cbor::FailureClass::Io}),
      Both("map of 2^32 pairs", hex("ba ffffffff") + text("code") + text("IO"), ByteFails{cbor::FailureClass::Io}),
  });
}

}  // namespace
}  // namespace zolva
