// SPDX-License-Identifier: MIT
// zolva-inspect run as a real process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "build/manifest_blob.h"
#include "cbor/writer.h"
#include "support/bytes.h"
#include "support/child.h"
#include "support/reading.h"
#include "zolva_manifest_config.h"

namespace zolva {
namespace {

// A file holding `content`, removed again at the end of the test.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/zolva-inspect-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    path_ = name;
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `zolva-inspect ARGS < stdin_file` through the shell.
ToolRun inspect(const std::string& args, const std::string& stdin_content = "") {
  const TempFile input(stdin_content);
  std::string command = ZOLVA_TEST_EMULATOR;
  if (!command.empty()) command += ' ';
  command += std::string(ZOLVA_TOOL_DIR) + "/zolva-inspect " + args + " < " + input.path();
  const test::ChildResult child = test::run_in_child([&] {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  });
  ToolRun run{-1, child.out, child.err};
  if (WIFEXITED(child.wait_status)) run.exit_code = WEXITSTATUS(child.wait_status);
  return run;
}

TEST(InspectTest, PrintsTheFirstItemInDiagnosticNotation) {
  const std::pair<const char*, const char*> cases[] = {
      {"a2 61 61 01 61 62 82 f5 f6", R"({"a": 1, "b": [true, null]})"},
      {"3b ff ff ff ff ff ff ff ff", "-18446744073709551616"},
      {"1b ff ff ff ff ff ff ff ff", "18446744073709551615"},
      {"c2 49 01 00 00 00 00 00 00 00 00", "2(h'010000000000000000')"},
      {"d8 20 63 61 62 63", R"(32("abc"))"},
      {"62 0a 22", R"("\n\"")"},
      {"f9 3c 00", "1.0"},
      {"fb 3f f1 99 99 99 99 99 9a", "1.1"},
      {"f9 7c 00", "Infinity"},
      {"f9 fc 00", "-Infinity"},
      {"f9 7e 00", "NaN"},
      {"a1 40 f7", "{h'': null}"},
      {"9f 01 ff 1c 1c", "[1]"},
  };
  for (const auto& [hex, expected] : cases) {
    SCOPED_TRACE(hex);
    const TempFile file(hex);
    const ToolRun run = inspect("item --hex " + file.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, std::string(expected) + "\n");
  }
}

TEST(InspectTest, ReadsRawBytesFromStandardInput) {
  for (const char* args : {"item", "item -", "buffered -"}) {
    SCOPED_TRACE(args);
    const ToolRun run = inspect(args, "\x83\x01\x02\x03");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "[1, 2, 3]\n");
  }
}

TEST(InspectTest, ReencodesInTheWritersForm) {
  const ToolRun run = inspect("reencode --hex", "bf 61 61 9f 01 ff fa 3f c0 00 00 f7 ff");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "a261618101f93e00f6\n");
}

TEST(InspectTest, FailuresPrintOneLineAndExitTwo) {
  const std::pair<std::string, const char*> cases[] = {
      {"item --hex", "failure syntax: offset 0\n"},
      {"reencode --hex", "failure syntax: offset 0\n"},
      {"buffered --hex", "failure syntax: offset 0\n"},
  };
  for (const auto& [args, expected] : cases) {
    const ToolRun run = inspect(args, "1c");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, expected);
  }
  const std::pair<std::string, const char*> inputs[] = {
      {"19 01", "failure io: failed to fill whole buffer\n"},
      {"82 01 ff", "failure semantic: invalid type: break, expected non-break\n"},
      {test::repeat("81", 256) + "80", "failure nesting\n"},
  };
  for (const auto& [hex, expected] : inputs) {
    const ToolRun run = inspect("item --hex", hex);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, expected);
  }
  const ToolRun refused = inspect("buffered --hex", "c1 00");
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out, "failure semantic: untagged and internally tagged enums do not support enum input\n");
}

// {"status": "err", "payload": ...} and {"status": "ok", "payload": ...} in hex.
const std::string kErrResponse = "a2 66737461747573 63657272 677061796c6f6164 ";
const std::string kOkResponse = "a2 66737461747573 626f6b 677061796c6f6164 ";

TEST(InspectTest, ResponsePrintsOneLinePerOutcome) {
  struct Case {
    std::string hex;
    std::string line;  // a prefix when it ends in "..."
    int exit_code;
  };
  const Case cases[] = {
      {kOkResponse + "f6", "success", 0},
      {kOkResponse + "f7 ff ff", "success", 0},
      {kErrResponse + "a1 64636f6465 6e5441534b5f4e4f545f464f554e44", "supervisor-error TaskNotFound", 1},
      // Fields in declaration order whatever the wire order; texts as JSON strings.
      {kErrResponse + "a3 676d657373616765 62 0a22 646b696e64 616b 64636f6465 6b4241445f52455155455354",
       "supervisor-error BadRequest kind=\"k\" message=\"\\n\\\"\"", 1},
      {kErrResponse + "82 685349474e414c4544 3a7fffffff", "supervisor-error Signaled signum=-2147483648", 1},
      {kOkResponse + "f5",
       "supervisor-error BadResponse kind=\"TypeError\" message=\"conversion failed: \\\"invalid type: boolean "
       "`true`, expected null\\\"\"",
       1},
      {"a1 66737461747573 626f6b", "failure semantic: missing field `payload`", 2},
      {"a2 66737461747573 62c328 677061796c6f6164 f6", "failure syntax: offset 8", 2},
      {"a1 6178 " + test::repeat("81", 256) + "00", "failure nesting", 2},
      {kErrResponse + "a1 64636f6465 62 49", "failure io: failed to fill whole buffer", 2},
      {kErrResponse + "a1 64636f6465 626e6f", "failure apierror unknown-code: ...", 2},
      {kErrResponse + "a1 64636f6465 18 17", "failure apierror wrong-kind: ...", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const ToolRun run = inspect("response --hex", c.hex);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.err, "");
    if (c.line.ends_with("...")) {
      EXPECT_TRUE(run.out.starts_with(c.line.substr(0, c.line.size() - 3))) << run.out;
      EXPECT_TRUE(run.out.ends_with("\n")) << run.out;
    } else {
      EXPECT_EQ(run.out, c.line + "\n");
    }
  }
  const ToolRun raw = inspect("response", "\xa1\x66status\x62ok");
  EXPECT_EQ(raw.exit_code, 2);
  EXPECT_EQ(raw.out, "failure semantic: missing field `payload`\n");
}

