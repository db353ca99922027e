// SPDX-License-Identifier: MIT
// The command line the three tools share (help, version, usage errors,
// --option=value) and zolva-notify's time limit, run as real processes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "rpc/request.h"
#include "support/bytes.h"
#include "support/cbor.h"
#include "support/supervisor.h"
#include "support/tool.h"

namespace zolva {
namespace {

// Runs the tools as real processes and compares exit status, standard output and standard error
// with exact or leading text. The first tests are mostly tables of arguments and expected results,
// passed one by one through test::run_tool. Later ones put control characters into arguments,
// input and supervisor answers, and check the output with could_steer_a_terminal. Where
// zolva-notify needs a peer, a test::Supervisor plays one script per connection, so the order of
// the tool runs must match the order of the scripts, and finish() is called before the recorded
// frames are looked at.
const char* const kTools[] = {"zolva-listen", "zolva-notify", "zolva-inspect"};

// Used for trace labels only. Each argument is followed by a blank, so an empty one shows as an
// extra blank: {"item", ""} gives "item" and two blanks.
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
       {"\n  item\n", "\n  buffered\n", "\n  reencode\n", "\n  manifest\n", "\n  response\n", "\n  5 ", "\n  65 ",
        "\n  66 ", "--max-size BYTES"}},
  };
  // A mention such as a newline, two blanks, "3" and a blank matches only at the start of an
  // indented line, so a 3 somewhere in the running text does not pass for an entry in the status
  // list.
  for (const auto& [tool, mentions] : expected) {
    for (const char* flag : {"-h", "--help"}) {
      SCOPED_TRACE(tool + " " + flag);
      const test::ChildResult run = test::run_tool(tool, {flag});
      EXPECT_TRUE(run.exited(0)) << run.wait_status;
      // Help that was asked for is a normal result, so it goes to standard output and leaves
      // standard error empty; the usage error test below expects the reverse.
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
    // The whole output is compared, so an extra line or a missing newline fails too.
    // ZOLVA_PROJECT_VERSION comes from the build, which leaves no number here to update with a
    // release.
    EXPECT_EQ(run.out, std::string(tool) + " " + ZOLVA_PROJECT_VERSION + "\n");
    EXPECT_EQ(run.err, "") << tool;
  }
}

// A text on standard output that cannot be written there is a failure of
// its own, said on standard error in the tools' one voice.
TEST(ToolCliTest, AFullStandardOutputGives74) {
  const std::vector<std::string> runs[] = {
      {"zolva-notify", "--help"}, {"zolva-listen", "--version"},  {"zolva-listen", "--list-errors"},
      {"zolva-inspect", "-h"},    {"zolva-inspect", "--version"},
  };
  for (const std::vector<std::string>& run_args : runs) {
    SCOPED_TRACE(run_args[0] + " " + run_args[1]);
    // Writes to /dev/full fail with ENOSPC, whose message ends the expected line. The device can
    // serve as stdout_path because run_tool opens an existing path and does not create one.
    const test::ChildResult run = test::run_tool(run_args[0], {run_args[1]}, {}, {}, "/dev/full");
    EXPECT_TRUE(run.exited(74)) << run.wait_status;
    EXPECT_EQ(run.err, run_args[0] + ": cannot write standard output: No space left on device\n");
  }
}

