// SPDX-License-Identifier: MIT
// The notify call judges every answer as the general decoder does. The call
// takes the plainest answers ("ok" with null, an error with a few short
// fields) by shortcuts of its own and leaves the rest to the decoder; here
// each answer goes both ways, through a notify exchange on a real socket
// with a scripted supervisor and through the decoder and evaluation in
// memory, and the two outcomes must be the same in class, variant, fields
// and failure text. The answers are the shortcuts' own shapes and their
// near misses: every byte of them changed or cut, texts with a byte that is
// not ASCII at every position, keys that only begin like the known ones,
// keys given twice, integers and texts at every head width.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cbor/failure.h"
#include "error/api_error.h"
#include "error/decode.h"
#include "notify.h"
#include "outcome.h"
#include "rpc/response.h"
#include "support/bytes.h"
#include "support/cbor.h"
#include "support/notify_result.h"
#include "support/supervisor.h"

namespace zolva {
namespace {

using test::Cbor;
using test::hex;
using test::map;
using test::text;
using namespace std::string_view_literals;

// Bytes as they are, without a head.
Cbor raw(std::string_view bytes) { return Cbor(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); }

std::string described(const ApiError& error) {
  std::string line = "error " + std::string(variant_name(error.code()));
  for (const FieldInfo& field : fields_of(error.code())) {
    line.append(" ").append(field.name()).append("=");
    if (field.type == FieldType::Text) {
      line.append("\"").append(error.text(field.slot).view()).append("\"");
    } else {
      line += std::to_string(error.integer(field.slot));
    }
  }
  return line;
}

std::string described(const ApiDecodeError& failure) {
  if (const cbor::Failure* reader = failure.if_reader()) return "decoding " + std::string(render(*reader));
  const ApiDecodeFailure& payload = failure.payload();
  return "decoding apierror " + std::string(class_name(payload.cls())) + ": " + std::string(payload.text());
}

std::string described(const Outcome& outcome) {
  switch (outcome.kind()) {
    case OutcomeClass::Success: return "success";
    case OutcomeClass::SupervisorError: return described(outcome.error());
    case OutcomeClass::DecodingFailure: return described(outcome.decoding());
    case OutcomeClass::TransportFailure: return "transport failure";
    case OutcomeClass::SizeLimitFailure: return "size-limit failure";
    case OutcomeClass::EncodingFailure: return "encoding failure";
  }
  return "?";
}

// The body judged without the call's shortcuts.
std::string general(const Cbor& body) {
  auto decoded = rpc::decode_response(body);
  if (!decoded.ok()) return described(Outcome::decoding_failure(std::move(decoded).error()));
  return described(evaluate(std::move(decoded).value()));
}

struct Case {
  std::string name;
  Cbor body;
};

// Every case through one scripted supervisor, one connection each, and
// through the decoder.
void expect_judged_alike(const std::vector<Case>& cases) {
  std::vector<test::Script> scripts;
  scripts.reserve(cases.size());
  for (const Case& c : cases) scripts.push_back({test::read_frame(), test::write(test::frame(c.body.str()))});
  const test::TempDir dir;
  test::Supervisor supervisor(dir.file("sock"), std::move(scripts));
  for (const Case& c : cases) {
    const NotifyResult result = notify_exchange(supervisor.path(), ServiceNameSource::given("svc"));
    const Outcome* outcome = test::exchanged(result);
    if (outcome == nullptr) {
      ADD_FAILURE() << c.name << ": no exchange";
      continue;
    }
    EXPECT_EQ(described(*outcome), general(c.body)) << c.name << ": " << test::to_hex(c.body.bytes());
  }
  EXPECT_EQ(supervisor.finish().size(), cases.size());
}

Cbor err(const Cbor& payload) { return test::response("err", payload); }
Cbor io(const Cbor& message) { return err(map({{text("code"), text("IO")}, {text("message"), message}})); }

// `size` ASCII letters, then the byte at `at` replaced by `bytes`.
std::string long_text(std::size_t size, std::size_t at, std::string_view bytes) {
  std::string out(size, 'm');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 26);
  out.replace(at, 1, bytes);
  return out;
}

// A text field with one byte that is not ASCII at every position: one that
// is never UTF-8 (0xff), a lead byte without its continuation (0xc3, or at
// the end, cut short), a lone continuation (0x80), and a whole "é", which
// is valid. Every length up to 40, so each byte meets each place in the
// words and half-words a text is checked by, and some longer ones.
TEST(AnswerJudgement, TextsWithAByteBeyondAsciiAtEveryPosition) {
  std::vector<std::size_t> sizes;
  for (std::size_t size = 1; size <= 40; ++size) sizes.push_back(size);
  for (std::size_t size : {63u, 64u, 65u, 100u, 255u, 256u}) sizes.push_back(size);
  std::vector<Case> cases;
  for (std::size_t size : sizes) {
    for (std::size_t at = 0; at < size; ++at) {
      for (std::string_view bytes : {"\xff", "\xc3", "\x80", "\xc3\xa9"}) {
        const std::string message = long_text(size, at, bytes);
        const std::string name = std::to_string(size) + " bytes, " + test::to_hex(bytes) + " at " + std::to_string(at);
        cases.push_back({"message of " + name, io(text(message))});
        if (size <= 24) {
          // The other text fields, and a key of an unknown field.
          cases.push_back({"kind of " + name, err(map({{text("code"), text("BAD_REQUEST")},
                                                       {text("kind"), text(message)},
                                                       {text("message"), text("m")}}))});
          cases.push_back({"name of " + name,
                           err(map({{text("code"), text("DEP_NOT_SATISFIED")}, {text("name"), text(message)}}))});
          cases.push_back(
              {"unknown key of " + name,
               err(map({{text("code"), text("IO")}, {text(message), text("x")}, {text("message"), text("m")}}))});
        }
      }
    }
  }
  expect_judged_alike(cases);
}

// The plain answers, every byte of them changed in three ways (its top bit
// flipped, its case bit flipped, one up) and every one of them cut short:
// near-miss keys, statuses and codes, heads of another kind or length.
TEST(AnswerJudgement, PlainAnswersWithEachByteChangedOrCut) {
  const std::string sixty(60, 'x');
  const std::vector<Case> bases = {
      {"ok", test::response("ok", test::null())},
      {"ok, payload first", test::response_payload_first("ok", test::null())},
      {"ok, undefined", test::response("ok", hex("f7"))},
      {"not found", err(map({{text("code"), text("NOT_FOUND")}}))},
      {"io", io(text("disk full at /var/lib/zolva, 17 bytes left"))},
      {"bad request",
       err(map({{text("code"), text("BAD_REQUEST")}, {text("kind"), text("parse")}, {text("message"), text(sixty)}}))},
      {"exited", err(map({{text("code"), text("EXITED")}, {text("exit_code"), test::int64(-2147483648LL)}}))},
      {"signaled",
       err(map({{text("code"), text("SIGNALED")}, {text("x"), test::uint64(300)}, {text("signum"), test::uint64(9)}}))},
  };
  std::vector<Case> cases;
  for (const Case& base : bases) {
    const std::vector<std::uint8_t>& bytes = base.body.bytes();
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      for (const unsigned change : {0x80u, 0x20u, 0x00u}) {
        std::vector<std::uint8_t> changed = bytes;
        changed[at] = static_cast<std::uint8_t>(change == 0 ? changed[at] + 1u : changed[at] ^ change);
        cases.push_back({base.name + ", byte " + std::to_string(at) + " changed", Cbor(std::move(changed))});
      }
      cases.push_back(
          {base.name + ", cut to " + std::to_string(at),
           Cbor(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at)))});
    }
    cases.push_back(base);
  }
  expect_judged_alike(cases);
}

