// SPDX-License-Identifier: MIT
// The notify call's fixed-shape shortcuts against the general machinery:
// the request laid out directly gives the bytes the item tree and writer
// give, the plain "ok" check accepts only answers the reader judges a
// success, and the plain error decoding takes only answers the reader
// decodes to the same ApiError, leaving every other answer to the reader.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.h"
#include "rpc/plain.h"
#include "rpc/request.h"
#include "rpc/response.h"
#include "support/bytes.h"

namespace zolva {
namespace {

std::string repeated(std::size_t size) {
  std::string name(size, 'n');
  for (std::size_t i = 0; i < size; ++i) name[i] = static_cast<char>('a' + i % 26);
  return name;
}

std::vector<std::uint8_t> fast_body(std::string_view name) {
  // Room for the longest head, so a writer that runs past its size shows.
  std::vector<std::uint8_t> body(rpc::kNotifyBodyPrefix.size() + cbor::kMaxHeadSize + name.size());
  const std::size_t size = rpc::write_notify_body(body.data(), name);
  EXPECT_EQ(size, rpc::notify_body_size(name.size()));
  body.resize(size);
  return body;
}

TEST(FastRequest, SameBytesAsTheWriterForEveryHeadWidth) {
  struct Case {
    std::string name;
    std::size_t body_size;
  };
  const Case cases[] = {
      {"", 63},
      {"svc", 66},
      {"\xc3\xa9", 65},                    // é: the head counts bytes
      {"\xe5\x90\x8d a/b\t", 62 + 1 + 8},  // non-ASCII, a space, a slash, a control character
      {repeated(23), 62 + 1 + 23},
      {repeated(24), 62 + 2 + 24},
      {repeated(255), 62 + 2 + 255},
      {repeated(256), 62 + 3 + 256},
      {repeated(300), 365},
      {repeated(65535), 62 + 3 + 65535},
      {repeated(65536), 62 + 5 + 65536},
  };
  for (const Case& c : cases) {
    const Bytes general = rpc::encode_notify_request(c.name);
    const std::vector<std::uint8_t> fast = fast_body(c.name);
    EXPECT_EQ(fast.size(), c.body_size) << c.name.size();
    EXPECT_TRUE(std::equal(fast.begin(), fast.end(), general.begin(), general.end())) << c.name.size();
  }
}

TEST(FastRequest, EveryBodyStartsWithTheSamePrefix) {
  const Bytes general = rpc::encode_notify_request("x");
  EXPECT_EQ(test::to_hex(std::span(general).first(rpc::kNotifyBodyPrefix.size())),
            "a2666d6574686f647473797374656d2e747269676765725f6576656e7466706172616d73a26269646d6e6f746966795f"
            "616374697665677061796c6f6164");
}

// The verdict as the reader and the evaluation give it, without the shortcut.
OutcomeClass general_verdict(const std::vector<std::uint8_t>& body) {
  auto decoded = rpc::decode_response(body);
  if (!decoded.ok()) return OutcomeClass::DecodingFailure;
  return evaluate(std::move(decoded).value()).kind();
}

TEST(FastResponse, TakesOnlyWhatTheReaderCallsASuccess) {
  struct Case {
    std::string_view hex;
    bool plain;  // taken by the shortcut
  };
  const Case cases[] = {
      // {"status": "ok", "payload": null}, and with undefined
      {"a2 66737461747573 626f6b 677061796c6f6164 f6", true},
      {"a2 66737461747573 626f6b 677061796c6f6164 f7", true},
      // payload first
      {"a2 677061796c6f6164 f6 66737461747573 626f6b", true},
      {"a2 677061796c6f6164 f7 66737461747573 626f6b", true},
      // bytes after the map are never looked at
      {"a2 66737461747573 626f6b 677061796c6f6164 f6 ff ff", true},
      {"a2 677061796c6f6164 f6 66737461747573 626f6b 00", true},
      // near misses, all left to the reader
      {"a2 66737461747573 626f6b 677061796c6f6164", false},       // payload missing
      {"a2 66737461747573 626f6b 677061796c6f6164 f5", false},    // true
      {"a2 66737461747573 626f6b 677061796c6f6164 00", false},    // 0
      {"a2 66737461747573 626f6b 677061796c6f6164 c1f6", false},  // tagged null
      {"a2 66737461747573 624f4b 677061796c6f6164 f6", false},    // "OK"
      {"a2 66737461747573 426f6b 677061796c6f6164 f6", false},    // status as bytes
      {"a2 46737461747573 626f6b 677061796c6f6164 f6", false},    // key as bytes: still a success
      {"a2 66737461747573 63657272 677061796c6f6164 f6", false},  // "err" with null
      {"a3 66737461747573 626f6b 677061796c6f6164 f6", false},    // a third pair never comes
      {"bf 66737461747573 626f6b 677061796c6f6164 f6 ff", false},
      {"a2 677061796c6f6164 f6 66737461747573 626f", false},      // status cut short     // status cut short
      {"a2 677061796c6f6164 f6 66737461747573 63657272", false},  // "err" with null
      {"a2 677061796c6f6164 f5 66737461747573 626f6b", false},    // true, payload first
      {"a1 66737461747573 626f6b", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> body = test::from_hex(c.hex);
    EXPECT_EQ(rpc::is_plain_ok(body), c.plain) << c.hex;
    const OutcomeClass general = general_verdict(body);
    if (c.plain) {
      EXPECT_EQ(general, OutcomeClass::Success) << c.hex;
    }
    EXPECT_EQ(judge_response(body).kind(), general) << c.hex;
  }
}

// {"status": "err", "payload": ` + hex + `}, as the plain error decoding
// expects it to start.
std::vector<std::uint8_t> err_body(std::string_view payload_hex) {
  return test::from_hex("a2 66737461747573 63657272 677061796c6f6164 " + std::string(payload_hex));
}

TEST(FastResponse, TakesOnlyErrorsTheReaderDecodesTheSame) {
  struct Case {
    std::string_view payload_hex;  // after {"status": "err", "payload":
    bool plain;                    // taken by the shortcut
  };
  const std::string long_message = "78 1e" + test::to_hex(std::string(30, 'm'));
  const std::string long_cases[] = {
      "a2 64636f6465 62494f 676d657373616765 " + long_message,  // message with a one-byte length head
  };
  const Case cases[] = {
      {"a1 64636f6465 694e4f545f464f554e44", true},                             // {"code": "NOT_FOUND"}
      {"a2 64636f6465 62494f 676d657373616765 696469736b2066756c6c", true},     // IO "disk full"
      {"a2 64636f6465 62494f 676d657373616765 60", true},                       // IO ""
      {"a2 64636f6465 66455849544544 696578697 45f636f6465 20", true},          // EXITED -1
      {"a2 64636f6465 66455849544544 696578697 45f636f6465 3a7fffffff", true},  // EXITED -2^31
      {"a2 64636f6465 68534947 4e414c4544 667369676e756d 1a7fffffff", true},    // SIGNALED 2^31-1
      {"a3 64636f6465 6b4241445f52455155455354 646b696e64 616b 676d657373616765 616d", true},
      {"a3 64636f6465 62494f 646e616d65 6178 676d657373616765 616d", true},         // an unknown key
      {"a3 64636f6465 66455849535453 6178 01 6179 6162", true},                     // EXISTS, pairs ignored
      {"a2 64636f6465 62494f 676d657373616765 616d ff ff", true},                   // bytes after the map
      {"a2 676d657373616765 616d 64636f6465 62494f", false},                        // code not first
      {"a2 64636f6465 62494f 64636f6465 62494f", false},                            // a second code
      {"a3 64636f6465 62494f 676d657373616765 6161 676d657373616765 6162", false},  // message twice
      {"a1 64636f6465 62494f", false},                                              // message missing
      {"a2 64636f6465 62494f 476d657373616765 616d", false},                        // key as bytes
      {"a2 64636f6465 62494f 676d657373616765 416d", false},                        // message as bytes
      {"a2 64636f6465 62494f 676d657373616765 62c3a9", false},                      // "é": not ASCII
      {"a2 64636f6465 62494f 676d657373616765 61ff", false},                        // not UTF-8
      {"a2 64636f6465 62494f 676d657373616765 01", false},                          // message as integer
      {"a2 64636f6465 66455849544544 696578697 45f636f6465 616d", false},           // exit_code as text
      {"a2 64636f6465 66455849544544 696578697 45f636f6465 1a80000000", false},     // 2^31
      {"a2 64636f6465 66455849544544 696578697 45f636f6465 3a80000000", false},     // -2^31-1
      {"a2 64636f6465 66455849544544 696578697 45f636f6465 f93c00", false},         // 1.0
      {"a3 64636f6465 66455849535453 6178 a0 6179 6162", false},                    // a map value
      {"a2 64636f6465 66455849535453 6178 1b0000000000000001", false},              // an 8-byte head
      {"a2 64636f6465 62494f 666d6573736167 616d", false},                          // "messag": message missing
      {"bf 64636f6465 694e4f545f464f554e44 ff", false},                             // indefinite map
      {"a0", false},                                                                // no code
      {"a1 64636f6465 6249", false},                                                // cut short
      {"a1 64636f6465 62696f", false},                                              // "io"
      {"a1 64636f6465 17", false},                                                  // code by index
      {"82 62494f 616d", false},                                                    // array form
      {"c1 a1 64636f6465 694e4f545f464f554e44", false},                             // tagged
      {"f6", false},                                                                // null
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const std::string& hex : long_cases) all.push_back({hex, true});
  for (const Case& c : all) {
    const std::vector<std::uint8_t> body = err_body(c.payload_hex);
    ApiError plain;
    EXPECT_EQ(rpc::decode_plain_error(body, plain), c.plain) << c.payload_hex;
    auto decoded = rpc::decode_response(body);
    if (c.plain) {
      ASSERT_TRUE(decoded.ok()) << c.payload_hex;
      ASSERT_FALSE(decoded->ok()) << c.payload_hex;
      EXPECT_TRUE(decoded->api_error() == plain) << c.payload_hex;
    }
    const Outcome judged = judge_response(body);
    EXPECT_EQ(judged.kind(), general_verdict(body)) << c.payload_hex;
    if (c.plain && judged.kind() == OutcomeClass::SupervisorError) {
      EXPECT_TRUE(judged.error() == plain) << c.payload_hex;
    }
  }
  // Another status, or the payload first, is never taken.
  for (std::string_view hex : {"a2 66737461747573 63455252 677061796c6f6164 a1 64636f6465 62494f",
                               "a2 677061796c6f6164 a1 64636f6465 66455849535453 66737461747573 63657272"}) {
    ApiError plain;
    EXPECT_FALSE(rpc::decode_plain_error(test::from_hex(hex), plain)) << hex;
  }
}

// {"status": "ok", "payload": <definite text>}: viewed in the body, and
// judged to the same BadResponse message as the reader's text gives.
TEST(FastResponse, ViewsOnlyTextPayloadsTheReaderReadsTheSame) {
  struct Case {
    std::string hex;
    bool plain;  // viewed by the shortcut
  };
  const std::string ok = "a2 66737461747573 626f6b 677061796c6f6164 ";
  const std::string quoted = test::to_hex(std::string("a\"b\\c\n"));
  const Case cases[] = {
      {ok + "60", true},                                                      // ""
      {ok + "63616263", true},                                                // "abc"
      {ok + "62c3a9", true},                                                  // "é"
      {ok + "66" + quoted, true},                                             // quotes, backslash, newline
      {ok + "7818" + test::to_hex(std::string(24, 'x')), true},               // a one-byte length head
      {ok + "7803616263", true},                                              // a head longer than it needs
      {ok + "7b0000000000000003616263", true},                                // an eight-byte head
      {ok + "63616263 ff", true},                                             // bytes after the map
      {ok + "62c3", false},                                                   // cut short
      {ok + "61ff", false},                                                   // not UTF-8
      {ok + "62c328", false},                                                 // a sequence broken off
      {ok + "7f616161 62 ff", false},                                         // in chunks
      {ok + "43616263", false},                                               // bytes
      {ok + "c0 63616263", false},                                            // tagged
      {"a3 66737461747573 626f6b 677061796c6f6164 63616263 6178 01", false},  // a third pair
      {"a2 66737461747573 63657272 677061796c6f6164 63616263", false},        // "err"
      {"a2 677061796c6f6164 63616263 66737461747573 626f6b", false},          // payload first
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> body = test::from_hex(c.hex);
    const std::optional<std::string_view> text = rpc::plain_text_payload(body);
    EXPECT_EQ(text.has_value(), c.plain) << c.hex;
    auto decoded = rpc::decode_response(body);
    const Outcome judged = judge_response(body);
    EXPECT_EQ(judged.kind(), general_verdict(body)) << c.hex;
    if (!text) continue;
    ASSERT_TRUE(decoded.ok() && decoded->ok() && decoded->payload().kind() == cbor::Kind::Text) << c.hex;
    EXPECT_EQ(decoded->payload().as_text(), *text) << c.hex;
    const Outcome general = evaluate(std::move(decoded).value());
    ASSERT_EQ(judged.kind(), OutcomeClass::SupervisorError) << c.hex;
    EXPECT_TRUE(judged.error() == general.error()) << c.hex;
  }
}

}  // namespace
}  // namespace zolva
