// SPDX-License-Identifier: MIT
// zolva-notify run as a real process: how it reports each kind of answer
// and each failure before the exchange.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/answers.h"
#include "support/child.h"
#include "support/supervisor.h"
#include "support/tool.h"

namespace zolva {
namespace {

using test::Supervisor;

const std::vector<test::EnvChange> kToolEnv = {{"ZOLVA_SERVICE", std::nullopt}, {"ZOLVA_SOCK", std::nullopt}};

test::ChildResult notify_tool(const std::vector<std::string>& args, std::vector<test::EnvChange> env = {}) {
  env.insert(env.begin(), kToolEnv.begin(), kToolEnv.end());
  return test::run_tool("zolva-notify", args, env);
}

class NotifyOutcomeTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  std::string path_ = dir_.file("sock");
};

TEST_F(NotifyOutcomeTest, ZolvaNotifyToolReportsEachAnswer) {
  for (const test::Answer& answer : test::answers()) {
    if (!answer.runs_here()) continue;
    SCOPED_TRACE(answer.name);
    Supervisor supervisor(path_, {answer.script, answer.script});
    const test::ChildResult loud = notify_tool({"--socket", path_, "--service", "svc"});
    EXPECT_TRUE(loud.exited(answer.tool_status)) << "status " << loud.wait_status << ", " << loud.err;
    EXPECT_EQ(loud.out, "");
    EXPECT_EQ(loud.err, answer.tool_line.empty() ? "" : answer.tool_line + "\n");

    const test::ChildResult quiet = notify_tool({"--quiet", "--socket", path_, "--service", "svc"});
    EXPECT_TRUE(quiet.exited(answer.tool_status)) << "quiet: status " << quiet.wait_status;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(supervisor.finish().size(), 2u);
  }
}

TEST_F(NotifyOutcomeTest, ZolvaNotifyToolTakesTheEnvironmentOrItsOptions) {
  const test::Script ok = {test::read_frame(), test::write(test::ok_response_frame())};
  Supervisor supervisor(path_, {ok, ok});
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
  EXPECT_EQ(seen[0].frames[0], test::notify_request("from-env"));
  EXPECT_EQ(seen[1].frames[0], test::notify_request("from-option"));
}

TEST_F(NotifyOutcomeTest, ZolvaNotifyToolFailuresBeforeTheExchange) {
  const std::string nobody = dir_.file("nobody");
  const auto no_socket = notify_tool({"--socket", nobody, "--service", "svc"});
  EXPECT_TRUE(no_socket.exited(2)) << no_socket.wait_status;
  EXPECT_EQ(no_socket.err, "zolva-notify: cannot connect to \"" + nobody + "\": No such file or directory\n");

  const auto too_long = notify_tool({"--socket", "/" + std::string(107, 'p'), "--service", "svc"});
  EXPECT_TRUE(too_long.exited(2)) << too_long.wait_status;
  EXPECT_EQ(too_long.err,
            "zolva-notify: cannot connect to \"/" + std::string(107, 'p') + "\": not usable as a socket address\n");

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
