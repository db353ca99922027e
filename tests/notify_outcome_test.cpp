// SPDX-License-Identifier: MIT
// What each kind of answer from the supervisor comes to: the outcome of the
// exchange, silence from Zolva_Notify, and the report of zolva-notify.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "notify.h"
#include "support/child.h"
#include "support/sanitizers.h"
#include "support/supervisor.h"
#include "support/tool.h"
#include "zolva.h"

namespace zolva {
namespace {

using test::frame;
using test::Script;
using test::Supervisor;

const std::string kOkBody(test::kOkResponseBody);

// {"status": "err", "payload": P}
std::string err_body(const std::string& payload) {
  return "\xa2\x66status\x63"
         "err\x67payload" +
         payload;
}

Script answer(const std::string& body) { return {test::read_frame(), test::write(frame(body))}; }

const std::vector<test::EnvChange> kToolEnv = {{"ZOLVA_SERVICE", std::nullopt}, {"ZOLVA_SOCK", std::nullopt}};

test::ChildResult notify_tool(const std::vector<std::string>& args, std::vector<test::EnvChange> env = {}) {
  env.insert(env.begin(), kToolEnv.begin(), kToolEnv.end());
  return test::run_tool("zolva-notify", args, env);
}

struct Case {
  const char* name;
  Script script;
  OutcomeClass outcome;
  int status;           // of zolva-notify
  std::string message;  // its stderr without the trailing newline; a prefix when ending in "..."

  // The sanitizer's allocator aborts on a request it cannot serve.
  bool runs_here() const { return outcome != OutcomeClass::SizeLimitFailure || !test::kAddressSanitizer; }
};

std::vector<Case> answer_cases() {
  return {
      {"ok", answer(kOkBody), OutcomeClass::Success, 0, ""},
      {"ok, payload first", answer("\xa2\x67payload\xf6\x66status\x62ok"), OutcomeClass::Success, 0, ""},
      {"ok, trailing bytes", answer(kOkBody + "\xff\x1c"), OutcomeClass::Success, 0, ""},
      {"err unit",
       answer(err_body("\xa1\x64"
                       "code\x69NOT_FOUND")),
       OutcomeClass::SupervisorError, 1, "zolva-notify: supervisor error: NotFound"},
      {"err with text",
       answer(err_body("\xa2\x64"
                       "code\x62IO\x67message\x6b"
                       "disk \"full\"")),
       OutcomeClass::SupervisorError, 1, "zolva-notify: supervisor error: Io message=\"disk \\\"full\\\"\""},
      {"err with integer, payload first",
       answer("\xa2\x67payload\x82\x66"
              "EXITED\x20\x66status\x63"
              "err"),
       OutcomeClass::SupervisorError, 1, "zolva-notify: supervisor error: Exited exit_code=-1"},
      {"ok with a payload", answer("\xa2\x66status\x62ok\x67payload\x18\x18"), OutcomeClass::SupervisorError, 1,
       "zolva-notify: supervisor error: BadResponse kind=\"TypeError\" message=\"conversion failed: "
       "\\\"invalid type: integer `24`, expected null\\\"\""},
      {"not a map", answer("\x82\x62ok\xf6"), OutcomeClass::DecodingFailure, 6,
       "zolva-notify: the response does not decode: failure semantic: invalid type: sequence, expected map"},
      {"err null", answer(err_body("\xf6")), OutcomeClass::DecodingFailure, 6,
       "zolva-notify: the response does not decode: failure apierror wrong-kind: ..."},
      {"empty frame", answer(""), OutcomeClass::DecodingFailure, 6,
       "zolva-notify: the response does not decode: failure io: failed to fill whole buffer"},
      {"closes without answering",
       {test::read_frame()},
       OutcomeClass::TransportFailure,
       4,
       "zolva-notify: transport failure: failed to fill whole buffer"},
      {"announces a body beyond memory",
       {test::read_frame(), test::write(std::string(8, '\xff'))},
       OutcomeClass::SizeLimitFailure,
       5,
       "zolva-notify: size-limit failure: the response announces a body of 18446744073709551615 bytes"},
  };
}

void expect_message(const std::string& err, const std::string& expected, const char* name) {
  if (expected.empty()) {
    EXPECT_EQ(err, "") << name;
  } else if (expected.ends_with("...")) {
    EXPECT_TRUE(err.starts_with(expected.substr(0, expected.size() - 3))) << name << ": " << err;
    EXPECT_TRUE(err.ends_with("\n")) << name;
  } else {
    EXPECT_EQ(err, expected + "\n") << name;
  }
}

class NotifyOutcomeTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  std::string path_ = dir_.file("sock");
};

TEST_F(NotifyOutcomeTest, EachAnswerGivesItsOutcome) {
  for (const Case& c : answer_cases()) {
    if (!c.runs_here()) continue;
    Supervisor supervisor(path_, {c.script});
    const NotifyResult result = notify_exchange(path_, ServiceNameSource::given("svc"));
    ASSERT_EQ(supervisor.finish().size(), 1u) << c.name;
    const auto* outcome = std::get_if<Outcome>(&result);
    ASSERT_NE(outcome, nullptr) << c.name;
    EXPECT_EQ(outcome->cls, c.outcome) << c.name;
  }
}

TEST_F(NotifyOutcomeTest, ZolvaNotifyStaysSilentWhateverTheAnswer) {
  for (const Case& c : answer_cases()) {
    if (!c.runs_here()) continue;
    Supervisor supervisor(path_, {c.script});
    const test::ChildResult child = test::run_in_child([&] {
      setenv("ZOLVA_SOCK", path_.c_str(), 1);
      setenv("ZOLVA_SERVICE", "svc", 1);
      Zolva_Notify();
    });
    const auto seen = supervisor.finish();
    EXPECT_TRUE(child.exited(0)) << c.name << ": status " << child.wait_status;
    EXPECT_EQ(child.out, "") << c.name;
    EXPECT_EQ(child.err, "") << c.name;
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].frames.size(), 1u) << c.name;
  }
}

