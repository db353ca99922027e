// SPDX-License-Identifier: MIT
// zolva-notify run as a real process: how it reports each kind of answer
// and each failure before the exchange.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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

// Starts the tool against a scripted Supervisor, or against a path where no one answers, and
// checks exit status, standard output and standard error exactly. The expected text is assembled
// from a failure line and its explanation, and the frames or connections the Supervisor collected
// show what really reached it. A Supervisor gets one script per expected connection, and finish()
// is called once the tool runs are over.
const std::vector<test::EnvChange> kToolEnv = {{"ZOLVA_SERVICE", std::nullopt}, {"ZOLVA_SOCK", std::nullopt}};

test::ChildResult notify_tool(const std::vector<std::string>& args, std::vector<test::EnvChange> env = {}) {
  // The removals go in front so that a variable set by a test comes after them and takes effect.
  // Without them, values from the environment of the test runner could stand in for options a test
  // leaves out.
  env.insert(env.begin(), kToolEnv.begin(), kToolEnv.end());
  return test::run_tool("zolva-notify", args, env);
}

// The plain words zolva-notify writes under the failure line, in brackets.
std::string explanation_of(const test::Answer& answer) {
  // Exit status alone does not settle the wording. Status 1 depends on whether the failure line
  // mentions BadResponse, and status 4 on whether the connection was reset or simply closed early.
  // The empty default is for answers without a failure line, where the caller expects no output at
  // all.
  switch (answer.tool_status) {
    case 1:
      if (answer.tool_line.find("BadResponse") != std::string::npos) {
        return "the answer was not what a notification expects (or the supervisor refused the request as bad): "
               "the variant and its fields say why";
      }
      return "the supervisor received the notification and turned it down: the variant and its fields are its own";
    case 4:
      return answer.transport_error == ECONNRESET
                 ? "the supervisor dropped the connection during the exchange"
                 : "the supervisor closed the connection before its answer was complete";
    case 5: return "the supervisor's answer announced a body larger than can be held in memory: not a real answer";
    case 6:
      return "the supervisor answered, but not with a valid response: the failure says where the answer breaks the "
             "rules";
    default: return "";
  }
}

// What zolva-notify writes for a failure: the exact failure, then what it means.
std::string told(const std::string& line, const std::string& explanation) {
  // Callers pass both parts bare: the line break, indent, brackets and final newline are added
  // here, so a change in the tool's layout needs an edit in this one place.
  return line + "\n  (" + explanation + ")\n";
}

class NotifyOutcomeTest : public ::testing::Test {
 protected:
  // Must be declared before path_, whose initializer calls dir_.file(); members are initialized in
  // declaration order.
  test::TempDir dir_;
  std::string path_ = dir_.file("sock");
};

