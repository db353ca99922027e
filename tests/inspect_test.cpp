// SPDX-License-Identifier: MIT
// zolva-inspect run as a real process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "build/manifest_blob.h"
#include "support/bytes.h"
#include "support/cbor.h"
#include "support/child.h"
#include "support/reading.h"
#include "support/supervisor.h"
#include "support/tool.h"
#include "zolva_manifest_config.h"

namespace zolva {
namespace {

// A file holding `content`, removed again at the end of the test.
class TempFile {
 public:
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // tool can open the file. dir_ is already built when path() is called here, since members are
  // initialised before the constructor's body runs.
  explicit TempFile(const std::string& content) { std::ofstream(path(), std::ios::binary) << content; }
  // The file name is fixed; what keeps two TempFiles in one test apart is that each has a
  // directory of its own.
  std::string path() const { return dir_.file("input"); }

 private:
  test::TempDir dir_;
};

// Runs `zolva-inspect ARGS` (split at spaces) with `input` on its standard input.
test::ChildResult inspect(std::string_view args, std::string_view input = "") {
  // There is no quoting: an empty string gives no arguments, and a file path passed this way must
  // hold no spaces. Hex with spaces therefore goes in as input, never as an argument.
  std::vector<std::string> words;
  std::istringstream split{std::string(args)};
  for (std::string word; split >> word;) words.push_back(word);
  return test::run_tool("zolva-inspect", words, {}, input);
}

TEST(InspectTest, PrintsTheFirstItemInDiagnosticNotation) {
  // Large negatives follow -1 - n, so 3b with eight ff bytes is -2^64. A bignum stays a tag around
  // its bytes instead of becoming a number, and undefined (f7) prints as null. In the last row the
  // array ends at its ff, and the 1c bytes after it, which would be a syntax error if read, are
  // left alone.
  const std::pair<const char*, const char*> cases[] = {
      {"a2 61 61 01 61 62 82 f5 f6", R"({"a": 1, "b": [true, null]})"},
      {"3b ff ff ff ff ff ff ff ff", "-18446744073709551616"},
      {"1b ff ff ff ff ff ff ff ff", "18446744073709551615"},
      {"3b 7f ff ff ff ff ff ff ff", "-9223372036854775808"},
      {"3b ff ff ff ff ff ff ff fe", "-18446744073709551615"},
      {"00", "0"},
      {"20", "-1"},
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
    const test::ChildResult run = inspect("item --hex " + file.path());
    // Streaming the standard error here shows the tool's own complaint when a case fails.
    EXPECT_TRUE(run.exited(0)) << run.wait_status << run.err;
    EXPECT_EQ(run.out, std::string(expected) + "\n");
  }
}

TEST(InspectTest, ReadsRawBytesFromStandardInput) {
  // No operand and "-" both mean standard input. Without --hex the bytes are taken as they are;
  // the literal holds no zero byte, so none is lost when its length is measured.
  for (const char* args : {"item", "item -", "buffered -"}) {
    SCOPED_TRACE(args);
    const test::ChildResult run = inspect(args, "\x83\x01\x02\x03");
    EXPECT_TRUE(run.exited(0)) << run.wait_status << run.err;
    EXPECT_EQ(run.out, "[1, 2, 3]\n");
  }
}

TEST(InspectTest, ReencodesInTheWritersForm) {
  // The input is an indefinite map of "a" to an indefinite [1] and of a four-byte float 1.5 to
  // undefined. Written back, both containers get definite lengths (a2, 81), 1.5 shrinks to the
  // half float f93e00, which holds it exactly, and undefined becomes null (f6).
  const test::ChildResult run = inspect("reencode --hex", "bf 61 61 9f 01 ff fa 3f c0 00 00 f7 ff");
  EXPECT_TRUE(run.exited(0)) << run.wait_status << run.err;
  EXPECT_EQ(run.out, "a261618101f93e00f6\n");
}

TEST(InspectTest, FailuresPrintOneLineAndExitTwo) {
  // The input is the single byte 1c, a head CBOR does not allow, so each command has to stop at
  // offset 0. The failure line is the command's result and goes to standard output.
  const std::pair<std::string, const char*> cases[] = {
      {"item --hex", "failure syntax: offset 0\n"},
      {"reencode --hex", "failure syntax: offset 0\n"},
      {"buffered --hex", "failure syntax: offset 0\n"},
  };
  for (const auto& [args, expected] : cases) {
    const test::ChildResult run = inspect(args, "1c");
    EXPECT_TRUE(run.exited(2)) << run.wait_status;
    EXPECT_EQ(run.out, expected);
  }
  // 19 promises two more bytes and only one follows. 82 promises two items, so a break cannot
  // stand in for the second. The last row nests 257 arrays, 256 around an empty one, which is past
  // the depth limit.
  const std::pair<std::string, const char*> inputs[] = {
      {"19 01", "failure io: failed to fill whole buffer\n"},
      {"82 01 ff", "failure semantic: invalid type: break, expected non-break\n"},
      {test::repeat("81", 256) + "80", "failure nesting\n"},
  };
  for (const auto& [hex, expected] : inputs) {
    const test::ChildResult run = inspect("item --hex", hex);
    EXPECT_TRUE(run.exited(2)) << run.wait_status;
    EXPECT_EQ(run.out, expected);
  }
  // A tagged item is where the two commands part: item prints tags, while buffered refuses them
  // with a semantic failure even though the bytes are well formed.
  const test::ChildResult refused = inspect("buffered --hex", "c1 00");
  EXPECT_TRUE(refused.exited(2)) << refused.wait_status;
  EXPECT_EQ(refused.out, "failure semantic: untagged and internally tagged enums do not support enum input\n");
}

// A response body in hex, its payload given in hex.
std::string response_hex(std::string_view status, std::string_view payload_hex) {
  // The payload is placed as given, without a check, and comes last in the body. A payload that is
  // cut short therefore cuts the whole body short, and bytes added behind it land after the map.
  return test::to_hex(test::response(status, test::hex(payload_hex)));
}

TEST(InspectTest, ResponsePrintsOneLinePerOutcome) {
  struct Case {
    std::string hex;
    std::string line;
    int exit_code;
  };
  // The exit code tells three outcomes apart: 0 for success, 1 for an error the supervisor
  // reported or an ok answer with an unusable payload, 2 for a body that does not decode. In the
  // array form fields go by position, and 3a7fffffff is -1 - 2147483647, the lowest 32-bit value.
  // Offset 8 is the head of the bad text, not its broken byte: a2 is at 0, the key's head at 1,
  // "status" at 2 to 7.
  const Case cases[] = {
      {response_hex("ok", "f6"), "success", 0},
      {response_hex("ok", "f7 ff ff"), "success", 0},
      {response_hex("err", "a1 64636f6465 6e5441534b5f4e4f545f464f554e44"), "supervisor-error TaskNotFound", 1},
      // Fields in declaration order whatever the wire order; texts as JSON strings.
      {response_hex("err", "a3 676d657373616765 62 0a22 646b696e64 616b 64636f6465 6b4241445f52455155455354"),
       "supervisor-error BadRequest kind=\"k\" message=\"\\n\\\"\"", 1},
      {response_hex("err", "82 685349474e414c4544 3a7fffffff"), "supervisor-error Signaled signum=-2147483648", 1},
      {response_hex("ok", "f5"),
       "supervisor-error BadResponse kind=\"TypeError\" message=\"conversion failed: \\\"invalid type: boolean "
       "`true`, expected null\\\"\"",
       1},
      {"a1 66737461747573 626f6b", "failure semantic: missing field `payload`", 2},
      {"a2 66737461747573 62c328 677061796c6f6164 f6", "failure syntax: offset 8", 2},
      {"a1 6178 " + test::repeat("81", 256) + "00", "failure nesting", 2},
      {response_hex("err", "a1 64636f6465 62 49"), "failure io: failed to fill whole buffer", 2},
      {response_hex("err", "a1 64636f6465 626e6f"), "failure apierror unknown-code: unknown variant \"no\"", 2},
      {response_hex("err", "a1 64636f6465 18 17"),
       "failure apierror wrong-kind: invalid type: integer `23`, expected a code string", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const test::ChildResult run = inspect("response --hex", c.hex);
    EXPECT_TRUE(run.exited(c.exit_code)) << run.wait_status << run.err;
    // Failures too are reported on standard output alone, so standard error stays empty for every
    // exit code here.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, c.line + "\n");
  }
  // The same missing field as in the table, this time as raw bytes, to show that --hex changes
  // only how the input is read.
  const test::ChildResult raw = inspect("response", test::map({{test::text("status"), test::text("ok")}}).str());
  EXPECT_TRUE(raw.exited(2)) << raw.wait_status;
  EXPECT_EQ(raw.out, "failure semantic: missing field `payload`\n");
}

// zolva-inspect judges an answer by the road the notify call takes, its
// shortcuts for the plainest answers first: for the plain answers and their
// near misses it says what zolva-notify, given the same answer by a
// supervisor, reports.
TEST(InspectTest, ResponseJudgedAsTheNotifyCallJudgesIt) {
  const std::string long_message = test::to_hex(std::string(20, 'm'));
  // In the row with the broken message, 34 hex digits keep bytes 0 to 16, ff replaces byte 17, and
  // the text from digit 36 on gives bytes 18 and 19. The length is still 20, so the head 74 stays
  // true and only the UTF-8 is wrong.
  const std::string cases[] = {
      response_hex("ok", "f6"), "a2 677061796c6f6164 f7 66737461747573 626f6b", response_hex("ok", "63 612262"),
      response_hex("err", "a1 64636f6465 694e4f545f464f554e44"),
      response_hex("err", "a2 64636f6465 66455849544544 69657869745f636f6465 3a7fffffff"),
      response_hex("err", "a2 64636f6465 62494f 676d657373616765 74" + long_message),
      // The same message with a byte that is not UTF-8 after its first 16.
      response_hex("err", "a2 64636f6465 62494f 676d657373616765 74" + long_message.substr(0, 34) + "ff" +
                              long_message.substr(36)),
      response_hex("err", "a3 64636f6465 62494f 676d657373616765 616d 64636f6465 62494f"),      // a second code
      response_hex("err", "a3 64636f6465 62494f 676d657373616765 616d 676d657373616765 616d"),  // message twice
      response_hex("err", "a2 64636f6465 62494f 676d6573736167 45 616d"),                       // "messagE"
      "a2 66737461747573 63657272 677061796c6f6144 a1 64636f6465 694e4f545f464f554e44",         // "payloaD"
  };
  const test::TempDir dir;
  const std::string path = dir.file("sock");
  for (const std::string& hex : cases) {
    SCOPED_TRACE(hex);
    const test::ChildResult judged = inspect("response --hex", hex);
    // The supervisor is set up before zolva-notify starts, as the client needs a socket to connect
    // to. It reads the request first and then sends the very bytes zolva-inspect was given,
    // wrapped in a frame.
    test::Supervisor supervisor(path, {{test::read_frame(), test::write(test::frame(test::string_from_hex(hex)))}});
    const test::ChildResult notified = test::run_tool("zolva-notify", {"--socket", path, "--service", "svc"},
                                                      {{"ZOLVA_SERVICE", {}}, {"ZOLVA_SOCK", {}}});
    EXPECT_EQ(supervisor.finish().size(), 1u);
    // zolva-notify's first line without its program name and wording.
    std::string reported = notified.err.substr(0, notified.err.find('\n'));
    // The supervisor prefix is swapped for "supervisor-error ", while the decoding prefix is just
    // dropped, because what follows it already begins as zolva-inspect's line does. After a swap
    // the text matches neither prefix, so nothing is stripped twice. A line with another start is
    // left whole and fails the comparison below.
    for (std::string_view word : {"zolva-notify: supervisor error: ", "zolva-notify: the response does not decode: "}) {
      if (reported.starts_with(word)) {
        reported = (word.find("supervisor") != std::string_view::npos ? "supervisor-error " : "") +
                   reported.substr(word.size());
      }
    }
    // A notify run that exits with 0 counts as "success" whatever it printed; otherwise the
    // shortened line has to match word for word.
    EXPECT_EQ(judged.out, (notified.exited(0) ? "success" : reported) + "\n") << notified.err;
  }
}

TEST(InspectTest, BadCommandLinesAndUnreadableFiles) {
  // In turn: no command, an unknown one, one operand too many, an unknown option before the
  // command, and one after it.
  for (const char* args : {"", "frobnicate", "item a b", "--bogus item", "item -x"}) {
    SCOPED_TRACE(args);
    const test::ChildResult run = inspect(args, "00");
    // Exit codes separate the causes: 64 for the command line, 66 for a file that cannot be
    // opened, 65 for input that is not hex. All differ from 2, which means the bytes were read but
    // do not decode.
    EXPECT_TRUE(run.exited(64)) << run.wait_status;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("usage: zolva-inspect"), std::string::npos);
  }
  const test::ChildResult missing = inspect("item /nonexistent/zolva-input");
  EXPECT_TRUE(missing.exited(66)) << missing.wait_status;
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("/nonexistent/zolva-input"), std::string::npos);

