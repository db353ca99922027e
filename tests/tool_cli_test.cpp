// SPDX-License-Identifier: MIT
// The command line the three tools share (help, version, usage errors,
// --option=value) and zolva-notify's time limit, run as real processes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "rpc/request.h"
#include "support/bytes.h"
#include "support/supervisor.h"
#include "support/tool.h"

namespace zolva {
namespace {

const char* const kTools[] = {"zolva-listen", "zolva-notify", "zolva-inspect"};

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += arg + " ";
  return text;
}

TEST(ToolCliTest, HelpDescribesOptionsAndStatusesOnStdout) {
  // What each help must cover beyond the common parts.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"zolva-listen",
       {"-- COMMAND", "--timeout SECONDS", "--service NAME", "--wait", "\n  3 ", "--client-timeout SECONDS", "--json",
        "--reply-error CODE", "--field NAME=VALUE", "--list-errors", "SIGTERM"}},
      {"zolva-notify", {"--timeout SECONDS", "--quiet", "\n  6 ", "\n  7 ", "--service=--quiet"}},
      {"zolva-inspect",
       {"\n  item\n", "\n  buffered\n", "\n  reencode\n", "\n  manifest\n", "\n  response\n", "\n  65 ", "\n  66 "}},
  };
  for (const auto& [tool, mentions] : expected) {
    for (const char* flag : {"-h", "--help"}) {
      SCOPED_TRACE(tool + " " + flag);
      const test::ChildResult run = test::run_tool(tool, {flag});
      EXPECT_TRUE(run.exited(0)) << run.wait_status;
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(run.out.starts_with("usage: " + tool + " ")) << run.out;
      for (const char* common : {"-h, --help", "--version", "exit status:", "\n  64 "}) {
        EXPECT_NE(run.out.find(common), std::string::npos) << common;
      }
      for (const std::string& mention : mentions) EXPECT_NE(run.out.find(mention), std::string::npos) << mention;
    }
  }
}

TEST(ToolCliTest, VersionIsTheProjectVersion) {
  for (const char* tool : kTools) {
    const test::ChildResult run = test::run_tool(tool, {"--version"});
    EXPECT_TRUE(run.exited(0)) << tool;
    EXPECT_EQ(run.out, std::string(tool) + " " + ZOLVA_PROJECT_VERSION + "\n");
    EXPECT_EQ(run.err, "") << tool;
  }
}

