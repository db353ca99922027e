// SPDX-License-Identifier: MIT
#include "support/inspect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "base/fd.h"
#include "base/hex.h"
#include "cbor/reader.h"
#include "support/cli.h"
#include "support/diagnostic.h"
#include "support/escape.h"

namespace zolva::tools {

namespace {

// Takes zolva-inspect from its arguments to an exit status. run() picks a Command from the
// caller's table, gets the bytes through read_input(), decodes them when they are hex text, and
// hands them to the command. Commands print through print_line(), which ignores write errors;
// output_checked() looks at standard output once the command has returned and may replace its
// status. Input that cannot be had ends the run before any command starts.
constexpr std::string_view kProgram = "zolva-inspect";

constexpr std::string_view kSynopsis = "zolva-inspect COMMAND [--hex] [--max-size BYTES] [FILE]\n";

// Summaries go in exactly as they stand, so one without its final newline would run into the next
// command's name.
std::string help_text(std::span<const Command> commands, std::string_view help, std::string_view statuses) {
  std::string text(help);
  text.append("\ncommands:\n");
  for (const Command& command : commands) {
    text.append("  ").append(command.name).append("\n");
    text.append(command.summary);
  }
  text.append("\n").append(statuses);
  return text;
}

// After Failed, errno still tells the reason. After OverLimit, the output may hold the part read
// so far.
enum class ReadEnd : std::uint8_t { Whole, OverLimit, Failed };

// Reads everything, but never more than `limit` bytes and one beyond: an
// endless source (/dev/zero, a pipe that never closes its end) costs no
// more memory than the limit. A regular file that is larger already is
// refused unread.
ReadEnd read_bounded(int fd, std::uint64_t limit, Bytes& out) {
  struct stat status {};
  // Only a shortcut: when fstat fails, or the source is a pipe or a device, the loop below
  // enforces the limit by itself.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > limit) {
    return ReadEnd::OverLimit;
  }
  std::uint8_t buffer[65536];
  for (;;) {
    // Cannot wrap around: `out` starts empty, and a read that would take it past the limit returns
    // before the insert.
    const std::uint64_t allowed = limit - out.size();
    // The extra byte tells an input that ends at the limit from a longer one. With limit 10 and 10
    // bytes held, allowed is 0 and one byte is asked for: end of file means Whole, a byte means
    // OverLimit. The addition cannot overflow, as allowed is below 65536 there.
    const std::size_t wanted = allowed >= sizeof buffer ? sizeof buffer : static_cast<std::size_t>(allowed) + 1;
    const ssize_t n = ::read(fd, buffer, wanted);
    if (n == 0) return ReadEnd::Whole;
    if (n < 0) {
      // A signal interrupted the read before any data came; nothing is lost by asking again.
      if (errno == EINTR) continue;
      return ReadEnd::Failed;
    }
    if (static_cast<std::uint64_t>(n) > allowed) return ReadEnd::OverLimit;
    out.insert(out.end(), buffer, buffer + n);
  }
}

// A line that did not reach standard output is not a result: the command's
// status, or kExitOutputError after a message.
int output_checked(int status) { return standard_output_written(kProgram) ? status : kExitOutputError; }

// The whole input, or after a message the exit status that tells why there
// is none: kExitNoInput when it cannot be read, kExitTooLarge when it holds
// more than `limit` bytes.
std::variant<Bytes, int> read_input(std::string_view path, std::uint64_t limit) {
  Bytes bytes;
  // An empty path stands for no FILE at all; run() has already refused an empty FILE argument.
  const bool from_stdin = path.empty() || path == "-";
  // Declared outside the branch so that it outlives the read below; for standard input it stays
  // empty.
  UniqueFd file;
  if (!from_stdin) {
    // open() needs a terminating NUL, which a string_view does not promise.
    const std::string name(path);
    file = UniqueFd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  }
  const int fd = from_stdin ? STDIN_FILENO : file.get();
  const ReadEnd end = fd < 0 ? ReadEnd::Failed : read_bounded(fd, limit, bytes);
  if (end == ReadEnd::Whole) return bytes;
  // Saved at once, since building the strings below may change errno. It serves a failed open and
  // a failed read alike.
  const int error = errno;
  const std::string source = from_stdin ? std::string("standard input") : std::string(path);
  if (end == ReadEnd::OverLimit) {
    diagnose(kProgram,
             source + " is over the size limit of " + std::to_string(limit) + " bytes (--max-size BYTES sets another)");
    return kExitTooLarge;
  }
  diagnose(kProgram, "cannot read " + source + ": " + std::strerror(error));
  return kExitNoInput;
}

// -1 - argument for a negative integer: its magnitude is argument + 1, which
// only at the extreme takes a 65th bit, 2^64.
void append_integer(std::string& out, cbor::Integer value) {
  if (value.negative && value.argument == std::numeric_limits<std::uint64_t>::max()) {
    out.append("-18446744073709551616");
    return;
  }
  // digits10 is 19 for 64 bits, but the largest value has 20 digits; the other extra place is for
  // the minus sign. There is no terminating NUL, so the length comes from to_chars.
  char digits[std::numeric_limits<std::uint64_t>::digits10 + 2];
  char* start = digits;
  if (value.negative) *start++ = '-';
  // Argument 9 with the negative flag gives 10, printed as -10. The one argument for which the
  // addition would wrap to 0 has returned above.
  const std::uint64_t magnitude = value.negative ? value.argument + 1 : value.argument;
  const char* end = std::to_chars(start, digits + sizeof digits, magnitude).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

void append_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(value)) {
    out.append(value < 0 ? "-Infinity" : "Infinity");
    return;
  }
  // The shortest form that reads back as the same double takes at most 24 characters, so to_chars
  // cannot run out of room.
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out.append(text);
  // Keeps a float distinguishable from an integer: 1.0 comes from to_chars as "1" and becomes
  // "1.0", while "0.5" and "1e+100" stay as they are.
  if (text.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

}  // namespace

// Appends to `out` and calls itself for whatever a tag, array or map holds, so its recursion is as
// deep as the item is nested. Tag 1 around an array of 1 and 2 gives 1([1, 2]).
void append_diagnostic(std::string& out, const cbor::Item& item) {
  using cbor::Kind;
  switch (item.kind()) {
    case Kind::Integer: append_integer(out, item.as_integer()); break;
    case Kind::Bytes:
      out.append("h'");
      append_hex(out, item.data());
      out.push_back('\'');
      break;
    case Kind::Text: tools::append_json_string(out, item.as_text()); break;
    case Kind::Float: append_float(out, item.as_float()); break;
    case Kind::Bool: out.append(item.as_bool() ? "true" : "false"); break;
    case Kind::Null: out.append("null"); break;
    case Kind::Tag:
      out.append(std::to_string(item.tag_number()));
      out.push_back('(');
      append_diagnostic(out, item.tagged());
      out.push_back(')');
      break;
    case Kind::Array: {
      out.push_back('[');
      const char* separator = "";
      for (const cbor::Item& element : item.elements()) {
        out.append(separator);
        append_diagnostic(out, element);
        separator = ", ";
      }
      out.push_back(']');
      break;
    }
    case Kind::Map:
      out.push_back('{');
      for (std::size_t i = 0; i < item.pair_count(); ++i) {
        if (i != 0) out.append(", ");
        append_diagnostic(out, item.key(i));
        out.append(": ");
        append_diagnostic(out, item.value(i));
      }
      out.push_back('}');
      break;
  }
}

// A failed write leaves the stream's error flag set; run() checks it once,
// after the command.
int print_line(std::string_view line) {
  (void)std::fwrite(line.data(), 1, line.size(), stdout);
  (void)std::fputc('\n', stdout);
  return kExitOk;
}

std::string failure_line(const cbor::Failure& failure) {
  std::string line = "failure ";
  switch (failure.cls()) {
    case cbor::FailureClass::Io:
      line.append("io: ");
      line.append(cbor::kUnexpectedEnd);
      break;
    case cbor::FailureClass::Syntax: {
      line.append("syntax: offset ");
      line.append(std::to_string(failure.offset()));
      break;
    }
    case cbor::FailureClass::Semantic:
      line.append("semantic: ");
      // Only controls are escaped here, so quotes the message already carries are not escaped a
      // second time.
      tools::append_controls_escaped(line, failure.message());
      break;
    case cbor::FailureClass::Nesting: line.append("nesting"); break;
  }
  return line;
}

int print_failure(const cbor::Failure& failure) {
  print_line(failure_line(failure));
  return kExitFailure;
}

int run(int argc, char** argv, std::span<const Command> commands, std::string_view help, std::string_view statuses) {
  const std::string full_help = help_text(commands, help, statuses);
  const tools::ToolDescription tool = {kProgram, kSynopsis, full_help};
  tools::Arguments args(tool, argc, argv);
  bool hex = false;
  const Command* command = nullptr;
  std::optional<std::string_view> path;
  std::uint64_t max_size = kDefaultMaxSize;
  while (args.more()) {
    const std::string_view arg = args.take();
    if (arg == "--hex") {
      args.no_value();
      hex = true;
    } else if (arg == "--max-size") {
      const std::string_view value = args.value();
      // from_chars stops at the first character that is no digit, so "12k" yields no error, only
      // an end short of the text; the second check below catches that. Empty text and a sign are
      // errors.
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), max_size);
      if (error == std::errc::result_out_of_range) args.bad_value(value, "a size this tool can hold");
      if (error != std::errc() || end != value.data() + value.size()) args.bad_value(value, "a number of bytes");
    } else if (args.is_option() || path) {
      args.unknown();  // an unknown option, or a third operand
    } else if (command == nullptr) {
      for (const Command& candidate : commands) {
        if (candidate.name == arg) command = &candidate;
      }
      if (command == nullptr) args.fail("unknown command " + tools::quoted(arg));
    } else {
      // An empty FILE would otherwise read standard input unasked.
      if (arg.empty()) args.fail("FILE: \"\" is not a path (standard input is \"-\" or no FILE)");
      path = arg;
    }
  }
  if (command == nullptr) args.fail("a COMMAND is needed");

  // Input from without_file goes straight to the command: neither --hex nor --max-size applies to
  // it.
  if (!path && command->without_file != nullptr) return output_checked(command->run(command->without_file()));
  std::variant<Bytes, int> read = read_input(path.value_or(""), max_size);
  if (const int* status = std::get_if<int>(&read)) return *status;
  std::optional<Bytes> input = std::move(std::get<Bytes>(read));
  if (hex) {
    // The size limit has counted the hex text, not what it spells: "0a ff" is five bytes read and
    // two decoded. parse_hex returns new Bytes, so the view into the old ones is finished with
    // before they are replaced.
    input = parse_hex(std::string_view(reinterpret_cast<const char*>(input->data()), input->size()));
    if (!input) {
      diagnose(kProgram, "the input is not hex text");
      return kExitDataError;
    }
  }
  return output_checked(command->run(*input));
}

}  // namespace zolva::tools