// Odd values for every option of the three tools: each is refused before it
// is used, with the option and what was wrong.
TEST(ToolCliTest, UsageErrorsNameTheOffendingArgument) {
  // One command line and the beginning of its complaint. The problem is matched as a prefix, so a
  // row may stop early, as the one for an empty --reply-error value does after the first wire
  // code.
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    std::string problem;  // the first line, after "TOOL: "
  };
  // One byte over the limit. The longest path that is accepted, 107 bytes, has its own test in
  // SocketOfTheLongestPathIsUsed.
  const std::string path_108(108, 'p');
  const std::string over_socket_limit =
      ": the path is 108 bytes long, over the limit of 107 bytes of a Unix socket address";
  const std::string cap = " is over the limit of 1000000 seconds";
  const std::string not_seconds = " is not a positive number of seconds";
  // Many rows sit just past an edge. 1000000.001 is barely over the limit in seconds, 2147483648
  // is one more than a signed 32-bit integer holds, and 18446744073709551616 is 2^64, one more
  // than fits in 64 bits. 1e-400 is too small for a double and is refused as not positive, while
  // 1e400 is too large for one and is reported as over the limit; the word "inf", in contrast, is
  // refused as no number of seconds.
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
      // Too large for a double, but below zero: no size over the limit.
      {"zolva-listen", {"--timeout=-1e999", "--", "true"}, "--timeout: \"-1e999\"" + not_seconds},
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
      {"zolva-listen", {"--client-timeout", "1", "--", "true"}, "--client-timeout is for serving without a COMMAND"},
      {"zolva-listen", {"--"}, "\"--\" needs a COMMAND after it"},
      {"zolva-listen", {"stray"}, "unexpected argument \"stray\""},
      {"zolva-inspect", {}, "a COMMAND is needed"},
      {"zolva-inspect", {""}, "unknown command \"\""},
      {"zolva-inspect", {"frobnicate"}, "unknown command \"frobnicate\""},
      {"zolva-inspect", {"item", "a", "b"}, "unexpected argument \"b\""},
      {"zolva-inspect", {"item", ""}, "FILE: \"\" is not a path (standard input is \"-\" or no FILE)"},
      {"zolva-inspect", {"--hex=1", "item"}, "--hex takes no value, not \"1\""},
      {"zolva-inspect", {"item", "-x"}, "unknown option \"-x\""},
      {"zolva-inspect", {"item", "--max-size", "1k"}, "--max-size: \"1k\" is not a number of bytes"},
      {"zolva-inspect", {"item", "--max-size=", "-"}, "--max-size: \"\" is not a number of bytes"},
      {"zolva-inspect",
       {"--max-size=18446744073709551616", "item"},
       "--max-size: \"18446744073709551616\" is not a size this tool can hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + joined(c.args));
    const test::ChildResult run = test::run_tool(c.tool, c.args);
    EXPECT_TRUE(run.exited(64)) << run.wait_status;
    // Standard output stays empty on a usage error, so a caller that reads the output of a tool
    // never takes usage text for a result.
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with(std::string(c.tool) + ": " + c.problem)) << run.err;
    // The usage text must begin on a line of its own after the complaint. The search starts
    // anywhere in the output because the table may give only the start of that complaint.
    EXPECT_NE(run.err.find("\nusage: " + std::string(c.tool) + " "), std::string::npos) << run.err;
  }
  // --quiet comes after the bad option here and still silences the message, so a tool that stopped
  // reading its arguments at the first error would fail this check. The exit status is not
  // affected.
  const test::ChildResult quiet = test::run_tool("zolva-notify", {"--bogus", "--quiet"});
  EXPECT_TRUE(quiet.exited(64));
  EXPECT_EQ(quiet.err, "");
}

// Odd values that are not usage errors: the tool's own failure, or accepted.
TEST(ToolCliTest, OddValuesThatAreNoUsageError) {
  // Unlike the table above, a row also carries an environment, standard input and its own exit
  // status. An empty err_start means that nothing at all may be printed on standard error.
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    std::vector<test::EnvChange> env;
    std::string input;
    int status;
    std::string err_start;
  };
  // The same 108-byte path that gives 64 as an option gives 1 when it comes from the variable. The
  // file name of 5000 bytes is longer than Linux takes in a path, so the read fails whatever files
  // exist. In the last row f6 is the CBOR encoding of null, a whole valid item, and "-" names
  // standard input.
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
    // Each string starts with the empty string, so the check above proves nothing for a row
    // without an expected message; this one does.
    if (c.err_start.empty()) {
      EXPECT_EQ(run.err, "");
    }
  }
}

