// SPDX-License-Identifier: MIT
// The notify call's fixed-shape shortcuts against the general machinery:
// the request laid out directly gives the bytes the item tree and writer
// give, and the plain "ok" check accepts only answers the reader judges a
// success, leaving every other answer to the reader.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.h"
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
  std::vector<std::uint8_t> body(rpc::notify_body_size(name.size()));
  EXPECT_EQ(rpc::write_notify_body(body.data(), name), body.size());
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
    EXPECT_EQ(is_plain_ok(body), c.plain) << c.hex;
    const OutcomeClass general = general_verdict(body);
    if (c.plain) {
      EXPECT_EQ(general, OutcomeClass::Success) << c.hex;
    }
    EXPECT_EQ(judge_response(body).kind(), general) << c.hex;
  }
}

}  // namespace
}  // namespace zolva
