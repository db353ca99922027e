// SPDX-License-Identifier: MIT
#include "rpc/response.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cbor/failure.h"
#include "error/api_error.h"
#include "error/decode.h"
#include "outcome.h"
#include "support/cbor.h"
#include "support/sanitizers.h"

#ifndef ZOLVA_TEST_SANITIZER_ALLOCATOR
#include "../bench/support/allocation_counter.h"
#endif

namespace zolva::rpc {
namespace {

using test::Cbor;
using test::hex;
using test::map;
using test::text;

// One line per outcome, so that tables can say what they expect.
std::string summarize(const ResponseFailure& failure) {
  // A failure carries either a reader failure or a payload one, and if_reader() tells which by
  // giving null for the latter. payload() is therefore read only after this test.
  if (const auto* reader = failure.if_reader()) {
    // There is no default, so a class added later needs its own case; without one, control would
    // drop to the payload() line although the failure came from the reader.
    switch (reader->cls()) {
      case cbor::FailureClass::Io: return "io";
      // Syntax failures are pinned by byte offset and semantic ones by message. Nesting and io
      // give just their name, so the tables do not check where those happen.
      case cbor::FailureClass::Syntax: return "syntax@" + std::to_string(reader->offset());
      case cbor::FailureClass::Semantic: return "semantic: " + std::string(reader->message());
      case cbor::FailureClass::Nesting: return "nesting";
    }
  }
  // The prefix keeps refusals of the error payload apart from the reader's "semantic: " ones, so a
  // row also says which stage refused the body.
  return "apierror " + std::string(class_name(failure.payload().cls()));
}

// Failures of the response itself go through summarize(), and outcomes that carry an ApiError are
// spelled out here. The checks inside are EXPECT, since gtest's ASSERT macros cannot be used in a
// function that returns a value.
std::string describe(const Outcome& outcome) {
  if (outcome.kind() == OutcomeClass::Success) return "success";
  if (outcome.kind() == OutcomeClass::DecodingFailure) return summarize(outcome.decoding());
  EXPECT_EQ(outcome.kind(), OutcomeClass::SupervisorError);
  const ApiError& error = outcome.error();
  // BadResponse is what an "ok" status with a payload other than null or undefined turns into. Its
  // kind text is fixed and its message depends on the payload, so the kind is checked here and the
  // message goes into the line for the table to compare.
  if (error.code() == ApiErrorCode::BadResponse) {
    EXPECT_EQ(error.text(FieldSlot::Kind).view(), "TypeError");
    EXPECT_TRUE(error.text(FieldSlot::Kind).is_constant());
    EXPECT_FALSE(error.text(FieldSlot::Message).is_constant());
    return "bad-response " + std::string(error.text(FieldSlot::Message).view());
  }
  std::string line = "error " + std::string(variant_name(error.code()));
  // Walking the fields of the code avoids asking for a message where it has none: NotFound gives
  // "error NotFound", while Io with the text m gives "error Io message=m". Other fields are left
  // out of the line and need a check of their own.
  for (const FieldInfo& field : fields_of(error.code())) {
    if (field.slot == FieldSlot::Message) line += " message=" + std::string(error.text(field.slot).view());
  }
  return line;
}

// Through the same handling as a body read from the supervisor.
std::string outcome_of(const Cbor& bytes) { return describe(judge_response(bytes)); }

// The BadResponse for a success payload whose conversion text is m (which
// must hold nothing that needs escaping).
std::string bad(std::string_view m) { return "bad-response conversion failed: \"" + std::string(m) + "\""; }
// The description is spliced in as it stands, so quotes in it must already be escaped for both
// levels, as the "text" row does for "hi".
std::string bad_type(std::string_view description) {
  return bad("invalid type: " + std::string(description) + ", expected null");
}

// These are encoded items, not plain strings, so they can serve as key or value in map() and can
// be joined by hand, as in the indefinite map row.
const Cbor kStatus = text("status");
const Cbor kPayload = text("payload");
const Cbor kOk = text("ok");
const Cbor kErr = text("err");
const Cbor kNull = test::null();

// The twenty bytes are 1 for the map head, 7 for "status", 3 for "ok", 8 for "payload" and 1 for
// null.
TEST(Response, ShortestSuccessBodyIsTwentyBytes) {
  const Cbor body = hex("a2 66 73 74 61 74 75 73 62 6f 6b 67 70 61 79 6c 6f 61 64 f6");
  // This ties the response() helper to bytes written out by hand; the heap test below builds its
  // status-first bodies with it.
  EXPECT_EQ(body, test::response("ok", kNull));
  auto decoded = decode_response(body);
  ASSERT_TRUE(decoded.ok());
  // Decoding hands over the payload as a tree and leaves it unjudged; that an "ok" payload has to
  // be null is checked in the later step outcome_of() runs through.
  EXPECT_EQ(decoded->payload().kind(), cbor::Kind::Null);
  EXPECT_EQ(outcome_of(body), "success");
}

// The same status and payload, in both key orders: status first streams the
// payload, payload first buffers it before the status is known.
struct OrderCase {
  const char* name;
  Cbor status;
  Cbor payload;
  // Expected line when the status comes first and the payload is read knowing what it should be.
  std::string streaming;
  // Expected line when the payload comes first. It differs where buffering refuses an item before
  // the status can matter: tags, bignums and integers below the i64 range fail as semantic errors
  // there, not as a bad response.
  std::string buffered;
};

// The two columns are kept apart because key order can show in the result. An error code given as
// the integer 23 (hex 17) is a wrong kind when streamed, yet is taken as an index and yields Io
// once buffered.
TEST(Response, BothKeyOrders) {
  // 4096 bytes is the longest status still quoted back as an unknown variant. One byte more and
  // the text is refused by type, without its contents.
  const std::string long_status(4096, 's');
  // CBOR negatives store n for the value -1 - n: 38 18 holds 24 and means -25, and 3b 7f ff...
  // holds 2^63 - 1 and means the smallest i64. The nine-byte bignum holds 2^64 and so means
  // -18446744073709551617. The row with zero low words is 1000000000 times 2^32, which has to
  // print all its digits.
  const std::vector<OrderCase> cases = {
      {"null", kOk, kNull, "success", "success"},
      {"undefined", kOk, hex("f7"), "success", "success"},
      {"zero", kOk, hex("00"), bad_type("integer `0`"), bad_type("integer `0`")},
      {"uint", kOk, hex("18 18"), bad_type("integer `24`"), bad_type("integer `24`")},
      {"max uint", kOk, hex("1b ff ff ff ff ff ff ff ff"), bad_type("integer `18446744073709551615`"),
       bad_type("integer `18446744073709551615`")},
      {"uint with zero low words", kOk, hex("1b 3b9aca00 00000000"), bad_type("integer `4294967296000000000`"),
       bad_type("integer `4294967296000000000`")},
      {"negative", kOk, hex("38 18"), bad_type("integer `-25`"), bad_type("integer `-25`")},
      {"min i64", kOk, hex("3b 7f ff ff ff ff ff ff ff"), bad_type("integer `-9223372036854775808`"),
       bad_type("integer `-9223372036854775808`")},
      {"below i64", kOk, hex("3b 80 00 00 00 00 00 00 00"), bad_type("large integer"),
       "semantic: invalid type: integer `-9223372036854775809`, expected any value"},
      {"bignum fitting u64", kOk, hex("c2 41 05"), bad_type("integer `5`"),
       "semantic: invalid type: integer `5`, expected any value"},
      // A negative bignum n stands for -1 - n; the buffered form names the
      // value it refuses, beyond 64 bits too.
      {"negative bignum", kOk, hex("c3 41 05"), bad_type("integer `-6`"),
       "semantic: invalid type: integer `-6`, expected any value"},
      {"negative bignum below -2^64", kOk, hex("c3 49 01 00 00 00 00 00 00 00 00"), bad_type("tag"),
       "semantic: invalid type: integer `-18446744073709551617`, expected any value"},
      {"err field a negative bignum below -2^64", kErr,
       map({{text("code"), text("EXITED")}, {text("exit_code"), hex("c3 49 01 00 00 00 00 00 00 00 00")}}),
       "semantic: invalid type: integer `-18446744073709551617`, expected any value",
       "semantic: invalid type: integer `-18446744073709551617`, expected any value"},
      {"float", kOk, hex("f9 3e 00"), bad_type("floating point `1.5`"), bad_type("floating point `1.5`")},
      {"whole float", kOk, hex("fb 40 00 00 00 00 00 00 00"), bad_type("floating point `2.0`"),
       bad_type("floating point `2.0`")},
      {"smallest half float", kOk, hex("f9 00 01"), bad_type("floating point `0.00000005960464477539063`"),
       bad_type("floating point `0.00000005960464477539063`")},
      {"text", kOk, text("hi"), bad_type("string \\\"hi\\\""), bad_type("string \\\"hi\\\"")},
      {"bytes", kOk, hex("42 00 01"), bad_type("byte array"), bad_type("byte array")},
      {"true", kOk, hex("f5"), bad_type("boolean `true`"), bad_type("boolean `true`")},
      {"false", kOk, hex("f4"), bad_type("boolean `false`"), bad_type("boolean `false`")},
      {"tag", kOk, hex("c1 f6"), bad_type("tag"),
       "semantic: untagged and internally tagged enums do not support enum input"},
      // Read as it comes, the tag takes a level of its own: with the
      // response map, 256. The buffered form refuses it at its head.
      {"tag over 254 levels", kOk, hex("c1") + test::nested_arrays(254), bad_type("tag"),
       "semantic: untagged and internally tagged enums do not support enum input"},
      {"tag over 255 levels", kOk, hex("c1") + test::nested_arrays(255), "nesting",
       "semantic: untagged and internally tagged enums do not support enum input"},
      {"array", kOk, hex("82 01 02"), bad_type("sequence"), bad_type("sequence")},
      {"map", kOk, hex("a0"), bad_type("map"), bad_type("map")},
      {"err unit", kErr, map({{text("code"), text("NOT_FOUND")}}), "error NotFound", "error NotFound"},
      {"err array form", kErr, hex("82") + text("IO") + text("m"), "error Io message=m", "error Io message=m"},
      {"err null", kErr, kNull, "apierror wrong-kind", "apierror wrong-kind"},
      {"err index code", kErr, map({{text("code"), hex("17")}, {text("message"), text("m")}}), "apierror wrong-kind",
       "error Io message=m"},
      {"status OK", text("OK"), kNull, "semantic: unknown variant `OK`, expected `ok` or `err`",
       "semantic: unknown variant `OK`, expected `ok` or `err`"},
      {"status trailing space", text("ok "), kNull, "semantic: unknown variant `ok `, expected `ok` or `err`",
       "semantic: unknown variant `ok `, expected `ok` or `err`"},
      {"status bytes", hex("42 6f 6b"), kNull, "semantic: invalid type: bytes, expected enum",
       "semantic: invalid type: bytes, expected enum"},
      {"status integer", hex("00"), kNull, "semantic: invalid type: integer `0`, expected enum",
       "semantic: invalid type: integer `0`, expected enum"},
      {"status null", kNull, kNull, "semantic: invalid type: null, expected enum",
       "semantic: invalid type: null, expected enum"},
      {"status one-pair map", map({{kOk, kNull}}), kNull, "semantic: invalid type: map, expected enum",
       "semantic: invalid type: map, expected enum"},
      {"status tagged", hex("c0 c1") + kOk, kNull, "success", "success"},
      {"status in chunks", hex("7f 62 6f 6b ff"), kNull, "semantic: invalid type: string, expected str or bytes",
       "semantic: invalid type: string, expected str or bytes"},
      {"status of 4096 bytes", text(long_status), kNull,
       "semantic: unknown variant `" + long_status + "`, expected `ok` or `err`",
       "semantic: unknown variant `" + long_status + "`, expected `ok` or `err`"},
      {"status of 4097 bytes", text(long_status + "s"), kNull, "semantic: invalid type: string, expected str or bytes",
       "semantic: invalid type: string, expected str or bytes"},
      // The status head stands at offset 8 when first, at 17 after the payload.
      {"status not UTF-8", hex("62 c3 28"), kNull, "syntax@8", "syntax@17"},
      // The status is judged before the payload is looked at.
      {"unknown status before bad payload", text("no"), hex("1c"),
       "semantic: unknown variant `no`, expected `ok` or `err`", "syntax@9"},
  };
  for (const OrderCase& c : cases) {
    // Here the status value follows the map head (1 byte) and its key (7 bytes), hence offset 8
    // for the status that is not UTF-8.
    EXPECT_EQ(outcome_of(map({{kStatus, c.status}, {kPayload, c.payload}})), c.streaming) << c.name;
    // Here the payload value stands at offset 9, after the map head and an 8-byte key, so a bad
    // payload fails as syntax@9 before the status is seen. With a one-byte payload the status key
    // starts at 10 and its value at 17.
    EXPECT_EQ(outcome_of(map({{kPayload, c.payload}, {kStatus, c.status}})), c.buffered) << c.name;
  }
}

TEST(Response, TextPayloadIsEscapedTwice) {
  // DEL is escaped as the other control characters are.
  EXPECT_EQ(outcome_of(map({{kStatus, kOk}, {kPayload, text("~\x7f")}})),
            "bad-response conversion failed: \"invalid type: string \\\"~\\\\u007f\\\", expected null\"");
  // The payload text is quoted inside m, and m is quoted in the message.
  const Cbor body = map({{kStatus, kOk}, {kPayload, text("a\"b\\\n")}});
  EXPECT_EQ(outcome_of(body),
            "bad-response conversion failed: \"invalid type: string \\\"a\\\\\\\"b\\\\\\\\\\\\n\\\", expected null\"");
}

TEST(Response, KeyWalk) {
  // Each 81 opens an array of one item. The response map takes a level too, so 255 arrays reach
  // 256 levels, the most that is accepted, and 256 arrays go one past it.
  const Cbor deep255 = test::repeat(hex("81"), 255) + hex("00");
  const Cbor deep256 = test::repeat(hex("81"), 256) + hex("00");
  // Base body for the tagged, trailing-bytes and cut-short rows. Dropping its last three bytes
  // ends the input inside the "payload" key, which is why that row expects io and not a missing
  // field.
  const Cbor success = map({{kStatus, kOk}, {kPayload, kNull}});
  // One expected line is enough here, as the order of the keys is part of the body under test.
  struct Case {
    const char* name;
    Cbor body;
    std::string expected;
  };
  // Values under other keys are skipped but still read as CBOR: the bad text under "x" fails at
  // offset 3, after the map head and the two-byte key. Reading ends with the map, so bytes behind
  // it do not matter, whereas missing fields are reported once the map is over.
  const std::vector<Case> cases = {
      {"ok without payload", map({{kStatus, kOk}}), "semantic: missing field `payload`"},
      {"err without payload", map({{kStatus, kErr}}), "semantic: missing field `payload`"},
      {"payload without status", map({{kPayload, kNull}}), "semantic: missing field `status`"},
      {"empty map", hex("a0"), "semantic: missing field `status`"},
      {"only other keys", map({{text("x"), kNull}}), "semantic: missing field `status`"},
      // A repeated status is refused before its value is read.
      {"status twice", map({{kStatus, kOk}, {kStatus, hex("1c")}, {kPayload, kNull}}),
       "semantic: duplicate field `status`"},
      {"status after payload", map({{kStatus, kOk}, {kPayload, kNull}, {kStatus, kOk}}),
       "semantic: duplicate field `status`"},
      {"payload twice", map({{kStatus, kOk}, {kPayload, kNull}, {kPayload, kNull}}),
       "semantic: duplicate field `payload`"},
      {"buffered payload twice", map({{kPayload, kNull}, {kPayload, kNull}, {kStatus, kOk}}),
       "semantic: duplicate field `payload`"},
      {"buffered then status twice", map({{kPayload, kNull}, {kStatus, kOk}, {kStatus, kOk}}),
       "semantic: duplicate field `status`"},
      {"buffered then payload again", map({{kPayload, kNull}, {kStatus, kOk}, {kPayload, kNull}}),
       "semantic: duplicate field `payload`"},
      // A buffered error payload is decoded as soon as the status is known.
      {"buffered error judged before the rest",
       map({{kPayload, map({{text("code"), text("NOPE")}})}, {kStatus, kErr}, {kPayload, kNull}}),
       "apierror unknown-code"},
      {"other keys skipped",
       map({{text("x"), hex("82 01 02")},
            {kStatus, kOk},
            {text("y"), hex("a0")},
            {kPayload, kNull},
            {text("z"), hex("03")}}),
       "success"},
      {"other keys skipped, payload first",
       map({{text("x"), hex("82 01 02")},
            {kPayload, kNull},
            {text("y"), hex("a0")},
            {kStatus, kOk},
            {text("z"), hex("03")}}),
       "success"},
      {"integer key", map({{hex("01"), hex("02")}, {kStatus, kOk}, {kPayload, kNull}}),
       "semantic: invalid type: integer `1`, expected str or bytes"},
      {"status key as bytes", map({{hex("46 73 74 61 74 75 73"), kOk}, {kPayload, kNull}}), "success"},
      {"key case matters", map({{text("Status"), kOk}, {kPayload, kNull}}), "semantic: missing field `status`"},
      {"invalid item in a skipped value", map({{text("x"), hex("62 c3 28")}, {kStatus, kOk}, {kPayload, kNull}}),
       "syntax@3"},
      {"skipped value 255 deep", map({{text("x"), deep255}, {kStatus, kOk}, {kPayload, kNull}}), "success"},
      {"skipped value 256 deep", map({{text("x"), deep256}, {kStatus, kOk}, {kPayload, kNull}}), "nesting"},
      // Reading the status gives back exactly the level it took.
      {"skipped value 256 deep after the status", map({{kStatus, kOk}, {text("x"), deep256}, {kPayload, kNull}}),
       "nesting"},
      // A tagged payload gives its level back.
      {"tagged payload, then a value 255 deep", map({{kStatus, kOk}, {kPayload, hex("c1 f6")}, {text("x"), deep255}}),
       bad_type("tag")},
      {"indefinite map", hex("bf") + kStatus + kOk + kPayload + kNull + hex("ff"), "success"},
      {"tagged map", hex("d9 d9 f7") + success, "success"},
      {"trailing bytes", success + hex("ff 1c 00"), "success"},
      {"array", hex("82") + kOk + kNull, "semantic: invalid type: sequence, expected map"},
      {"cut short", Cbor({success.bytes().begin(), success.bytes().end() - 3}), "io"},
      {"empty body", Cbor{}, "io"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome_of(c.body), c.expected) << c.name;
}

TEST(Response, StreamedPayloadKeepsItsTree) {
  const Cbor item = hex("82 c1 01 a1 61 6b 40");  // [1(1), {"k": h''}]
  auto decoded = decode_response(map({{kStatus, kOk}, {kPayload, item}}));
  // Decoding succeeds even though this "ok" payload is not null, because the tree is judged later.
  // The assertion has to hold before decoded is dereferenced.
  ASSERT_TRUE(decoded.ok());
  const auto& tree = decoded->payload();
  ASSERT_EQ(tree.kind(), cbor::Kind::Array);
  // The size is asserted, not just expected, since the lines below index both elements.
  ASSERT_EQ(tree.elements().size(), 2u);
  // The tag must survive as a node around its integer; a tree holding a bare 1 would not compare
  // equal.
  EXPECT_EQ(tree.elements()[0], cbor::Item::tag(1, cbor::Item::integer(1)));
  ASSERT_EQ(tree.elements()[1].kind(), cbor::Kind::Map);
  EXPECT_EQ(tree.elements()[1].key(0), cbor::Item::text("k"));
}

// A buffered payload passes through an intermediate form before it becomes a tree. The sample
// mixes a nested array, a negative integer, a byte string used as a key and a float, so that a
// loss in any of them shows as a difference.
TEST(Response, BufferedPayloadConvertsToTheSameTree) {
  const Cbor item = hex("a2 61 61 82 01 38 18 42 00 ff f9 3e 00");  // {"a": [1, -25], h'00ff': 1.5}
  auto streamed = decode_response(map({{kStatus, kOk}, {kPayload, item}}));
  auto buffered = decode_response(map({{kPayload, item}, {kStatus, kOk}}));
  ASSERT_TRUE(streamed.ok());
  ASSERT_TRUE(buffered.ok());
  const auto& tree = streamed->payload();
  EXPECT_EQ(tree, buffered->payload());
  // Equality alone would also hold if both paths dropped the same pair, so the count is checked
  // against the bytes.
  EXPECT_EQ(tree.pair_count(), 2u);
}

TEST(Response, ErrorFieldsSurviveDecoding) {
  // Hex 20 is a CBOR negative holding 0, so the exit code is -1 - 0 = -1.
  const Cbor payload = map({{text("code"), text("EXITED")}, {text("exit_code"), hex("20")}});
  auto decoded = decode_response(map({{kStatus, kErr}, {kPayload, payload}}));
  ASSERT_TRUE(decoded.ok());
  // The dot form asks whether the body could be decoded, the arrow form whether the supervisor
  // reported "ok". An error response is a successful decode whose own ok() is false.
  EXPECT_FALSE(decoded->ok());
  // The response is moved into evaluate(), so decoded must not be read after this line.
  const Outcome outcome = evaluate(std::move(decoded).value());
  ASSERT_EQ(outcome.kind(), OutcomeClass::SupervisorError);
  EXPECT_EQ(outcome.error().code(), ApiErrorCode::Exited);
  EXPECT_EQ(outcome.error().integer(FieldSlot::ExitCode), -1);
}

// Judging holds no node per item of the payload: a hundred thousand nulls
// (a 100 kB body, which as 32-byte nodes would be 3.2 MB) are judged with
// less heap than a tenth of the body's size, in both key orders, "ok" and
// "err". The bound is on the bytes requested, so the count need not be large.
TEST(Response, HundredThousandNullsAreJudgedWithinATenthOfTheBodysSize) {
#ifdef ZOLVA_TEST_SANITIZER_ALLOCATOR
  // The switch has to be made by the preprocessor: under this macro the allocation counter's
  // header is not included, and the code below would not compile.
  GTEST_SKIP() << "the sanitizer brings its own allocator";
#else
  constexpr std::size_t kNulls = 100'000;
  // The nulls carry no array head yet, because the two cases need heads with different counts.
  const Cbor nulls = test::repeat(test::null(), kNulls);
  struct Case {
    const char* status;
    Cbor payload;
    std::string outcome;
  };
  // The "err" array counts one element more, since its first item is the error code and the nulls
  // follow it. A head that did not match the items would fail in the reader and never reach the
  // length check.
  const Case cases[] = {
      {"ok", test::head(4, kNulls) + nulls, bad_type("sequence")},
      {"err", test::head(4, kNulls + 1) + text("EXISTS") + nulls, "apierror wrong-length"},
  };
  for (const Case& c : cases) {
    for (const bool status_first : {true, false}) {
      SCOPED_TRACE(std::string(c.status) + (status_first ? ", status first" : ", payload first"));
      const Cbor body =
          status_first ? test::response(c.status, c.payload) : test::response_payload_first(c.status, c.payload);
      // The result lives outside the measured call so that it can be described afterwards; the
      // strings built by describe() would otherwise count towards the heap use.
      std::optional<Outcome> judged;
      // Just judge_response() runs inside the measurement. The body is built beforehand, so its
      // own 100 kB are not charged.
      const bench::HeapUse use = bench::heap_use([&] { judged.emplace(judge_response(body)); });
      EXPECT_EQ(describe(*judged), c.outcome);
      // For a body of about 100 kB the limit is about 10,000 bytes, so even a single heap byte per
      // null would exceed it tenfold. The allocation count is printed only on failure, as a hint
      // to where the bytes went.
      EXPECT_LT(use.bytes, body.size() / 10) << use.allocations << " allocations";
    }
  }
#endif
}

}  // namespace
}  // namespace zolva::rpc