TEST(InspectTest, BadCommandLinesAndUnreadableFiles) {
  for (const char* args : {"", "frobnicate", "item a b", "--bogus item", "item -x"}) {
    SCOPED_TRACE(args);
    const ToolRun run = inspect(args, "00");
    EXPECT_EQ(run.exit_code, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("usage: zolva-inspect"), std::string::npos);
  }
  const ToolRun missing = inspect("item /nonexistent/zolva-input");
  EXPECT_EQ(missing.exit_code, 66);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("/nonexistent/zolva-input"), std::string::npos);

  const ToolRun not_hex = inspect("item --hex", "0g");
  EXPECT_EQ(not_hex.exit_code, 65);
  EXPECT_EQ(not_hex.out, "");
}

TEST(InspectTest, AnUnwritableStandardOutputFailsTheRun) {
  // From a file and from the command's own input (the embedded manifest).
  for (const char* args : {"item --hex > /dev/full", "manifest > /dev/full"}) {
    SCOPED_TRACE(args);
    const ToolRun run = inspect(args, "00");
    EXPECT_EQ(run.exit_code, 74);
    EXPECT_EQ(run.err, "zolva-inspect: cannot write standard output: No space left on device\n");
  }
}

TEST(InspectManifestTest, PrintsTheEmbeddedManifest) {
  if (build::kConfiguredManifest.runtime_dir != "/run/zolva") GTEST_SKIP() << "built with another manifest";
  const ToolRun run = inspect("manifest");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "os_name=\"\\u001b[36;4mQuenda\\u001b[0m\"\n"
            "config_dir=\"/var/config/zolva\"\n"
            "service_dir=\"/share/services\"\n"
            "milestone_dir=\"/share/milestones\"\n"
            "runtime_dir=\"/run/zolva\"\n"
            "env_vars={}\n"
            "early_cmds=[]\n"
            "linux_ipc_name=null\n");
}

TEST(InspectManifestTest, PrintsAGivenBlobInDeclarationOrder) {
  Bytes blob;
  cbor::RecordWriter(blob, 7)
      .field("linux_ipc_name", "ipc")
      .field("runtime_dir", "/r")
      .field("milestone_dir", "/m")
      .field("service_dir", "/s")
      .field("config_dir", "/c");
  cbor::write_text(blob, "env_vars");
  cbor::write_head(blob, cbor::Major::Map, 3);
  for (const char* text : {"B", "1", "A", "1", "B"}) cbor::write_text(blob, text);
  cbor::write_head(blob, cbor::Major::Simple, 22);
  cbor::write_text(blob, "early_cmds");
  cbor::write_head(blob, cbor::Major::Array, 2);
  for (const char* text : {"x", "y\"z"}) cbor::write_text(blob, text);
  const std::string expected =
      "os_name=\"\\u001b[36;4mZolva\\u001b[0m\"\n"
      "config_dir=\"/c\"\n"
      "service_dir=\"/s\"\n"
      "milestone_dir=\"/m\"\n"
      "runtime_dir=\"/r\"\n"
      "env_vars={\"A\":\"1\",\"B\":null}\n"
      "early_cmds=[\"x\",\"y\\\"z\"]\n"
      "linux_ipc_name=\"ipc\"\n";
  const std::string raw(test::as_chars(blob));
  const TempFile file(raw);
  const TempFile hex_file(test::to_hex(blob));
  for (const auto& [args, input] : {std::pair<std::string, std::string>{"manifest -", raw},
                                    {"manifest " + file.path(), ""},
                                    {"manifest --hex " + hex_file.path(), ""},
                                    {"manifest --hex -", test::to_hex(blob)}}) {
    SCOPED_TRACE(args);
    const ToolRun run = inspect(args, input);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, expected);
  }
}

TEST(InspectManifestTest, FailuresPrintOneLineAndExitTwo) {
  const std::pair<const char*, const char*> cases[] = {
      {"a0", "failure semantic: missing field `config_dir`\n"},
      {"80", "failure semantic: invalid type: sequence, expected map\n"},
      {"a1 6a 636f6e6669675f646972", "failure io: failed to fill whole buffer\n"},
  };
  for (const auto& [hex, expected] : cases) {
    SCOPED_TRACE(hex);
    const ToolRun run = inspect("manifest --hex -", hex);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace zolva