// Odd values for every option of the three tools: each is refused before it
// is used, with the option and what was wrong.
TEST(ToolCliTest, UsageErrorsNameTheOffendingArgument) {
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    std::string problem;  // the first line, after "TOOL: "
  };
  const std::string path_108(108, 'p');
  const std::string over_socket_limit =
      ": the path is 108 bytes long, over the limit of 107 bytes of a Unix socket address";
  const std::string cap = " is over the limit of 1000000 seconds";
  const std::string not_seconds = " is not a positive number of seconds";
  const Case cases[] = {
      {"zolva-notify", {"--bogus"}, "unknown option \"--bogus\""},
      {"zolva-notify", {"--service"}, "--service needs a value"},
      {"zolva-notify",
       {"--service", "--quiet"},
       "--service needs a value, not the option \"--quiet\" (a value starting with \"-\" is given as --service=VALUE)"},
      {"zolva-notify", {"--service", "svc", "extra"}, "unexpected argument \"extra\""},
      {"zolva-notify", {"--socket", ""}, "--socket: \"\" is not a path"},
      {"zolva-notify", {"--socket", path_108}, "--socket" + over_socket_limit},
      {"zolva-notify",
       {"--socket", "-s"},
       "--socket needs a value, not the option \"-s\" (a value starting with \"-\" is given as --socket=VALUE)"},
      {"zolva-notify", {"--timeout", "0"}, "--timeout: \"0\"" + not_seconds},
      {"zolva-notify", {"--timeout", ""}, "--timeout: \"\"" + not_seconds},
      {"zolva-notify", {"--timeout", "-1"}, "--timeout: \"-1\"" + not_seconds},
      {"zolva-notify", {"--timeout", "nan"}, "--timeout: \"nan\"" + not_seconds},
      {"zolva-notify", {"--timeout", "inf"}, "--timeout: \"inf\"" + not_seconds},
      {"zolva-notify", {"--timeout", "1e-400"}, "--timeout: \"1e-400\"" + not_seconds},
      {"zolva-notify", {"--timeout", "0x10"}, "--timeout: \"0x10\"" + not_seconds},
      {"zolva-notify", {"--timeout=1s"}, "--timeout: \"1s\"" + not_seconds},
      {"zolva-notify", {"--timeout", "1000000.001"}, "--timeout: \"1000000.001\"" + cap},
      {"zolva-notify", {"--timeout", "1e400"}, "--timeout: \"1e400\"" + cap},
      {"zolva-notify", {"--timeout"}, "--timeout needs a value"},
      {"zolva-notify", {"--quiet=yes"}, "--quiet takes no value, not \"yes\""},
      {"zolva-notify", {"--socket=x=y", "--bad=1"}, "unknown option \"--bad=1\""},
      {"zolva-listen", {"--socket"}, "--socket needs a value"},
      {"zolva-listen", {"--socket="}, "--socket: \"\" is not a path"},
      {"zolva-listen", {"--socket", path_108}, "--socket" + over_socket_limit},
      {"zolva-listen", {"--socket", path_108, "--", "true"}, "--socket" + over_socket_limit},
      {"zolva-listen", {"--count", "0"}, "--count: \"0\" is not a positive whole number"},
      {"zolva-listen", {"--count", ""}, "--count: \"\" is not a positive whole number"},
      {"zolva-listen", {"--count", "-1"}, "--count: \"-1\" is not a positive whole number"},
      {"zolva-listen", {"--count", "1.5"}, "--count: \"1.5\" is not a positive whole number"},
      {"zolva-listen",
       {"--count", "18446744073709551616"},
       "--count: \"18446744073709551616\" is not a count this tool can hold"},
      {"zolva-listen", {"--client-timeout", "0"}, "--client-timeout: \"0\"" + not_seconds},
      {"zolva-listen", {"--client-timeout", "NaN"}, "--client-timeout: \"NaN\"" + not_seconds},
      {"zolva-listen", {"--client-timeout", "1e7"}, "--client-timeout: \"1e7\"" + cap},
      {"zolva-listen", {"--client-timeout"}, "--client-timeout needs a value"},
      {"zolva-listen", {"--reply-hex=abc"}, "--reply-hex: \"abc\" is not an even number of hex digits"},
      {"zolva-listen", {"--reply-hex", "zz"}, "--reply-hex: \"zz\" is not hex (digits 0-9, a-f, A-F and spaces)"},
      {"zolva-listen", {"--reply-hex", "0x00"}, "--reply-hex: \"0x00\" is not hex (digits 0-9, a-f, A-F and spaces)"},
      {"zolva-listen", {"--reply-hex"}, "--reply-hex needs a value"},
      {"zolva-listen", {"--no-reply", "--reply-hex", "00"}, "choose one of --reply-hex, --reply-error and --no-reply"},
      {"zolva-listen",
       {"--reply-error", "IO", "--no-reply"},
       "choose one of --reply-hex, --reply-error and --no-reply"},
      {"zolva-listen", {"--reply-error"}, "--reply-error needs a value"},
      {"zolva-listen",
       {"--reply-error", "io"},
       "--reply-error: \"io\" is not a wire code; the codes are NOT_IMPLEMENTED, INVALID_PARAMS, BAD_REQUEST, "
       "BAD_RESPONSE, EXISTS, NOT_FOUND, NOT_STARTED, STARTED, BAD_OBJECT, USER_NOT_FOUND, COMMAND_NOT_FOUND, "
       "WATCHDOG, EXITED, SIGNALED, PID_FILE, TASK_EXISTS, TASK_NOT_FOUND, TASK_INTERRUPTED, TIMED_OUT, UNSUPPORTED, "
       "DEP_NOT_SATISFIED, CONFLICTS_WITH, ACE_PARSE_ERROR, IO, INTERNAL, CUSTOM"},
      {"zolva-listen", {"--reply-error", ""}, "--reply-error: \"\" is not a wire code; the codes are NOT_IMPLEMENTED"},
      {"zolva-listen", {"--reply-error", "IO"}, "--reply-error IO needs --field NAME=VALUE for: message"},
      {"zolva-listen",
       {"--reply-error", "BAD_REQUEST", "--field", "message=m"},
       "--reply-error BAD_REQUEST needs --field NAME=VALUE for: kind"},
      {"zolva-listen",
       {"--reply-error", "BAD_REQUEST", "--field", "msg=m"},
       "--field: BAD_REQUEST (BadRequest) has no field \"msg\"; its fields are kind: text; message: text"},
      {"zolva-listen",
       {"--reply-error", "NOT_FOUND", "--field", "message=m"},
       "--field: NOT_FOUND (NotFound) has no field \"message\"; it has no fields"},
      {"zolva-listen", {"--reply-error", "IO", "--field", "message"}, "--field: \"message\" is not NAME=VALUE"},
      {"zolva-listen",
       {"--reply-error", "IO", "--field", "message=a", "--field", "message=b"},
       "--field: message is given twice"},
      {"zolva-listen",
       {"--reply-error", "EXITED", "--field", "exit_code=2147483648"},
       "--field: exit_code=2147483648: not a 32-bit signed integer (-2147483648 to 2147483647)"},
      {"zolva-listen",
       {"--reply-error", "SIGNALED", "--field", "signum="},
       "--field: signum=: not a 32-bit signed integer (-2147483648 to 2147483647)"},
      {"zolva-listen",
       {"--reply-error", "EXITED", "--field", "exit_code=0x1"},
       "--field: exit_code=0x1: not a 32-bit signed integer (-2147483648 to 2147483647)"},
      {"zolva-listen",
       {"--reply-error", "IO", "--field", "message=\xc3\x28"},
       "--field: message: the value is not valid UTF-8"},
      {"zolva-listen", {"--field", "message=m"}, "--field goes with --reply-error"},
      {"zolva-listen", {"--json=1"}, "--json takes no value, not \"1\""},
      {"zolva-listen", {"--list-errors=all"}, "--list-errors takes no value, not \"all\""},
      {"zolva-listen", {"--wait"}, "--wait needs a COMMAND after \"--\""},
      {"zolva-listen", {"--timeout", "1"}, "--timeout needs a COMMAND after \"--\""},
      {"zolva-listen", {"--timeout", "-5", "--", "true"}, "--timeout: \"-5\"" + not_seconds},
      {"zolva-listen", {"--timeout", "1000000.001", "--", "true"}, "--timeout: \"1000000.001\"" + cap},
      {"zolva-listen",
       {"--service", "--wait", "--", "true"},
       "--service needs a value, not the option \"--wait\" (a value starting with \"-\" is given as --service=VALUE)"},
      {"zolva-listen", {"--count", "1", "--", "true"}, "--count is for serving without a COMMAND"},
      {"zolva-listen", {"--json", "--", "true"}, "--json is for serving without a COMMAND"},
      {"zolva-listen", {"--"}, "\"--\" needs a COMMAND after it"},
      {"zolva-listen", {"stray"}, "unexpected argument \"stray\""},
      {"zolva-inspect", {}, "a COMMAND is needed"},
      {"zolva-inspect", {""}, "unknown command \"\""},
      {"zolva-inspect", {"frobnicate"}, "unknown command \"frobnicate\""},
      {"zolva-inspect", {"item", "a", "b"}, "unexpected argument \"b\""},
      {"zolva-inspect", {"item", ""}, "FILE: \"\" is not a path (standard input is \"-\" or no FILE)"},
      {"zolva-inspect", {"--hex=1", "item"}, "--hex takes no value, not \"1\""},
      {"zolva-inspect", {"item", "-x"}, "unknown option \"-x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + joined(c.args));
    const test::ChildResult run = test::run_tool(c.tool, c.args);
    EXPECT_TRUE(run.exited(64)) << run.wait_status;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with(std::string(c.tool) + ": " + c.problem)) << run.err;
    EXPECT_NE(run.err.find("\nusage: " + std::string(c.tool) + " "), std::string::npos) << run.err;
  }
  const test::ChildResult quiet = test::run_tool("zolva-notify", {"--bogus", "--quiet"});
  EXPECT_TRUE(quiet.exited(64));
  EXPECT_EQ(quiet.err, "");
}