TEST_F(NotifyOutcomeTest, ZolvaNotifyToolReportsEachAnswer) {
  for (const Case& c : answer_cases()) {
    if (!c.runs_here()) continue;
    Supervisor supervisor(path_, {c.script, c.script});
    const test::ChildResult loud = notify_tool({"--socket", path_, "--service", "svc"});
    EXPECT_TRUE(loud.exited(c.status)) << c.name << ": status " << loud.wait_status << ", " << loud.err;
    EXPECT_EQ(loud.out, "") << c.name;
    expect_message(loud.err, c.message, c.name);

    const test::ChildResult quiet = notify_tool({"--quiet", "--socket", path_, "--service", "svc"});
    EXPECT_TRUE(quiet.exited(c.status)) << c.name << " quiet: status " << quiet.wait_status;
    EXPECT_EQ(quiet.out, "") << c.name;
    EXPECT_EQ(quiet.err, "") << c.name;
    EXPECT_EQ(supervisor.finish().size(), 2u) << c.name;
  }
}

TEST_F(NotifyOutcomeTest, ZolvaNotifyToolTakesTheEnvironmentOrItsOptions) {
  Supervisor supervisor(path_, {answer(kOkBody), answer(kOkBody)});
  const auto from_env = notify_tool({}, {{"ZOLVA_SOCK", path_}, {"ZOLVA_SERVICE", "from-env"}});
  EXPECT_TRUE(from_env.exited(0)) << from_env.err;
  // The options win over the variables they stand for.
  const auto from_options = notify_tool({"--service", "from-option", "--socket", path_},
                                        {{"ZOLVA_SOCK", dir_.file("nobody")}, {"ZOLVA_SERVICE", "from-env"}});
  EXPECT_TRUE(from_options.exited(0)) << from_options.err;
  const auto seen = supervisor.finish();
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_EQ(seen[0].frames.size(), 1u);
  ASSERT_EQ(seen[1].frames.size(), 1u);
  EXPECT_TRUE(
      seen[0].frames[0].ends_with("\x68"
                                  "from-env"));
  EXPECT_TRUE(
      seen[1].frames[0].ends_with("\x6b"
                                  "from-option"));
}

TEST_F(NotifyOutcomeTest, ZolvaNotifyToolFailuresBeforeTheExchange) {
  const std::string nobody = dir_.file("nobody");
  const auto no_socket = notify_tool({"--socket", nobody, "--service", "svc"});
  EXPECT_TRUE(no_socket.exited(2)) << no_socket.wait_status;
  EXPECT_EQ(no_socket.err, "zolva-notify: cannot connect to \"" + nobody + "\": No such file or directory\n");

  const auto too_long = notify_tool({"--socket", "/" + std::string(107, 'p'), "--service", "svc"});
  EXPECT_TRUE(too_long.exited(2)) << too_long.wait_status;
  EXPECT_TRUE(too_long.err.ends_with("\": not usable as a socket address\n")) << too_long.err;

  // The connection stands before the name is looked at: the supervisor sees
  // it open and close without a request.
  Supervisor supervisor(path_, {{test::read_frame()}, {test::read_frame()}});
  const auto unset = notify_tool({"--socket", path_});
  EXPECT_TRUE(unset.exited(3)) << unset.wait_status;
  EXPECT_EQ(unset.err,
            "zolva-notify: no valid service name: ZOLVA_SERVICE (or --service) is unset or not valid UTF-8\n");
  const auto not_utf8 = notify_tool({"--quiet", "--socket", path_, "--service", "\xc3\x28"});
  EXPECT_TRUE(not_utf8.exited(3)) << not_utf8.wait_status;
  EXPECT_EQ(not_utf8.err, "");
  const auto seen_connections = supervisor.finish();
  EXPECT_EQ(seen_connections.size(), 2u);
  for (const test::Seen& seen : seen_connections) {
    EXPECT_EQ(seen.received, "");
    EXPECT_TRUE(seen.peer_closed);
  }
}

}  // namespace
}  // namespace zolva
