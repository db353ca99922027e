// zolva-inspect response, run as a real process on files.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/supervisor.h"
#include "support/tool.h"

namespace zolva {
namespace {

// Runs the tool's response command as a child process and pins its standard output and exit
// status: 0 for a success, 1 for an error the supervisor reported, 2 for a body that could not be
// read as a valid response. Each test writes its input through file_with into the fixture's
// temporary directory and hands the path to the tool, as hex text with --hex or as raw bytes
// without it.
class InspectResponseTest : public ::testing::Test {
 protected:
  // The counter gives every call in a test its own path, so a later input never overwrites an
  // earlier one. The stream is a temporary that closes at the end of its statement, so the content
  // is on file before the path reaches the tool.
  std::string file_with(const std::string& content) {
    const std::string path = dir_.file("input" + std::to_string(files_++));
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  test::TempDir dir_;
  int files_ = 0;
};

// {"status": "err", "payload": ...} and {"status": "ok", "payload": ...} in hex.
const std::string kErr = "a2 66737461747573 63657272 677061796c6f6164 ";
// Both strings stop right after the payload key, so what a case appends is read first as the
// payload's value, and anything beyond that value trails the map.
const std::string kOk = "a2 66737461747573 626f6b 677061796c6f6164 ";

TEST_F(InspectResponseTest, PrintsOneLinePerOutcome) {
  struct Case {
    std::string hex;
    std::string line;  // a prefix when it ends in "..."
    int status;
  };
  // Offset 8 is the head of the status text: a2 is byte 0, the key takes bytes 1 to 7, and the
  // malformed text starts with 62 at byte 8. For signum, 3a7fffffff stands for -1 - 2147483647 =
  // -2147483648, the lowest 32-bit value.
  const std::vector<Case> cases = {
      {kOk + "f6", "success", 0},
      {kOk + "f7 ff ff", "success", 0},
      {kErr + "a1 64636f6465 6e5441534b5f4e4f545f464f554e44", "supervisor-error TaskNotFound", 1},
      // Fields in declaration order whatever the wire order; texts as JSON strings.
      {kErr + "a3 676d657373616765 62 0a22 646b696e64 616b 64636f6465 6b4241445f52455155455354",
       "supervisor-error BadRequest kind=\"k\" message=\"\\n\\\"\"", 1},
      {kErr + "82 685349474e414c4544 3a7fffffff", "supervisor-error Signaled signum=-2147483648", 1},
      {kOk + "f5",
       "supervisor-error BadResponse kind=\"TypeError\" message=\"conversion failed: \\\"invalid type: boolean "
       "`true`, expected null\\\"\"",
       1},
      {"a1 66737461747573 626f6b", "failure semantic: missing field `payload`", 2},
      {"a2 66737461747573 62c328 677061796c6f6164 f6", "failure syntax: offset 8", 2},
      {kErr + "a1 64636f6465 62 49", "failure io: failed to fill whole buffer", 2},
      {kErr + "a1 64636f6465 626e6f", "failure apierror unknown-code: ...", 2},
      {kErr + "a1 64636f6465 18 17", "failure apierror wrong-kind: ...", 2},
  };
  for (const Case& c : cases) {
    const auto run = test::run_tool("zolva-inspect", {"response", "--hex", file_with(c.hex)});
    EXPECT_TRUE(run.exited(c.status)) << c.hex << ": status " << run.wait_status << ", " << run.err;
    EXPECT_EQ(run.err, "") << c.hex;
    if (c.line.ends_with("...")) {
      // Cuts the three dots off and compares only the start, so the table does not fix the rest of
      // the message.
      EXPECT_TRUE(run.out.starts_with(c.line.substr(0, c.line.size() - 3))) << run.out;
      EXPECT_TRUE(run.out.ends_with("\n")) << run.out;
    } else {
      EXPECT_EQ(run.out, c.line + "\n") << c.hex;
    }
  }
}

TEST_F(InspectResponseTest, NestingAndRawInput) {
  // An other key whose value is nested 256 deep, given as raw bytes.
  const std::string deep = std::string("\xa1\x61x", 3) + std::string(256, '\x81') + std::string(1, '\x00');
  // The map's single key is "x", which a response does not use, yet its value still counts towards
  // the nesting limit.
  const auto nested = test::run_tool("zolva-inspect", {"response", file_with(deep)});
  EXPECT_TRUE(nested.exited(2)) << nested.wait_status;
  EXPECT_EQ(nested.out, "failure nesting\n");

  const auto raw = test::run_tool("zolva-inspect", {"response", file_with(test::string_from_hex(kOk + "f6"))});
  EXPECT_TRUE(raw.exited(0)) << raw.wait_status;
  EXPECT_EQ(raw.out, "success\n");
}

}  // namespace
}  // namespace zolva