// Odd values that are not usage errors: the tool's own failure, or accepted.
TEST(ToolCliTest, OddValuesThatAreNoUsageError) {
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    std::vector<test::EnvChange> env;
    std::string input;
    int status;
    std::string err_start;
  };
  const Case cases[] = {
      // The variable is judged as the library would, not as an option.
      {"zolva-listen",
       {"--count", "1"},
       {{"ZOLVA_SOCK", std::string(108, 'p')}},
       "",
       1,
       "zolva-listen: ZOLVA_SOCK: the path is 108 bytes long, over the limit of 107 bytes of a Unix socket address\n"},
      {"zolva-inspect", {"item", "/" + std::string(5000, 'f')}, {}, "", 66, "zolva-inspect: cannot read /fff"},
      {"zolva-inspect", {"item", "--hex"}, {}, "zz", 65, "zolva-inspect: the input is not hex text\n"},
      {"zolva-inspect", {"item", "--hex", "-"}, {}, "f6", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + joined(c.args));
    const test::ChildResult run = test::run_tool(c.tool, c.args, c.env, c.input);
    EXPECT_TRUE(run.exited(c.status)) << run.wait_status << " " << run.err;
    EXPECT_TRUE(run.err.starts_with(c.err_start)) << run.err;
    if (c.err_start.empty()) {
      EXPECT_EQ(run.err, "");
    }
  }
}