// Whether `output` holds what a terminal could take as a control: a C0
// control but the newline that ends a line, DEL, a C1 control, a
// bidirectional embedding, override or isolate, or a byte that is not UTF-8.
bool could_steer_a_terminal(std::string_view output) {
  // Plain char may be signed, and then 0x9b would be negative and pass for a value below 0x20. The
  // comparisons below need the value from 0 to 255.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(output[i]); };
  for (std::size_t i = 0; i < output.size(); ++i) {
    const unsigned char b = byte(i);
    // The newline is the one control let through. A tab or a carriage return counts as a finding
    // as well.
    if ((b < 0x20 && b != '\n') || b == 0x7f) return true;
    if (b < 0x80) continue;
    // U+0080 to U+009F are encoded as c2 80 to c2 9f. A c2 followed by a byte below 0x80 also ends
    // here, which gives the right answer because such a pair is not UTF-8. c2 a0, the no-break
    // space, goes on to the validity check.
    if (b == 0xc2 && i + 1 < output.size() && byte(i + 1) <= 0x9f) return true;
    // d8 9c is U+061C, the Arabic letter mark, an invisible character that affects text direction.
    if (b == 0xd8 && i + 1 < output.size() && byte(i + 1) == 0x9c) return true;
    if (b == 0xe2 && i + 2 < output.size()) {
      const unsigned second = byte(i + 1);
      const unsigned third = byte(i + 2);
      // After e2 80 these third bytes give the direction marks U+200E and U+200F and the
      // embeddings and overrides U+202A to U+202E. The neighbours 8d, 90, a9 and af are left
      // alone.
      if (second == 0x80 && (third == 0x8e || third == 0x8f || (third >= 0xaa && third <= 0xae))) return true;
      // e2 81 a6 to e2 81 a9 are the isolates U+2066 to U+2069.
      if (second == 0x81 && third >= 0xa6 && third <= 0xa9) return true;
    }
    // The lead byte gives the length: below e0 two bytes, below f0 three, otherwise four. substr
    // stops at the end of the output, so a character cut off there is checked short and found
    // invalid. A stray continuation byte such as 9b is taken for a lead byte of two and fails the
    // check too.
    if (!is_valid_utf8(output.substr(i, b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4))) return true;
    // Skips the continuation bytes only, since the loop itself steps over one more: for a
    // character of three bytes this adds 2 and ++i adds 1.
    i += b < 0xe0 ? 1 : b < 0xf0 ? 2 : 3;
  }
  return false;
}

// Every way a text reaches the tools' lines, for characters on both sides of
// each range that is escaped: a text item (a JSON string), a text inside a
// failure text of the library (unknown status), and arguments echoed in
// usage errors, quoted or not.
TEST(ToolCliTest, NothingPrintedCanSteerATerminal) {
  const std::pair<std::string, std::string> characters[] = {
      {"\x01", "\\u0001"},
      // A vertical tab has no letter of its own in JSON.
      {"\v", "\\u000b"},
      {"\x1b", "\\u001b"},
      {"\x1f", "\\u001f"},
      {"\n", "\\n"},
      {" ", " "},
      {"~", "~"},
      {"\x7f", "\\u007f"},
      {"\xc2\x80", "\\u0080"},
      {"\xc2\x9b", "\\u009b"},
      {"\xc2\x9f", "\\u009f"},
      {"\xc2\xa0", "\xc2\xa0"},
      {"\xd8\x9b", "\xd8\x9b"},
      {"\xd8\x9c", "\\u061c"},
      {"\xd8\x9d", "\xd8\x9d"},
      {"\xe2\x80\x8d", "\xe2\x80\x8d"},
      {"\xe2\x80\x8e", "\\u200e"},
      {"\xe2\x80\x8f", "\\u200f"},
      {"\xe2\x80\x90", "\xe2\x80\x90"},
      {"\xe2\x80\xa9", "\xe2\x80\xa9"},
      {"\xe2\x80\xaa", "\\u202a"},
      {"\xe2\x80\xae", "\\u202e"},
      {"\xe2\x80\xaf", "\xe2\x80\xaf"},
      {"\xe2\x81\xa5", "\xe2\x81\xa5"},
      {"\xe2\x81\xa6", "\\u2066"},
      {"\xe2\x81\xa9", "\\u2069"},
      {"\xe2\x81\xaa", "\xe2\x81\xaa"},
  };
  for (const auto& [raw, shown] : characters) {
    SCOPED_TRACE(test::to_hex(raw));
    // The letters around the character show that nothing next to it is swallowed or changed. The
    // text is encoded as a CBOR item and passed as hex, so --hex is tested on the way.
    const test::ChildResult item =
        test::run_tool("zolva-inspect", {"item", "--hex"}, {}, test::to_hex(test::text("a" + raw + "b").str()));
    EXPECT_TRUE(item.exited(0)) << item.wait_status;
    EXPECT_EQ(item.out, "\"a" + shown + "b\"\n");
    // Here the input is the raw CBOR response. Its status is neither ok nor err, so the character
    // comes back inside a failure text, which this command prints on standard output with exit
    // status 2.
    const test::ChildResult status =
        test::run_tool("zolva-inspect", {"response"}, {}, test::response("x" + raw, test::null()).str());
    EXPECT_TRUE(status.exited(2)) << status.wait_status;
    EXPECT_EQ(status.out, "failure semantic: unknown variant `x" + shown + "`, expected `ok` or `err`\n");
    const test::ChildResult option = test::run_tool("zolva-notify", {"--x" + raw});
    EXPECT_TRUE(option.exited(64)) << option.wait_status;
    EXPECT_TRUE(option.err.starts_with("zolva-notify: unknown option \"--x" + shown + "\"\nusage: ")) << option.err;
    // None of the characters is an equals sign, so the argument is refused for its form, before
    // the name of the field matters.
    const test::ChildResult field = test::run_tool("zolva-listen", {"--reply-error", "IO", "--field", "m" + raw});
    EXPECT_TRUE(field.exited(64)) << field.wait_status;
    EXPECT_TRUE(field.err.starts_with("zolva-listen: --field: \"m" + shown + "\" is not NAME=VALUE\nusage: "))
        << field.err;
    // Both streams of all four runs are checked, for the characters that pass unchanged too. This
    // keeps the table and could_steer_a_terminal in agreement about where the ranges end.
    for (const test::ChildResult* run : {&item, &status, &option, &field}) {
      EXPECT_FALSE(could_steer_a_terminal(run->out + run->err)) << run->out << run->err;
    }
  }
}

