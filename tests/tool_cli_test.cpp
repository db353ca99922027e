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
      {"zolva-listen", {"-- COMMAND", "--timeout SECONDS", "--service NAME", "--wait", "\n  3 "}},
      {"zolva-notify", {"--timeout SECONDS", "--quiet", "\n  6 ", "\n  7 "}},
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

TEST(ToolCliTest, UsageErrorsNameTheOffendingArgument) {
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    std::string problem;  // the first line, after "TOOL: "
  };
  const Case cases[] = {
      {"zolva-notify", {"--bogus"}, "unknown option \"--bogus\""},
      {"zolva-notify", {"--service"}, "--service needs a value"},
      {"zolva-notify", {"--service", "svc", "extra"}, "unexpected argument \"extra\""},
      {"zolva-notify", {"--timeout", "0"}, "--timeout: \"0\" is not a positive number of seconds"},
      {"zolva-notify", {"--timeout=1s"}, "--timeout: \"1s\" is not a positive number of seconds"},
      {"zolva-notify", {"--quiet=yes"}, "--quiet takes no value, not \"yes\""},
      {"zolva-notify", {"--socket=x=y", "--bad=1"}, "unknown option \"--bad=1\""},
      {"zolva-listen", {"--count", "0"}, "--count: \"0\" is not a positive whole number"},
      {"zolva-listen", {"--reply-hex=abc"}, "--reply-hex: \"abc\" is not an even number of hex digits"},
      {"zolva-listen", {"--wait"}, "--wait needs a COMMAND after \"--\""},
      {"zolva-listen", {"--timeout", "1"}, "--timeout needs a COMMAND after \"--\""},
      {"zolva-listen", {"--count", "1", "--", "true"}, "--count is for serving without a COMMAND"},
      {"zolva-listen", {"--"}, "\"--\" needs a COMMAND after it"},
      {"zolva-listen", {"stray"}, "unexpected argument \"stray\""},
      {"zolva-inspect", {}, "a COMMAND is needed"},
      {"zolva-inspect", {"frobnicate"}, "unknown command \"frobnicate\""},
      {"zolva-inspect", {"item", "a", "b"}, "unexpected argument \"b\""},
      {"zolva-inspect", {"--hex=1", "item"}, "--hex takes no value, not \"1\""},
      {"zolva-inspect", {"item", "-x"}, "unknown option \"-x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + joined(c.args));
    const test::ChildResult run = test::run_tool(c.tool, c.args);
    EXPECT_TRUE(run.exited(64)) << run.wait_status;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with(std::string(c.tool) + ": " + c.problem + "\nusage: " + c.tool + " ")) << run.err;
  }
  const test::ChildResult quiet = test::run_tool("zolva-notify", {"--bogus", "--quiet"});
  EXPECT_TRUE(quiet.exited(64));
  EXPECT_EQ(quiet.err, "");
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
  test::Supervisor supervisor(path_, {{test::read_frame(), test::write(test::ok_response_frame())}});
  const test::ChildResult run = notify({"--socket=" + path_, "--service=a=b", "--timeout=30"});
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  const std::vector<test::Seen> seen = supervisor.finish();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].frames.size(), 1u);
  EXPECT_EQ(seen[0].frames[0], test::as_chars(rpc::encode_notify_request("a=b")));
}

TEST_F(NotifyToolTest, TimeoutEndsAnExchangeThatDoesNotEnd) {
  using std::chrono::milliseconds;
  // Reads the request and answers only after the limit.
  test::Supervisor supervisor(path_, {{test::read_frame(), test::pause(milliseconds(1500))},
                                      {test::read_frame(), test::write(test::ok_response_frame())}});
  const test::ChildResult late = notify({"--socket", path_, "--service", "svc", "--timeout", "0.2"});
  EXPECT_TRUE(late.exited(7)) << late.wait_status;
  EXPECT_EQ(late.err, "zolva-notify: no answer within 0.2 s\n");
  const test::ChildResult quiet = notify({"--quiet", "--socket", path_, "--service", "svc", "--timeout", "5"});
  EXPECT_TRUE(quiet.exited(0)) << quiet.wait_status << " " << quiet.err;
  EXPECT_EQ(supervisor.finish().size(), 2u);
  // A failure within the limit keeps its own status.
  const test::ChildResult refused = notify({"--socket", dir_.file("none"), "--service", "svc", "--timeout", "5"});
  EXPECT_TRUE(refused.exited(2)) << refused.wait_status;
}

}  // namespace
}  // namespace zolva