class NotifyToolTest : public ::testing::Test {
 protected:
  test::ChildResult notify(const std::vector<std::string>& args) {
    return test::run_tool("zolva-notify", args, {{"ZOLVA_SERVICE", std::nullopt}, {"ZOLVA_SOCK", std::nullopt}});
  }
  test::TempDir dir_;
  std::string path_ = dir_.file("sock");
};

TEST_F(NotifyToolTest, OptionEqualsValueActsAsTwoArguments) {
  const test::Script ok = {test::read_frame(), test::write(test::ok_response_frame())};
  test::Supervisor supervisor(path_, {ok, ok});
  const test::ChildResult run = notify({"--socket=" + path_, "--service=a=b", "--timeout=30"});
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  // An option-looking name is taken in this form only; the limit's top counts.
  const test::ChildResult dashes = notify({"--socket", path_, "--service=--quiet", "--timeout", "1000000"});
  EXPECT_TRUE(dashes.exited(0)) << dashes.wait_status << " " << dashes.err;
  const std::vector<test::Seen> seen = supervisor.finish();
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_EQ(seen[0].frames.size(), 1u);
  ASSERT_EQ(seen[1].frames.size(), 1u);
  EXPECT_EQ(seen[0].frames[0], test::as_chars(rpc::encode_notify_request("a=b")));
  EXPECT_EQ(seen[1].frames[0], test::as_chars(rpc::encode_notify_request("--quiet")));
}

// The documented maximum: a --socket of exactly 107 bytes is the one used
// (108 is a usage error, above).
TEST_F(NotifyToolTest, SocketOfTheLongestPathIsUsed) {
  const std::string base = dir_.path() + "/";
  ASSERT_LT(base.size(), 107u);
  std::string longest = base;
  longest.append(107 - base.size(), 's');
  test::Supervisor supervisor(longest, {{test::read_frame(), test::write(test::ok_response_frame())}});
  ASSERT_EQ(supervisor.path().size(), 107u);
  const test::ChildResult run = notify({"--socket", supervisor.path(), "--service", "svc"});
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  const std::vector<test::Seen> seen = supervisor.finish();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].frames, std::vector<std::string>{std::string(test::as_chars(rpc::encode_notify_request("svc")))});
}

TEST_F(NotifyToolTest, TimeoutEndsAnExchangeThatDoesNotEnd) {
  using std::chrono::milliseconds;
  // Reads the request and answers only after the limit.
  test::Supervisor supervisor(path_, {{test::read_frame(), test::pause(milliseconds(1500))},
                                      {test::read_frame(), test::write(test::ok_response_frame())}});
  const test::ChildResult late = notify({"--socket", path_, "--service", "svc", "--timeout", "0.2"});
  EXPECT_TRUE(late.exited(7)) << late.wait_status;
  EXPECT_EQ(late.err,
            "zolva-notify: no answer within 0.2 s\n"
            "  (the exchange was still waiting: the supervisor has not taken the connection or has not answered)\n");
  const test::ChildResult quiet = notify({"--quiet", "--socket", path_, "--service", "svc", "--timeout", "5"});
  EXPECT_TRUE(quiet.exited(0)) << quiet.wait_status << " " << quiet.err;
  EXPECT_EQ(supervisor.finish().size(), 2u);
  // A failure within the limit keeps its own status.
  const test::ChildResult refused = notify({"--socket", dir_.file("none"), "--service", "svc", "--timeout", "5"});
  EXPECT_TRUE(refused.exited(2)) << refused.wait_status;
}

}  // namespace
}  // namespace zolva