// A raw ESC in an argument, wherever a message echoes it; a text inside a
// text (the library's BadResponse message) is escaped a level deeper.
TEST(ToolCliTest, EchoedArgumentsAreEscaped) {
  // On common terminals ESC [2J clears the screen, so a raw echo would have a visible effect. Only
  // the ESC is escaped; the rest is plain text and stays as it is.
  const std::string esc = "\x1b[2J";
  const std::string shown = "\\u001b[2J";
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    int status;
    std::string err_start;
  };
  const Case cases[] = {
      {"zolva-listen",
       {"--reply-error", "EXITED", "--field", "exit_code=" + esc},
       64,
       "zolva-listen: --field: exit_code=" + shown + ": not a 32-bit signed integer"},
      {"zolva-listen",
       {"--reply-error", "IO" + esc},
       64,
       "zolva-listen: --reply-error: \"IO" + shown + "\" is not a wire code"},
      {"zolva-listen",
       {"--reply-error", "IO", "--field", esc + "=1"},
       64,
       "zolva-listen: --field: IO (Io) has no field \"" + shown + "\"; its fields are message: text\n"},
      {"zolva-listen",
       {"--count", esc},
       64,
       "zolva-listen: --count: \"" + shown + "\" is not a positive whole number\n"},
      {"zolva-listen", {"--json=" + esc}, 64, "zolva-listen: --json takes no value, not \"" + shown + "\"\n"},
      // A path in a line of the listener's own, serving and in a run.
      {"zolva-listen",
       {"--socket", "/nonexistent/" + esc},
       1,
       "zolva-listen: /nonexistent/" + shown + ": No such file or directory\n"},
      {"zolva-listen",
       {"--socket", "/nonexistent/" + esc, "--", "true"},
       1,
       "zolva-listen: /nonexistent/" + shown + ": No such file or directory\n"},
      // Bytes that are not UTF-8, a lone C1 byte among them, in hex.
      {"zolva-notify", {"--x\x9b\xff\xe2\x80"}, 64, "zolva-notify: unknown option \"--x\\x9b\\xff\\xe2\\x80\"\n"},
      {"zolva-inspect",
       {"item", "/nonexistent/" + esc},
       66,
       "zolva-inspect: cannot read /nonexistent/" + shown + ": No such file or directory\n"},
      {"zolva-notify",
       {"--service", "s", "--socket", "/nonexistent/" + esc},
       2,
       "zolva-notify: cannot connect to \"/nonexistent/" + shown + "\": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + joined(c.args));
    // A ZOLVA_SOCK inherited from the environment of the test is removed, so it cannot influence
    // the messages compared here.
    const test::ChildResult run = test::run_tool(c.tool, c.args, {{"ZOLVA_SOCK", std::nullopt}});
    EXPECT_TRUE(run.exited(c.status)) << run.wait_status;
    EXPECT_TRUE(run.err.starts_with(c.err_start)) << run.err;
    EXPECT_FALSE(could_steer_a_terminal(run.err)) << run.err;
  }
  // Controls in the answer, through zolva-notify: in a failure text and in
  // the BadResponse message that quotes a text within a text.
  const test::TempDir dir;
  const std::string path = dir.file("sock");
  // One character from each escaped group: ESC, the C1 control U+009B and the override U+202E.
  const std::string odd = "\x1b\xc2\x9b\xe2\x80\xae";
  // The frame itself is well formed, so the client reads it whole and fails only when it decodes
  // the status.
  const test::Script unknown_status = {test::read_frame(),
                                       test::write(test::frame(test::response(odd, test::null()).str()))};
  // The status is ok but the payload is a text where null is expected, so decoding gets further
  // and ends in a BadResponse error that quotes the text.
  const test::Script text_payload = {test::read_frame(),
                                     test::write(test::frame(test::response("ok", test::text(odd)).str()))};
  // The scripts are handed out by order of connection. The runs below must therefore stay in this
  // order, and since run_tool waits for its tool to exit, the two cannot overlap.
  test::Supervisor supervisor(path, {unknown_status, text_payload});
  const std::vector<test::EnvChange> env = {{"ZOLVA_SOCK", path}, {"ZOLVA_SERVICE", "svc"}};
  const test::ChildResult failure = test::run_tool("zolva-notify", {}, env);
  EXPECT_TRUE(failure.exited(6)) << failure.wait_status;
  EXPECT_TRUE(
      failure.err.starts_with("zolva-notify: the response does not decode: failure semantic: unknown variant "
                              "`\\u001b\\u009b\\u202e`, expected `ok` or `err`\n"))
      << failure.err;
  const test::ChildResult bad_response = test::run_tool("zolva-notify", {}, env);
  EXPECT_TRUE(bad_response.exited(1)) << bad_response.wait_status;
  EXPECT_TRUE(bad_response.err.starts_with(
      R"(zolva-notify: supervisor error: BadResponse kind="TypeError" message="conversion failed: \"invalid type: )"
      R"(string \\\"\\\\u001b\u009b\u202e\\\", expected null\"")"
      "\n"))
      << bad_response.err;
  for (const test::ChildResult* run : {&failure, &bad_response}) {
    EXPECT_FALSE(could_steer_a_terminal(run->err)) << run->err;
  }
  // Two entries show that both runs really connected, so neither message came from a failure
  // before the exchange.
  EXPECT_EQ(supervisor.finish().size(), 2u);
}