  // The g is no hex digit, so the run ends before any decoding, and no failure line is printed.
  const test::ChildResult not_hex = inspect("item --hex", "0g");
  EXPECT_TRUE(not_hex.exited(65)) << not_hex.wait_status;
  EXPECT_EQ(not_hex.out, "");
}

// The input is read up to --max-size, from a file, a pipe or a source
// without end alike: one byte more is refused, unread beyond the limit.
TEST(InspectTest, InputOverMaxSizeIsRefused) {
  const std::string four = "\x83\x01\x02\x03";
  const TempFile at_limit(four);
  // The fifth byte comes after a complete item and would otherwise be ignored, so a refusal can
  // only come from the size.
  const TempFile over_limit(four + "\xff");
  const test::ChildResult from_file = inspect("item --max-size 4 " + at_limit.path());
  EXPECT_TRUE(from_file.exited(0)) << from_file.wait_status << from_file.err;
  EXPECT_EQ(from_file.out, "[1, 2, 3]\n");
  const test::ChildResult from_pipe = inspect("item --max-size=4", four);
  EXPECT_TRUE(from_pipe.exited(0)) << from_pipe.wait_status << from_pipe.err;
  EXPECT_EQ(from_pipe.out, "[1, 2, 3]\n");
  // The limit is on what is read: hex text counts as it stands.
  const test::ChildResult hex = inspect("item --hex --max-size 3", "8301");
  // Four characters are over the limit of 3, although they stand for only two bytes.
  EXPECT_TRUE(hex.exited(5)) << hex.wait_status;

  const std::string tail = " is over the size limit of 4 bytes (--max-size BYTES sets another)\n";
  // /dev/zero never ends, so a tool that read everything before checking the size would not come
  // back from these runs. A refusal names its source: the path as given, or "standard input".
  const std::pair<test::ChildResult, std::string> refused[] = {
      {inspect("item --max-size 4 " + over_limit.path()), over_limit.path()},
      {inspect("buffered --max-size 4 -", four + "\xff"), "standard input"},
      {inspect("item --max-size 4 /dev/zero"), "/dev/zero"},
      {inspect("manifest --max-size 4 /dev/zero"), "/dev/zero"},
  };
  for (const auto& [run, source] : refused) {
    SCOPED_TRACE(source);
    EXPECT_TRUE(run.exited(5)) << run.wait_status;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "zolva-inspect: " + source + tail);
  }
}