// Keys that only begin (or end) like the known ones, keys given twice and a
// second code, fields at every head width, in the response map and in the
// error payload.
TEST(AnswerJudgement, NearMissKeysRepeatedKeysAndHeadWidths) {
  const Cbor code = text("code");
  const Cbor message = text("message");
  const Cbor m = text("m");
  std::vector<Case> cases = {
      {"a second code after the message", err(map({{code, text("IO")}, {message, m}, {code, text("IO")}}))},
      {"a second code before the message", err(map({{code, text("IO")}, {code, text("IO")}, {message, m}}))},
      {"a second, other code", err(map({{code, text("IO")}, {message, m}, {code, text("NOT_FOUND")}}))},
      {"a unit's code twice", err(map({{code, text("NOT_FOUND")}, {code, text("NOT_FOUND")}}))},
      {"a second code as bytes", err(map({{code, text("IO")}, {message, m}, {test::bytes("code"), text("IO")}}))},
      {"the message twice", err(map({{code, text("IO")}, {message, m}, {message, m}}))},
      {"the message twice, differing", err(map({{code, text("IO")}, {message, m}, {message, text("n")}}))},
      {"the kind twice", err(map({{code, text("BAD_REQUEST")}, {text("kind"), m}, {message, m}, {text("kind"), m}}))},
      {"the exit code twice",
       err(map({{code, text("EXITED")}, {text("exit_code"), test::uint64(1)}, {text("exit_code"), test::uint64(1)}}))},
      {"an unknown key twice",
       err(map({{code, text("IO")}, {text("x"), m}, {message, m}, {text("x"), test::uint64(1)}}))},
      {"the status twice", test::response("err", map({{code, text("NOT_FOUND")}})) + text("status") + text("err")},
      {"a pair after the payload", hex("a3") + text("status") + text("err") + text("payload") +
                                       map({{code, text("NOT_FOUND")}}) + text("status") + text("err")},
      {"the payload twice", hex("a3") + text("status") + text("err") + text("payload") +
                                map({{code, text("NOT_FOUND")}}) + text("payload") + map({{code, text("NOT_FOUND")}})},
      {"payload map of three announced, two given", err(hex("a3") + code + text("IO") + message + m)},
      {"payload map count in a longer head", err(hex("b8 02") + code + text("IO") + message + m)},
      {"code in a longer head", err(hex("a1") + code + hex("78 09") + raw("NOT_FOUND"))},
      {"bytes after the answer", io(m) + hex("ff 00")},
  };
  // The response map's keys and the status.
  for (const auto& [payload_key, status_key, status] :
       std::initializer_list<std::tuple<std::string_view, std::string_view, std::string_view>>{
           {"payloa", "status", "err"},
           {"payloads", "status", "err"},
           {"Payload", "status", "err"},
           {"payloaD", "status", "err"},
           {"payload\0"sv, "status", "err"},
           {"payload", "statu", "err"},
           {"payload", "statuss", "err"},
           {"payload", "Status", "err"},
           {"payload", "status", "er"},
           {"payload", "status", "errr"},
           {"payload", "status", "Err"},
       }) {
    const Cbor payload = map({{code, text("NOT_FOUND")}});
    cases.push_back(
        {"keys " + std::string(status_key) + ", " + std::string(payload_key) + ", status " + std::string(status),
         hex("a2") + text(status_key) + text(status) + text(payload_key) + payload});
  }
  // The error payload's keys.
  for (std::string_view key : std::initializer_list<std::string_view>{
           "cod", "codes", "Code", "codE", "code\0"sv, "mess", "messag", "messages", "Message", "messagE",
           "message\0"sv, "kin", "kinds", "exit_cod", "exit_codes", "signu", "nam"}) {
    for (std::string_view code_text : {"IO", "BAD_REQUEST", "EXITED", "SIGNALED", "CONFLICTS_WITH", "NOT_FOUND"}) {
      const Cbor value = code_text == "EXITED" || code_text == "SIGNALED" ? test::uint64(1) : m;
      cases.push_back({"key " + test::to_hex(key) + " with " + std::string(code_text),
                       err(map({{code, text(code_text)}, {text(key), value}}))});
      cases.push_back({"key " + test::to_hex(key) + " first with " + std::string(code_text),
                       err(map({{text(key), value}, {code, text(code_text)}}))});
    }
  }
  // Integer fields at every head width and at the ends of 32 bits.
  for (std::int64_t value :
       {0LL,          23LL,         24LL,         255LL,         256LL,         65535LL,       65536LL,
        2147483647LL, 2147483648LL, 4294967295LL, 4294967296LL,  -1LL,          -24LL,         -25LL,
        -256LL,       -257LL,       -65537LL,     -2147483648LL, -2147483649LL, -4294967296LL, -4294967297LL}) {
    cases.push_back({"exit code " + std::to_string(value),
                     err(map({{code, text("EXITED")}, {text("exit_code"), test::int64(value)}}))});
    cases.push_back(
        {"unknown key with " + std::to_string(value),
         err(map({{code, text("SIGNALED")}, {text("x"), test::int64(value)}, {text("signum"), test::int64(2)}}))});
  }
  cases.push_back({"exit code in an 8-byte head",
                   err(map({{code, text("EXITED")}, {text("exit_code"), hex("1b 00 00 00 00 00 00 00 01")}}))});
  // Texts at every head width.
  for (std::size_t size : {0u, 23u, 24u, 255u, 256u, 65535u, 65536u}) {
    cases.push_back({"message of " + std::to_string(size), io(text(std::string(size, 'q')))});
  }
  expect_judged_alike(cases);
}

}  // namespace
}  // namespace zolva
