// SPDX-License-Identifier: MIT
#include "support/cli.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cbor/failure.h"
#include "rpc/connection.h"
#include "support/diagnostic.h"
#include "support/escape.h"

namespace zolva::tools {

namespace {

// Help or version on standard output; a text that cannot be written there
// is a failure.
[[noreturn]] void print_and_exit(std::string_view tool, const std::string& text) {
  std::exit(write_standard_output(tool, text) ? 0 : kExitOutputError);
}

}  // namespace

std::string_view project_version() { return ZOLVA_PROJECT_VERSION; }

std::string quoted(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// Skips the program name in argv[0]; an argc of 0 gives an empty list. The tool description is
// kept by reference and the arguments as pointers into argv, so both must outlive this object and
// the views it hands out.
Arguments::Arguments(const ToolDescription& tool, int argc, char** argv)
    : tool_(tool), args_(argv + 1, argc > 0 ? static_cast<std::size_t>(argc - 1) : 0) {}

// Needs more() to be true, since the index is not checked here. Each call replaces current_ and
// inline_value_, which value(), no_value(), unknown() and the error messages then refer to.
std::string_view Arguments::take() {
  current_ = args_[next_++];
  inline_value_.reset();
  if (current_.starts_with("--")) {
    // Splits at the first "=" only: "--socket=/tmp/a=b" becomes "--socket" with the value
    // "/tmp/a=b", and "--socket=" has a value that is present but empty. Arguments with a single
    // dash are not split.
    if (const std::size_t equals = current_.find('='); equals != std::string_view::npos) {
      inline_value_ = current_.substr(equals + 1);
      current_ = current_.substr(0, equals);
    }
  }
  if (current_ == "-h" || current_ == "--help") {
    // The split above makes "--help=x" arrive here as "--help", so the stray value has to be
    // refused before the help is printed.
    no_value();
    print_and_exit(tool_.name, "usage: " + std::string(tool_.synopsis) + "\n" + std::string(tool_.help));
  }
  if (current_ == "--version") {
    no_value();
    print_and_exit(tool_.name, std::string(tool_.name) + " " + std::string(project_version()) + "\n");
  }
  return current_;
}

// Broader than looks_like_option(): "-5" counts here too, which only decides the wording in
// unknown(). A lone "-" is a plain argument.
bool Arguments::is_option() const { return current_.size() > 1 && current_[0] == '-'; }

// Lets "-" and "-5" through as values, so that a negative number reaches the check of the option
// itself and gets its more exact message.
bool looks_like_option(std::string_view argument) {
  if (argument.size() < 2 || argument[0] != '-') return false;
  const char second = argument[1];
  return second == '-' || (second >= 'a' && second <= 'z') || (second >= 'A' && second <= 'Z');
}

std::string_view Arguments::value() {
  // An inline value is returned as it stands, even when it is empty or starts with "-", and the
  // next argument stays untaken.
  if (inline_value_) return *inline_value_;
  if (!more()) fail(std::string(current_) + " needs a value");
  const std::string_view next = args_[next_];
  if (looks_like_option(next)) {
    fail(std::string(current_) + " needs a value, not the option " + quoted(next) +
         " (a value starting with \"-\" is given as " + std::string(current_) + "=VALUE)");
  }
  // Moves on only once the argument is accepted as a value.
  ++next_;
  return next;
}

std::chrono::milliseconds Arguments::seconds_value() {
  const std::string_view text = value();
  const std::string over_limit = seconds_text(std::chrono::seconds(static_cast<long long>(kMaxSeconds))) + " seconds";
  double seconds = 0;
  // from_chars takes no leading space or plus sign and stops at the first character it cannot use,
  // so `end` must be compared with the end of the text: "5s" parses as 5 but is refused. It also
  // accepts "inf" and "nan", hence the isfinite() test.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) || seconds <= 0) {
    // from_chars refuses what overflows a double too: still a size, not a typo.
    const bool too_small = text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos;
    // result_out_of_range covers both overflow and underflow. The exponent's sign tells them
    // apart: "1e999" is reported as over the limit, "1e-999" as not a positive number.
    if (error == std::errc::result_out_of_range && !text.starts_with('-') && !too_small) {
      fail(std::string(current_) + ": " + quoted(text) + " is over the limit of " + over_limit);
    }
    bad_value(text, "a positive number of seconds");
  }
  // Checked before the conversion below, so the product is at most 1e9 and fits the integer. There
  // 0.0001 seconds is 0.1 ms and becomes 1 ms.
  if (seconds > kMaxSeconds) fail(std::string(current_) + ": " + quoted(text) + " is over the limit of " + over_limit);
  // Rounded up, so that a tiny limit still waits a little.
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

std::string seconds_text(std::chrono::milliseconds duration) {
  const long long millis = duration.count();
  std::string text = std::to_string(millis / 1000);
  // 1250 ms gives "1" and the fraction 250, printed as ".250" and trimmed to ".25", so the result
  // is "1.25". The three-digit padding keeps 50 ms as ".05".
  if (const long long fraction = millis % 1000; fraction != 0) {
    char digits[8];
    (void)std::snprintf(digits, sizeof digits, ".%03lld", fraction);
    // The trimming stops before the point, because a fraction other than 0 has at least one digit
    // that is not 0.
    std::string decimals = digits;
    while (decimals.back() == '0') decimals.pop_back();
    text += decimals;
  }
  return text;
}

// Looks only at an inline value; a separate argument after the flag is left for the next take().
void Arguments::no_value() const {
  if (inline_value_) fail(std::string(current_) + " takes no value, not " + quoted(*inline_value_));
}

std::span<char* const> Arguments::rest() {
  // Starts after everything taken so far, including a value consumed by value(). Moving next_ to
  // the end makes more() false, so a parse loop ends here.
  const std::span<char* const> rest = args_.subspan(next_);
  next_ = args_.size();
  return rest;
}

void Arguments::unknown() const {
  // Puts "--name=value" together again, so the message shows the argument as it was typed.
  const std::string shown =
      quoted(inline_value_ ? std::string(current_) + "=" + std::string(*inline_value_) : std::string(current_));
  fail((is_option() ? "unknown option " : "unexpected argument ") + shown);
}

void Arguments::fail(std::string_view problem) const {
  // Quiet drops the text only; the process still exits with kExitUsage.
  if (!quiet_) {
    // Whatever the problem echoes of the arguments reaches the terminal
    // escaped, quoted or not.
    std::string text = diagnostic_text(tool_.name, problem);
    text.append("usage: ").append(tool_.synopsis);
    text.append("Try \"").append(tool_.name).append(" --help\" for more.\n");
    // Standard error is the last resort: a message it cannot take goes unsaid.
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
  }
  std::exit(kExitUsage);
}

std::string_view Arguments::socket_path_value() {
  const std::string_view path = value();
  if (path.empty()) bad_value(path, "a path");
  // Refused here, while the option's name is still known for the message. A path of exactly
  // kMaxSocketPath bytes passes.
  if (path.size() > rpc::kMaxSocketPath) fail(socket_path_too_long(current_, path.size()));
  return path;
}

std::string socket_path_too_long(std::string_view what, std::size_t size) {
  return std::string(what) + ": the path is " + std::to_string(size) + " bytes long, over the limit of " +
         std::to_string(rpc::kMaxSocketPath) + " bytes of a Unix socket address";
}

void Arguments::bad_value(std::string_view value, std::string_view expected) const {
  fail(std::string(current_) + ": " + quoted(value) + " is not " + std::string(expected));
}

}  // namespace zolva::tools
