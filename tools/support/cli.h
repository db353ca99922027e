// SPDX-License-Identifier: MIT
// The command line every tool shares: -h and --help print the tool's help to
// standard output, --version its name and version, both exit 0; a usage
// error names the offending argument on standard error and exits 64;
// --option=value works as --option value.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/statuses.h"

namespace zolva::tools {

struct ToolDescription {
  std::string_view name;      // "zolva-listen"
  std::string_view synopsis;  // the usage lines, each ending in a newline
  std::string_view help;      // what follows the synopsis in --help: description, options, exit statuses
};

// The project version the tools were built from.
std::string_view project_version();

// Reads the arguments one by one.
//
//   Arguments args(kTool, argc, argv);
//   while (args.more()) {
//     const std::string_view arg = args.take();
//     if (arg == "--socket") path = args.value();
//     else if (arg == "--quiet") args.no_value();
//     else args.unknown();
//   }
class Arguments {
 public:
  Arguments(const ToolDescription& tool, int argc, char** argv);

  // A failed usage prints nothing (the exit status still tells).
  void set_quiet(bool quiet) { quiet_ = quiet; }

  bool more() const { return next_ < args_.size(); }
  // Takes the next argument. For "--name=value" this is "--name", and the
  // value waits for value(). -h, --help and --version are answered here.
  std::string_view take();
  // Whether the argument just taken looks like an option ("-x", "--x").
  bool is_option() const;
  // The value of the option just taken: its "=value", else the next
  // argument. A next argument that looks like an option ("--x", "-x" with a
  // letter) is not taken as a value: that is a usage error, and such a value
  // has to be given as --option=VALUE.
  std::string_view value();
  // A value that is a number of seconds: above 0, at most kMaxSeconds;
  // rounded up to whole milliseconds.
  std::chrono::milliseconds seconds_value();
  // A value that is a socket path: not empty, and short enough for a Unix
  // socket address.
  std::string_view socket_path_value();
  // The option just taken is a flag: "=value" on it is a usage error.
  void no_value() const;
  // The arguments not yet taken; they are not read any further.
  std::span<char* const> rest();

  // The argument just taken is not understood.
  [[noreturn]] void unknown() const;
  // A usage error: "TOOL: PROBLEM", the synopsis, a pointer to --help.
  [[noreturn]] void fail(std::string_view problem) const;
  // The value of the option just taken is wrong: "--count: "0" is not ...".
  [[noreturn]] void bad_value(std::string_view value, std::string_view expected) const;

 private:
  const ToolDescription& tool_;
  std::span<char* const> args_;
  std::size_t next_ = 0;
  std::string_view current_;
  std::optional<std::string_view> inline_value_;
  bool quiet_ = false;
};

// `text` quoted for a message, as a JSON string under the tools' one
// escaping rule (support/escape.h): "--bogus" shown as "\"--bogus\"".
std::string quoted(std::string_view text);

inline constexpr double kMaxSeconds = 1e6;

// A duration in seconds for a message: "10", "0.3", "1.25".
std::string seconds_text(std::chrono::milliseconds duration);

// "WHAT: the path is N bytes long, over the limit of 107 bytes ...".
std::string socket_path_too_long(std::string_view what, std::size_t size);

// Whether an argument looks like an option: "--x", or "-" and a letter.
bool looks_like_option(std::string_view argument);

}  // namespace zolva::tools