// Standard input as a pipe, whose size nothing tells in advance: a writer
// process feeds it `bytes`, or zeros without end.
std::function<void()> stdin_from_a_pipe(std::optional<std::string> bytes) {
  // The bytes are captured by copy because the function outlives this call. It replaces the
  // standard input of the process that calls it, so it belongs in the child, before the tool
  // starts.
  return [bytes] {
    int ends[2];
    // _exit leaves out the exit handlers and stream buffers copied from the test process, which
    // must not run or be flushed a second time.
    if (::pipe(ends) != 0) _exit(127);
    const pid_t writer = ::fork();
    if (writer < 0) _exit(127);
    // The writer gives up its read end first. If it kept it, the pipe would still have a reader
    // after the tool had gone, and the endless writer would block instead of being stopped.
    if (writer == 0) {
      ::close(ends[0]);
      const std::string zeros(4096, '\0');
      const std::string& chunk = bytes ? *bytes : zeros;
      // Given bytes are written once; without them the loop goes on with blocks of 4096 zeros
      // until a write fails.
      do {
        // Until the reader goes: then the write fails or SIGPIPE ends it.
        if (::write(ends[1], chunk.data(), chunk.size()) < 0) break;
      } while (!bytes);
      // Without this the writer would fall through and go on as a second copy of the tool's
      // process. Its exit also closes the last write end, which is how the reader sees the end of
      // the input.
      _exit(0);
    }
    ::close(ends[1]);
    // The reader's own write end has to be closed by now, or end of input would never arrive.
    // After the copy to standard input the original descriptor is no longer needed.
    if (::dup2(ends[0], STDIN_FILENO) < 0) _exit(127);
    ::close(ends[0]);
  };
}

