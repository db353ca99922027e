// SPDX-License-Identifier: MIT
// Shared pieces of zolva-inspect: the command line, the input (raw bytes or
// hex text, from a file or standard input), the one output line, and the
// diagnostic notation of items.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cbor/failure.h"
#include "cbor/item.h"
#include "support/statuses.h"

namespace zolva::tools {

using Input = std::span<const std::uint8_t>;

// Input is read into memory whole, up to this many bytes (--max-size).
inline constexpr std::uint64_t kDefaultMaxSize = std::uint64_t{64} << 20;

// A subcommand: decodes its input, prints the result, returns the exit status.
struct Command {
  std::string_view name;
  // What it does, for --help: lines of text, each ending in a newline.
  std::string_view summary;
  int (*run)(Input input);
  // The input when no FILE is named (null: standard input).
  Input (*without_file)() = nullptr;
};

// Parses `COMMAND [--hex] [--max-size BYTES] [FILE]`, reads the input and runs the command;
// kExitIoError if its output could not be written. `help` is the text of --help after the synopsis and before the
// commands; `statuses` follows the commands.
int run(int argc, char** argv, std::span<const Command> commands, std::string_view help, std::string_view statuses);

// Writes `line` and a newline to standard output; returns kExitOk.
int print_line(std::string_view line);

// "failure io: ...", "failure syntax: offset N", "failure semantic: MESSAGE",
// "failure nesting".
std::string failure_line(const cbor::Failure& failure);
// Prints the failure line; returns kExitFailure.
int print_failure(const cbor::Failure& failure);

// Diagnostic notation on one line: decimal integers, h'..' bytes, JSON
// string literals, shortest floats, N(item) tags, [a, b] and {k: v}.
void append_diagnostic(std::string& out, const cbor::Item& item);

}  // namespace zolva::tools