// Gives each test a fresh directory and a socket path in it where nothing listens yet; a test that
// needs a peer starts its own Supervisor there. That object is local to the test body, so it is
// gone before the directory is removed.
class NotifyToolTest : public ::testing::Test {
 protected:
  // Both variables are removed from the environment of the tool, so the service and the socket can
  // come only from the arguments of the test.
  test::ChildResult notify(const std::vector<std::string>& args) {
    return test::run_tool("zolva-notify", args, {{"ZOLVA_SERVICE", std::nullopt}, {"ZOLVA_SOCK", std::nullopt}});
  }
  // Must stay declared before path_, whose initialiser calls it; members are initialised in the
  // order of their declaration.
  test::TempDir dir_;
  std::string path_ = dir_.file("sock");
};

TEST_F(NotifyToolTest, OptionEqualsValueActsAsTwoArguments) {
  const test::Script ok = {test::read_frame(), test::write(test::ok_response_frame())};
  test::Supervisor supervisor(path_, {ok, ok});
  // The value begins after the first equals sign, so --service=a=b names the service "a=b". The
  // frame compared below would differ if the split were made at the last one.
  const test::ChildResult run = notify({"--socket=" + path_, "--service=a=b", "--timeout=30"});
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  // An option-looking name is taken in this form only; the limit's top counts.
  const test::ChildResult dashes = notify({"--socket", path_, "--service=--quiet", "--timeout", "1000000"});
  EXPECT_TRUE(dashes.exited(0)) << dashes.wait_status << " " << dashes.err;
  // finish() joins the thread of the supervisor first, so the records are complete and no longer
  // written to when they are read.
  const std::vector<test::Seen> seen = supervisor.finish();
  // These are ASSERTs because the lines after them index into the vectors; going on with a missing
  // connection or frame would read past the end.
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_EQ(seen[0].frames.size(), 1u);
  ASSERT_EQ(seen[1].frames.size(), 1u);
  // The frame body is compared with what the library encodes for the same name, so the test shows
  // that the tool passes the name through unchanged without fixing the encoding itself.
  EXPECT_EQ(seen[0].frames[0], test::as_chars(rpc::encode_notify_request("a=b")));
  EXPECT_EQ(seen[1].frames[0], test::as_chars(rpc::encode_notify_request("--quiet")));
}