TEST_F(NotifyOutcomeTest, ZolvaNotifyToolReportsEachAnswer) {
  for (const test::Answer& answer : test::answers()) {
    if (!answer.runs_here()) continue;
    SCOPED_TRACE(answer.name);
    // The script is given twice because the tool runs twice, first with its messages and then with
    // --quiet, and each run opens its own connection.
    Supervisor supervisor(path_, {answer.script, answer.script});
    const test::ChildResult loud = notify_tool({"--socket", path_, "--service", "svc"});
    EXPECT_TRUE(loud.exited(answer.tool_status)) << "status " << loud.wait_status << ", " << loud.err;
    EXPECT_EQ(loud.out, "");
    EXPECT_EQ(loud.err, answer.tool_line.empty() ? "" : told(answer.tool_line, explanation_of(answer)));

    const test::ChildResult quiet = notify_tool({"--quiet", "--socket", path_, "--service", "svc"});
    // --quiet silences the messages but must leave the exit status as it was, since that is then
    // all a caller has to go on.
    EXPECT_TRUE(quiet.exited(answer.tool_status)) << "quiet: status " << quiet.wait_status;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    // Confirms that the quiet run also contacted the supervisor and did not merely exit with a
    // matching status.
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
  // Frame counts are checked fatally before the frames are indexed. The runs follow one another,
  // so the first connection belongs to the environment run and the second to the options run.
  ASSERT_EQ(seen[0].frames.size(), 1u);
  ASSERT_EQ(seen[1].frames.size(), 1u);
  EXPECT_EQ(seen[0].frames[0], test::notify_request("from-env"));
  EXPECT_EQ(seen[1].frames[0], test::notify_request("from-option"));
}

TEST_F(NotifyOutcomeTest, ZolvaNotifyToolFailuresBeforeTheExchange) {
  const std::string nobody = dir_.file("nobody");
  const auto no_socket = notify_tool({"--socket", nobody, "--service", "svc"});
  EXPECT_TRUE(no_socket.exited(2)) << no_socket.wait_status;
  EXPECT_EQ(no_socket.err, told("zolva-notify: cannot connect to \"" + nobody + "\": No such file or directory",
                                "nothing is at that path: is the supervisor running, and is ZOLVA_SOCK (or --socket) "
                                "the path it listens on?"));

  // A relative path is taken from the working directory, which the
  // explanation names.
  const auto relative = notify_tool({"--socket", "run/zolvad.sock", "--service", "svc"});
  EXPECT_TRUE(relative.exited(2)) << relative.wait_status;
  EXPECT_EQ(relative.err, told("zolva-notify: cannot connect to \"run/zolvad.sock\": No such file or directory",
                               "the path is relative, so it was taken from the working directory, \"" +
                                   std::filesystem::current_path().string() +
                                   "\"; nothing is at that path: is the supervisor running, and is ZOLVA_SOCK (or "
                                   "--socket) the path it listens on?"));

  // A socket file nobody listens on.
  const std::string stale = dir_.file("stale");
  {
    test::Listener gone(stale);
    ASSERT_EQ(::link(stale.c_str(), dir_.file("kept").c_str()), 0);
  }
  const auto refused = notify_tool({"--socket", dir_.file("kept"), "--service", "svc"});
  EXPECT_TRUE(refused.exited(2)) << refused.wait_status;
  EXPECT_EQ(refused.err, told("zolva-notify: cannot connect to \"" + dir_.file("kept") + "\": Connection refused",
                              "nothing is listening there: the supervisor has stopped or not yet started (or the "
                              "file is not its socket)"));

  // --socket refuses such a path as a usage error; the variable it stands
  // for is judged by the library.
  const std::string too_long_path = "/" + std::string(107, 'p');
  const auto too_long = notify_tool({"--service", "svc"}, {{"ZOLVA_SOCK", too_long_path}});
  EXPECT_TRUE(too_long.exited(2)) << too_long.wait_status;
  EXPECT_EQ(too_long.err,
            told("zolva-notify: cannot connect to \"" + too_long_path + "\": not usable as a socket address",
                 "a Unix socket path holds at most 107 bytes and no zero byte: check ZOLVA_SOCK (or "
                 "--socket)"));

  // Set but empty, the variable names no path at all.
  const auto empty = notify_tool({"--service", "svc"}, {{"ZOLVA_SOCK", ""}});
  EXPECT_TRUE(empty.exited(2)) << empty.wait_status;
  EXPECT_EQ(empty.err, told("zolva-notify: cannot connect to \"\": Invalid argument",
                            "ZOLVA_SOCK is set but empty: set it to the supervisor's socket path, or unset it for the "
                            "installation's default"));

  // The connection stands before the name is looked at: the supervisor sees
  // it open and close without a request.
  Supervisor supervisor(path_, {{test::read_frame()}, {test::read_frame()}});
  const auto unset = notify_tool({"--socket", path_});
  EXPECT_TRUE(unset.exited(3)) << unset.wait_status;
  EXPECT_EQ(unset.err, told("zolva-notify: no valid service name: ZOLVA_SERVICE (or --service) is unset or not valid "
                            "UTF-8",
                            "set ZOLVA_SERVICE or give --service NAME; the supervisor saw a connection closed without "
                            "a request"));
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