TEST(InspectTest, MaxSizeHoldsForAPipe) {
  const std::string four = "\x83\x01\x02\x03";
  // The input argument stays empty, since the function passed last provides standard input itself.
  const test::ChildResult at_limit =
      test::run_tool("zolva-inspect", {"item", "--max-size", "4"}, {}, {}, nullptr, stdin_from_a_pipe(four));
  EXPECT_TRUE(at_limit.exited(0)) << at_limit.wait_status << at_limit.err;
  EXPECT_EQ(at_limit.out, "[1, 2, 3]\n");
  const std::string tail = " is over the size limit of 4 bytes (--max-size BYTES sets another)\n";
  // The empty optional selects the endless zeros. A single zero byte is already a complete item,
  // the integer 0, so here too only the size can be the reason for refusal.
  for (const std::optional<std::string>& bytes :
       {std::optional<std::string>(four + "\xff"), std::optional<std::string>()}) {
    SCOPED_TRACE(bytes ? "five bytes" : "zeros without end");
    const test::ChildResult over =
        test::run_tool("zolva-inspect", {"item", "--max-size", "4"}, {}, {}, nullptr, stdin_from_a_pipe(bytes));
    EXPECT_TRUE(over.exited(5)) << over.wait_status;
    EXPECT_EQ(over.out, "");
    EXPECT_EQ(over.err, "zolva-inspect: standard input" + tail);
  }
}

