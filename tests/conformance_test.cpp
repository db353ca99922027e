// SPDX-License-Identifier: MIT
// doc/conformance.json is what another implementation of the protocol is
// checked with; here the library is. Every request case is the library's
// request for its name, and every answer case comes out as the file says:
// served by a scripted supervisor over a real socket to a real notify
// exchange, and read by each of the library's response decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/format.h"
#include "notify.h"
#include "outcome.h"
#include "rpc/request.h"
#include "rpc/response.h"
#include "support/answers.h"
#include "support/bytes.h"
#include "support/conformance.h"
#include "support/notify_result.h"
#include "support/sanitizers.h"
#include "support/supervisor.h"

namespace zolva {
namespace {

const test::Conformance& conformance() {
  static const test::Conformance cases = test::load_conformance();
  return cases;
}

std::string as_string(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// What the judgement line leaves out: the wire code of a supervisor's
// error, the description inside a BadResponse's message, the text of an
// error-payload failure.
void expect_details(const test::AnswerCase& answer, const Outcome& outcome) {
  if (!answer.code.empty() && outcome.kind() == OutcomeClass::SupervisorError) {
    EXPECT_EQ(wire_code(outcome.error().code()), answer.code);
  }
  if (!answer.description.empty()) {
    String quoted;
    append_quoted(quoted, "invalid type: " + answer.description + ", expected null");
    EXPECT_EQ(answer.expected, "bad-response conversion failed: " + std::string(quoted))
        << "the description and the message disagree";
  }
  if (!answer.apierror_text.empty() && outcome.kind() == OutcomeClass::DecodingFailure &&
      outcome.decoding().if_reader() == nullptr) {
    EXPECT_EQ(std::string(outcome.decoding().payload().text()), answer.apierror_text);
  }
}

TEST(Conformance, RequestsAreTheLibrarysFrames) {
  for (const test::RequestCase& request : conformance().requests) {
    SCOPED_TRACE("request for a name of " + std::to_string(request.name.size()) + " bytes");
    const Bytes body = rpc::encode_notify_request(request.name);
    EXPECT_EQ(test::to_hex(request.frame), test::to_hex(test::frame(std::string(body.begin(), body.end()))));

    // And what a supervisor receives from a notify exchange for that name.
    test::TempDir dir;
    test::Supervisor supervisor(dir.file("sock"), {{test::read_frame(), test::write(test::ok_response_frame())}});
    const NotifyResult result = notify_exchange(supervisor.path(), ServiceNameSource::given(request.name));
    const std::vector<test::Seen> seen = supervisor.finish();
    const Outcome* outcome = test::exchanged(result);
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->kind(), OutcomeClass::Success);
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(test::to_hex(seen[0].received), test::to_hex(request.frame));
  }
}

TEST(Conformance, AnswersOverARealSocket) {
  const std::string request = test::frame(test::notify_request("svc"));
  for (const test::AnswerCase& answer : conformance().answers) {
    SCOPED_TRACE(answer.note + ": " + test::to_hex(answer.bytes).substr(0, 200));
    if (test::kAddressSanitizer && answer.expected == "size-limit failure") {
      continue;  // an allocation beyond memory aborts there instead of failing
    }
    const std::string sent = answer.frame ? as_string(answer.bytes) : test::frame(as_string(answer.bytes));
    test::TempDir dir;
    test::Supervisor supervisor(dir.file("sock"), {{test::read_frame(), test::write(sent)}});
    const NotifyResult result = notify_exchange(supervisor.path(), ServiceNameSource::given("svc"));
    const std::vector<test::Seen> seen = supervisor.finish();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(test::to_hex(seen[0].received), test::to_hex(request));
    const Outcome* outcome = test::exchanged(result);
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(test::judgement(*outcome), answer.expected);
    expect_details(answer, *outcome);
  }
}

// Each decoder on its own: the whole item tree, the outline the notify call
// keeps, and the judging with its shortcuts for the plainest answers.
TEST(Conformance, AnswersThroughEachDecoder) {
  for (const test::AnswerCase& answer : conformance().answers) {
    if (answer.frame) continue;
    SCOPED_TRACE(answer.note + ": " + test::to_hex(answer.bytes).substr(0, 200));
    const std::span<const std::uint8_t> body = answer.bytes;
    for (const rpc::PayloadKept kept : {rpc::PayloadKept::Tree, rpc::PayloadKept::Outline}) {
      auto decoded = rpc::decode_response(body, kept);
      const Outcome outcome =
          decoded.ok() ? evaluate(std::move(decoded.value())) : Outcome::decoding_failure(std::move(decoded.error()));
      EXPECT_EQ(test::judgement(outcome), answer.expected) << "kept " << static_cast<int>(kept);
      expect_details(answer, outcome);
    }
    EXPECT_EQ(test::judgement(judge_response(body)), answer.expected) << "judge_response";
  }
}

}  // namespace
}  // namespace zolva