// The documented maximum: a --socket of exactly 107 bytes is the one used
// (108 is a usage error, above).
TEST_F(NotifyToolTest, SocketOfTheLongestPathIsUsed) {
  const std::string base = dir_.path() + "/";
  // Guards the subtraction below, which is unsigned and would wrap to a huge count if the
  // directory were already too long.
  ASSERT_LT(base.size(), 107u);
  std::string longest = base;
  // Fills the file name up to the limit: a base of 30 bytes gets 77 letters, 107 in total.
  longest.append(107 - base.size(), 's');
  test::Supervisor supervisor(longest, {{test::read_frame(), test::write(test::ok_response_frame())}});
  ASSERT_EQ(supervisor.path().size(), 107u);
  const test::ChildResult run = notify({"--socket", supervisor.path(), "--service", "svc"});
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  const std::vector<test::Seen> seen = supervisor.finish();
  ASSERT_EQ(seen.size(), 1u);
  // Comparing the whole vector also checks that exactly one frame was sent. The name arriving at
  // this listener shows that the path was not cut short on the way.
  EXPECT_EQ(seen[0].frames, std::vector<std::string>{std::string(test::as_chars(rpc::encode_notify_request("svc")))});
}

TEST_F(NotifyToolTest, TimeoutEndsAnExchangeThatDoesNotEnd) {
  using std::chrono::milliseconds;
  // Reads the request and answers only after the limit.
  test::Supervisor supervisor(path_, {{test::read_frame(), test::pause(milliseconds(1500))},
                                      {test::read_frame(), test::write(test::ok_response_frame())}});
  // The limit of 0.2 s ends well before the pause of 1.5 s. If the tool ignored its limit, the
  // supervisor would close the connection after the pause, so the test would fail and not hang.
  const test::ChildResult late = notify({"--socket", path_, "--service", "svc", "--timeout", "0.2"});
  EXPECT_TRUE(late.exited(7)) << late.wait_status;
  EXPECT_EQ(late.err,
            "zolva-notify: no answer within 0.2 s\n"
            "  (the exchange was still waiting: the supervisor has not taken the connection or has not answered)\n");
  // The supervisor is still in the pause of the first script, for about 1.3 s more, so this
  // connection first waits to be accepted. The limit of 5 s has to cover that wait as well as the
  // exchange; one below the rest of the pause would end in status 7.
  const test::ChildResult quiet = notify({"--quiet", "--socket", path_, "--service", "svc", "--timeout", "5"});
  EXPECT_TRUE(quiet.exited(0)) << quiet.wait_status << " " << quiet.err;
  // The exchange that timed out counts as well, since its connection had been accepted.
  EXPECT_EQ(supervisor.finish().size(), 2u);
  // A failure within the limit keeps its own status.
  const test::ChildResult refused = notify({"--socket", dir_.file("none"), "--service", "svc", "--timeout", "5"});
  // Nothing listens at this path, so the connection fails at once. Status 2 and not 7 shows that
  // having a time limit does not turn other failures into timeouts.
  EXPECT_TRUE(refused.exited(2)) << refused.wait_status;
}

}  // namespace
}  // namespace zolva