TEST(InspectTest, AnUnwritableStandardOutputFailsTheRun) {
  // From standard input and from the command's own input (the embedded manifest).
  const std::vector<std::string> commands[] = {{"item", "--hex"}, {"manifest"}};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    // Every write to /dev/full fails for lack of space. With buffered output that may show only at
    // the flush, so success must not be reported before the output has really gone out. The "00"
    // is there for item; manifest without an operand prints the embedded one.
    const test::ChildResult run = test::run_tool("zolva-inspect", args, {}, "00", "/dev/full");
    EXPECT_TRUE(run.exited(74)) << run.wait_status;
    EXPECT_EQ(run.err, "zolva-inspect: cannot write standard output: No space left on device\n");
  }
}

TEST(InspectManifestTest, PrintsTheEmbeddedManifest) {
  // The expected text below belongs to one particular configuration, recognised by its
  // runtime_dir; a build with another manifest is skipped, not failed.
  if (build::kConfiguredManifest.runtime_dir != "/run/zolva") GTEST_SKIP() << "built with another manifest";
  const test::ChildResult run = inspect("manifest");
  EXPECT_TRUE(run.exited(0)) << run.wait_status << run.err;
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
  using test::text;
  // Key and value are simply encoded one after the other, as a CBOR map lays them out; the count
  // stands only in the map's head.
  const auto pair = [](std::string_view key, std::string_view value) { return text(key) + text(value); };
  // Head type 5 is a map, here of 7 pairs, and the count has to be raised with each pair added.
  // The fields come in another order than they are printed. env_vars has three pairs for two
  // names: B is first "1" and then null.
  const test::Cbor blob = test::head(5, 7) + pair("linux_ipc_name", "ipc") + pair("runtime_dir", "/r") +
                          pair("milestone_dir", "/m") + pair("service_dir", "/s") + pair("config_dir", "/c") +
                          text("env_vars") + test::head(5, 3) + pair("B", "1") + pair("A", "1") + text("B") +
                          test::null() + text("early_cmds") + test::array({text("x"), text("y\"z")});
  // The blob has no os_name, so the line shows the default. In env_vars the later B wins, giving
  // null, and A is printed before B although it was written after it.
  const std::string expected =
      "os_name=\"\\u001b[36;4mZolva\\u001b[0m\"\n"
      "config_dir=\"/c\"\n"
      "service_dir=\"/s\"\n"
      "milestone_dir=\"/m\"\n"
      "runtime_dir=\"/r\"\n"
      "env_vars={\"A\":\"1\",\"B\":null}\n"
      "early_cmds=[\"x\",\"y\\\"z\"]\n"
      "linux_ipc_name=\"ipc\"\n";
  const std::string raw = blob.str();
  const TempFile file(raw);
  const TempFile hex_file(test::to_hex(blob));
  // The same manifest by four roads, raw and hex, from a file and from standard input, must print
  // the same text. The "-" is needed, since manifest without an operand does not read standard
  // input.
  for (const auto& [args, input] : {std::pair<std::string, std::string>{"manifest -", raw},
                                    {"manifest " + file.path(), ""},
                                    {"manifest --hex " + hex_file.path(), ""},
                                    {"manifest --hex -", test::to_hex(blob)}}) {
    SCOPED_TRACE(args);
    const test::ChildResult run = inspect(args, input);
    EXPECT_TRUE(run.exited(0)) << run.wait_status << run.err;
    EXPECT_EQ(run.out, expected);
  }
}

TEST(InspectManifestTest, FailuresPrintOneLineAndExitTwo) {
  // An empty map lacks every field, and config_dir is the one reported. An array is refused
  // outright, so this type has no form by position. The last row ends right after the ten-byte key
  // config_dir, where its value should begin.
  const std::pair<const char*, const char*> cases[] = {
      {"a0", "failure semantic: missing field `config_dir`\n"},
      {"80", "failure semantic: invalid type: sequence, expected map\n"},
      {"a1 6a 636f6e6669675f646972", "failure io: failed to fill whole buffer\n"},
  };
  for (const auto& [hex, expected] : cases) {
    SCOPED_TRACE(hex);
    const test::ChildResult run = inspect("manifest --hex -", hex);
    EXPECT_TRUE(run.exited(2)) << run.wait_status;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace zolva
