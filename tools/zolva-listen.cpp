// SPDX-License-Identifier: MIT
// zolva-listen: a stand-in supervisor. Without a command it listens on a
// Unix socket, reads one request frame per connection, prints what it was
// and answers it. With a command after "--" it makes a readiness test run:
// it starts the command on a socket of its own, waits for its notification,
// says how long it took and stops the command again.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "rpc/connection.h"
#include "support/cli.h"
#include "support/clients.h"
#include "support/diagnostic.h"
#include "support/listen.h"
#include "support/replies.h"

namespace {

using zolva::tools::seconds_text;

constexpr std::string_view kSynopsis =
    "zolva-listen [--socket PATH] [--count N] [--client-timeout SECONDS] [--json]\n"
    "             [--reply-hex HEX | --reply-error CODE [--field NAME=VALUE]... | --no-reply]\n"
    "       zolva-listen --list-errors\n"
    "       zolva-listen [--socket PATH] [--timeout SECONDS] [--service NAME] [--wait] [--forking]\n"
    "                    [--contain cgroup|processes] [--json]\n"
    "                    [--reply-hex HEX | --reply-error CODE [--field NAME=VALUE]... | --no-reply]\n"
    "                    -- COMMAND [ARG...]\n";

// The help, each number in it from the constant it describes.
std::string help_text() {
  const std::string max_request = std::to_string(zolva::tools::kMaxRequestSize);
  const std::string max_path = std::to_string(zolva::rpc::kMaxSocketPath);
  const std::string grace = seconds_text(zolva::tools::kGracePeriod);
  const std::string client_timeout = seconds_text(zolva::tools::kDefaultClientTimeout);
  const std::string run_timeout = seconds_text(zolva::tools::kDefaultRunTimeout);
  return "A stand-in supervisor for trying a service out.\n"
         "\n"
         "Without COMMAND: listens on PATH and serves any number of clients at once.\n"
         "For each connection it prints one line on standard output (such as:\n"
         "notify_active \"example\"), answers each whole request with\n"
         "{\"status\": \"ok\", \"payload\": null} unless told otherwise, and exits after N\n"
         "connections that sent something (default: when signalled). A client that\n"
         "has not sent a whole request within the client time limit, or that\n"
         "announces a request of more than " +
         max_request +
         " bytes, is told so in its line and its\n"
         "connection closed. A connection that sends not a byte, whether it closes\n"
         "or runs out of time, gets its line but is not counted.\n"
         "\n"
         "With COMMAND (a readiness test run): starts COMMAND in a process group of\n"
         "its own with ZOLVA_SOCK set to a socket it serves and ZOLVA_SERVICE set to\n"
         "NAME, answers its notification (with \"ok\" unless told otherwise), prints\n"
         "on standard error\n"
         "  zolva-listen: ready: notify_active \"NAME\" from pid 1234 after 0.042 s\n"
         "(with \", answered err IO\", \", answered hex f6\" or \", answered nothing\" at its\n"
         "end for another answer: the run tells whether COMMAND notified, whatever\n"
         "the answer)\n"
         "then stops the command and everything it started, and nothing else.\n"
         "Where it may write the cgroup v2 hierarchy (as root, or in a delegated\n"
         "cgroup), COMMAND runs in a new cgroup of its own below zolva-listen's:\n"
         "each member is sent SIGTERM once, what is left is killed with cgroup.kill\n"
         "after " +
         grace +
         " s, and the cgroup is removed. Without one it falls back to the\n"
         "processes it finds: SIGTERM to COMMAND's process group, then to its other\n"
         "descendants, each process once (one that appears later when first seen),\n"
         "SIGKILL to what is left after " +
         grace +
         " s; processes still running then are\n"
         "named on a line, and the status is 4.\n"
         "A signal that ends a process (HUP, INT, QUIT, TERM, USR1, USR2, ALRM, ...)\n"
         "stops the command the same way, and zolva-listen exits with 128 + N.\n"
         "\n"
         "options:\n"
         "  --socket PATH      the socket to serve, at most " +
         max_path +
         " bytes (default without\n"
         "                     COMMAND: $ZOLVA_SOCK, else the build's default path; with\n"
         "                     COMMAND: a fresh one in a private temporary directory,\n"
         "                     removed afterwards)\n"
         "  --count N          exit after N connections that sent something\n"
         "  --client-timeout SECONDS\n"
         "                     how long a client may take to send its whole request\n"
         "                     (default: " +
         client_timeout +
         ")\n"
         "  --json             one JSON object per connection instead of the line:\n"
         "                     time, pid, uid, gid, event and service or error, reply;\n"
         "                     with COMMAND on standard output beside the lines on\n"
         "                     standard error, with \"containment\": \"cgroup\" or\n"
         "                     \"processes\"\n"
         "  --reply-hex HEX    answer each request with this body instead\n"
         "  --reply-error CODE answer with status \"err\" and this error (a wire code of\n"
         "                     --list-errors), its fields given by --field\n"
         "  --field NAME=VALUE a field of the --reply-error variant; every field of the\n"
         "                     variant is needed, integers in decimal\n"
         "  --no-reply         answer nothing: close the connection after the request\n"
         "  --list-errors      print the error catalogue: every wire code, its variant\n"
         "                     and its fields with their types\n"
         "  --timeout SECONDS  how long COMMAND may take to notify (default: " +
         run_timeout +
         ")\n"
         "  --service NAME     the name COMMAND is to notify for (default: the base\n"
         "                     name of COMMAND)\n"
         "  --wait             after readiness, keep COMMAND running and exit with the\n"
         "                     status of the process that notified once it ends\n"
         "  --forking          COMMAND daemonizes: its exit with status 0 is no failure,\n"
         "                     and any process it started may notify\n"
         "  --contain cgroup|processes\n"
         "                     cgroup: a cgroup of its own for COMMAND, or fail at once\n"
         "                     where none can be made; processes: none (default: a\n"
         "                     cgroup where one can be made)\n"
         "  -h, --help         print this help\n"
         "  --version          print the version\n"
         "A value that starts with \"-\" and a letter or \"-\" is given as --option=VALUE.\n"
         "\n" +
         zolva::tools::status_help(zolva::tools::kListenStatuses) +
         "  128 + N  with COMMAND: zolva-listen was ended by signal N\n"
         "  with --wait, after readiness: the status of the process that notified\n"
         "      (128 + N for signal N), told in a closing line such as\n"
         "      zolva-listen: \"NAME\" (pid 1234) exited with status 5 after notifying\n"
         "  without COMMAND, on SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2 or\n"
         "  SIGALRM: the socket is removed and the signal ends zolva-listen (a shell\n"
         "  shows 128 + N)\n";
}

const zolva::tools::ToolDescription& tool() {
  static const std::string help = help_text();
  static const zolva::tools::ToolDescription description = {"zolva-listen", kSynopsis, help};
  return description;
}

// Help and the catalogue go to standard output; one it cannot take fails.
[[noreturn]] void print_catalogue() {
  const bool written = zolva::tools::write_standard_output("zolva-listen", zolva::tools::error_catalogue());
  std::exit(written ? 0 : zolva::tools::kExitOutputError);
}

zolva::tools::ListenOptions parse_options(int argc, char** argv) {
  zolva::tools::ListenOptions options;
  zolva::tools::Arguments args(tool(), argc, argv);
  std::optional<std::string_view> serving_option;  // an option that only serving without COMMAND takes
  std::optional<std::string_view> run_option;      // one that only a readiness test run takes
  std::optional<std::string_view> reply_option;    // the one of --reply-hex, --reply-error, --no-reply
  std::optional<std::string_view> error_code;
  std::vector<std::string_view> fields;
  const auto choose_reply = [&](std::string_view option) {
    if (reply_option) args.fail("choose one of --reply-hex, --reply-error and --no-reply");
    reply_option = option;
  };
  while (args.more()) {
    const std::string_view option = args.take();
    if (option == "--") {
      options.command = args.rest();
      if (options.command.empty()) args.fail("\"--\" needs a COMMAND after it");
    } else if (option == "--list-errors") {
      args.no_value();
      print_catalogue();
    } else if (option == "--wait" || option == "--forking") {
      args.no_value();
      (option == "--wait" ? options.wait : options.forking) = true;
      run_option = option;
    } else if (option == "--json") {
      args.no_value();
      options.json = true;
    } else if (option == "--no-reply") {
      args.no_value();
      choose_reply(option);
      options.reply.reset();
    } else if (option == "--socket") {
      options.socket_path = args.socket_path_value();
    } else if (option == "--count") {
      const std::string_view value = args.value();
      unsigned long long count = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
      if (error == std::errc::result_out_of_range) args.bad_value(value, "a count this tool can hold");
      if (error != std::errc() || end != value.data() + value.size() || count == 0) {
        args.bad_value(value, "a positive whole number");
      }
      options.count = count;
      serving_option = option;
    } else if (option == "--reply-hex") {
      const std::string_view value = args.value();
      choose_reply(option);
      const std::optional<zolva::Bytes> reply = zolva::parse_hex(value);
      if (!reply) {
        const bool digits_only = std::all_of(value.begin(), value.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) != 0 || std::isspace(static_cast<unsigned char>(c)) != 0;
        });
        args.bad_value(value, digits_only ? "an even number of hex digits" : "hex (digits 0-9, a-f, A-F and spaces)");
      }
      options.reply = zolva::tools::hex_reply(*reply);
    } else if (option == "--reply-error") {
      error_code = args.value();
      choose_reply(option);
    } else if (option == "--field") {
      fields.push_back(args.value());
    } else if (option == "--client-timeout") {
      options.client_timeout = args.seconds_value();
      serving_option = option;
    } else if (option == "--timeout") {
      options.timeout = args.seconds_value();
      run_option = option;
    } else if (option == "--contain") {
      const std::string_view value = args.value();
      if (value == "cgroup") {
        options.contain = zolva::tools::ContainmentChoice::Cgroup;
      } else if (value == "processes") {
        options.contain = zolva::tools::ContainmentChoice::Processes;
      } else {
        args.bad_value(value, "cgroup or processes");
      }
      run_option = option;
    } else if (option == "--service") {
      options.service = args.value();
      run_option = option;
    } else {
      args.unknown();
    }
  }
  if (options.command.empty() && run_option) args.fail(std::string(*run_option) + " needs a COMMAND after \"--\"");
  if (!options.command.empty() && serving_option) {
    args.fail(std::string(*serving_option) + " is for serving without a COMMAND");
  }
  if (!fields.empty() && !error_code) args.fail("--field goes with --reply-error");
  if (error_code) {
    zolva::tools::ErrorReplyBuild built = zolva::tools::error_reply(*error_code, fields);
    if (!built.reply) args.fail(built.problem);
    options.reply = std::move(built.reply);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const zolva::tools::ListenOptions options = parse_options(argc, argv);
  return options.command.empty() ? zolva::tools::serve(options) : zolva::tools::readiness_run(options);
}
