// SPDX-License-Identifier: MIT
// zolva-listen: a stand-in supervisor. Without a command it listens on a
// Unix socket, reads one request frame per connection, prints what it was
// and answers it. With a command after "--" it makes a readiness test run:
// it starts the command on a socket of its own, waits for its notification,
// says how long it took and stops the command again.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "build/manifest.h"
#include "build/socket_path.h"
#include "cbor/failure.h"
#include "rpc/connection.h"
#include "support/cli.h"
#include "support/clients.h"
#include "support/notify_request.h"
#include "support/process_group.h"
#include "support/replies.h"

namespace {

using zolva::rpc::Connection;
using zolva::tools::quoted;
using Clock = std::chrono::steady_clock;

constexpr int kExitReady = 0;
constexpr int kExitEndedFirst = 1;
constexpr int kExitTimedOut = 2;
constexpr int kExitWrongName = 3;
constexpr auto kDefaultTimeout = std::chrono::seconds(30);
constexpr auto kGracePeriod = std::chrono::seconds(3);
// In a readiness test run, how long one client may take to bring its request.
constexpr auto kRequestTimeLimit = std::chrono::seconds(5);
constexpr std::string_view kRequestTimeLimitText = "5";

constexpr zolva::tools::ToolDescription kTool = {
    "zolva-listen",
    "zolva-listen [--socket PATH] [--count N] [--client-timeout SECONDS] [--json]\n"
    "             [--reply-hex HEX | --reply-error CODE [--field NAME=VALUE]... | --no-reply]\n"
    "       zolva-listen --list-errors\n"
    "       zolva-listen [--socket PATH] [--timeout SECONDS] [--service NAME] [--wait] [--forking]\n"
    "                    -- COMMAND [ARG...]\n",
    "A stand-in supervisor for trying a service out.\n"
    "\n"
    "Without COMMAND: listens on PATH and serves any number of clients at once.\n"
    "For each connection it prints one line on standard output (such as:\n"
    "notify_active \"example\"), answers each whole request with\n"
    "{\"status\": \"ok\", \"payload\": null} unless told otherwise, and exits after N\n"
    "connections (default: when signalled). A client that has not sent a whole\n"
    "request within the client time limit, or that announces a request of more\n"
    "than 1048576 bytes, is told so in its line and its connection closed.\n"
    "\n"
    "With COMMAND (a readiness test run): starts COMMAND in a process group of\n"
    "its own with ZOLVA_SOCK set to a socket it serves and ZOLVA_SERVICE set to\n"
    "NAME, answers its notification with \"ok\", prints on standard error\n"
    "  zolva-listen: ready: notify_active \"NAME\" from pid 1234 after 0.042 s\n"
    "then stops the command and everything it started, and nothing else:\n"
    "SIGTERM to its process group, then to its other descendants, each process\n"
    "once (one that appears later when first seen), SIGKILL to what is left\n"
    "after 3 s.\n"
    "A signal that ends a process (HUP, INT, QUIT, TERM, USR1, USR2, ALRM, ...)\n"
    "stops the command the same way, and zolva-listen exits with 128 + N.\n"
    "\n"
    "options:\n"
    "  --socket PATH      the socket to serve, at most 107 bytes (default without\n"
    "                     COMMAND: $ZOLVA_SOCK, else the build's default path; with\n"
    "                     COMMAND: a fresh one in a private temporary directory,\n"
    "                     removed afterwards)\n"
    "  --count N          exit after N connections\n"
    "  --client-timeout SECONDS\n"
    "                     how long a client may take to send its whole request\n"
    "                     (default: 10)\n"
    "  --json             one JSON object per connection instead of the line:\n"
    "                     time, pid, uid, gid, event and service or error, reply\n"
    "  --reply-hex HEX    answer each request with this body instead\n"
    "  --reply-error CODE answer with status \"err\" and this error (a wire code of\n"
    "                     --list-errors), its fields given by --field\n"
    "  --field NAME=VALUE a field of the --reply-error variant; every field of the\n"
    "                     variant is needed, integers in decimal\n"
    "  --no-reply         answer nothing: close the connection after the request\n"
    "  --list-errors      print the error catalogue: every wire code, its variant\n"
    "                     and its fields with their types\n"
    "  --timeout SECONDS  how long COMMAND may take to notify (default: 30)\n"
    "  --service NAME     the name COMMAND is to notify for (default: the base\n"
    "                     name of COMMAND)\n"
    "  --wait             after readiness, keep COMMAND running and exit with the\n"
    "                     status of the process that notified once it ends\n"
    "  --forking          COMMAND daemonizes: its exit with status 0 is no failure,\n"
    "                     and any process it started may notify\n"
    "  -h, --help         print this help\n"
    "  --version          print the version\n"
    "A value that starts with \"-\" and a letter or \"-\" is given as --option=VALUE.\n"
    "\n"
    "exit status:\n"
    "  0   without COMMAND: served N connections; with COMMAND: it notified\n"
    "  1   COMMAND ended (or could not be started) before notifying; with\n"
    "      --forking: it failed, or it and every process it started ended\n"
    "      before notifying; or the socket could not be served\n"
    "  2   no notification within the time limit\n"
    "  3   a notification for another name than NAME\n"
    "  64  bad command line\n"
    "  128 + N  with COMMAND: zolva-listen was ended by signal N\n"
    "  with --wait, after readiness: the status of the process that notified\n"
    "      (128 + N for signal N)\n"
    "  without COMMAND, on SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2 or\n"
    "  SIGALRM: the socket is removed and the signal ends zolva-listen (a shell\n"
    "  shows 128 + N)\n",
};

constexpr auto kDefaultClientTimeout = std::chrono::seconds(10);

struct Options {
  std::string socket_path;
  std::optional<unsigned long long> count;
  std::optional<zolva::tools::Reply> reply = zolva::tools::ok_reply();
  std::chrono::milliseconds client_timeout = kDefaultClientTimeout;
  std::string client_timeout_text = "10";
  bool json = false;
  // A readiness test run when not empty.
  std::span<char* const> command;
  std::chrono::milliseconds timeout = kDefaultTimeout;
  std::string timeout_text = "30";
  std::optional<std::string> service;
  bool wait = false;
  bool forking = false;  // COMMAND daemonizes: its exit 0 is no failure
};

[[noreturn]] void fatal(const std::string& message) {
  (void)std::fprintf(stderr, "zolva-listen: %s\n", message.c_str());
  std::exit(1);
}

// Help and the catalogue go to standard output; one it cannot take fails.
[[noreturn]] void print_catalogue() {
  const std::string text = zolva::tools::error_catalogue();
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  std::exit(written ? 0 : 74);
}

Options parse_options(int argc, char** argv) {
  Options options;
  zolva::tools::Arguments args(kTool, argc, argv);
  std::optional<std::string_view> serving_option;  // an option that only serving without COMMAND takes
  std::optional<std::string_view> run_option;      // one that only a readiness test run takes
  std::optional<std::string_view> reply_option;    // the one of --reply-hex, --reply-error, --no-reply
  std::optional<std::string_view> error_code;
  std::vector<std::string_view> fields;
  const auto choose_reply = [&](std::string_view option) {
    if (reply_option) args.fail("choose one of --reply-hex, --reply-error and --no-reply");
    reply_option = option;
    serving_option = option;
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
      serving_option = option;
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
      serving_option = option;
    } else if (option == "--client-timeout") {
      const auto limit = args.seconds_value();
      options.client_timeout = limit.duration;
      options.client_timeout_text = limit.text;
      serving_option = option;
    } else if (option == "--timeout") {
      const auto limit = args.seconds_value();
      options.timeout = limit.duration;
      options.timeout_text = limit.text;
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

// A live socket at the path is refused, a stale one replaced, anything
// else left alone.
void clear_the_way(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return;
    fatal(path + ": " + std::strerror(errno));
  }
  if (!S_ISSOCK(status.st_mode)) fatal(path + ": exists and is not a socket");
  auto probe = Connection::connect(path);
  if (probe.ok()) fatal(path + ": something is already listening there");
  const zolva::rpc::ConnectFailure& refused = probe.error();
  const int error = refused.kind() == zolva::rpc::ConnectFailure::Kind::InvalidInput ? 0 : refused.error();
  if (error != ECONNREFUSED) fatal(path + ": " + std::strerror(error));
  if (::unlink(path.c_str()) != 0) fatal(path + ": " + std::strerror(errno));
}

zolva::UniqueFd listen_on(const std::string& path) {
  auto address = zolva::rpc::make_address(path);
  if (!address.ok()) fatal(path + ": not usable as a socket address");
  zolva::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) fatal(std::string("socket: ") + std::strerror(errno));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0) {
    fatal(path + ": " + std::strerror(errno));
  }
  if (::listen(listener.get(), 16) != 0) {
    (void)::unlink(path.c_str());
    fatal(std::string("listen: ") + std::strerror(errno));
  }
  return listener;
}

// The signals whose default action ends a process: serving ends on them
// with the socket removed. SIGPIPE is ignored: a closed standard output is a
// write error.

class Server {
 public:
  Server(const Options& options, std::string path)
      : options_(options),
        path_(std::move(path)),
        signals_({SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM}),
        clients_(options.client_timeout) {
    (void)::signal(SIGPIPE, SIG_IGN);
    clear_the_way(path_);
    listener_ = listen_on(path_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() { (void)::unlink(path_.c_str()); }

  int run() {
    while (!options_.count || served_ < *options_.count) {
      std::vector<pollfd> fds = {{listener_.get(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
      const std::vector<pollfd> client_fds = clients_.poll_fds();
      fds.insert(fds.end(), client_fds.begin(), client_fds.end());
      const int timeout = zolva::tools::poll_timeout(clients_.next_deadline(), Clock::now());
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
        fail(std::string("poll: ") + std::strerror(errno));
      if ((fds[1].revents & POLLIN) != 0) end_on_signal();
      if ((fds[0].revents & POLLIN) != 0) {
        if (const int error = clients_.accept(listener_.get()); error != 0) {
          fail(std::string("accept: ") + std::strerror(error));
        }
      }
      for (zolva::tools::FinishedClient& client : clients_.collect(Clock::now())) {
        finish(client);
        if (options_.count && served_ == *options_.count) break;
      }
    }
    return 0;
  }

 private:
  void finish(zolva::tools::FinishedClient& client) {
    std::optional<std::string> sent;
    std::string send_error;
    if (client.request.complete() && options_.reply) {
      const auto result = client.connection.send_frame(options_.reply->body);
      sent = options_.reply->summary;
      if (!result.ok()) {
        const zolva::rpc::FrameFailure& failure = result.error();
        send_error = failure.kind() == zolva::rpc::FrameFailure::Kind::Os ? std::strerror(failure.error())
                                                                          : std::string(failure.message());
      }
    }
    client.connection.release();
    const std::string line =
        (options_.json ? zolva::tools::json_record(client.request, options_.client_timeout_text, sent, send_error)
                       : client.request.describe(options_.client_timeout_text)) +
        "\n";
    // The lines are what the listener is for: without them it stops.
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
      fail(std::string("standard output: ") + std::strerror(errno));
    }
    ++served_;
  }

  [[noreturn]] void fail(const std::string& message) {
    (void)::unlink(path_.c_str());
    fatal(message);
  }

  [[noreturn]] void end_on_signal() {
    const std::vector<int> caught = signals_.drain();
    const int signal_number = caught.empty() ? SIGTERM : caught.front();
    (void)::unlink(path_.c_str());
    (void)std::fflush(stdout);
    (void)::signal(signal_number, SIG_DFL);
    (void)::raise(signal_number);
    std::_Exit(128 + signal_number);
  }

  const Options& options_;
  std::string path_;
  zolva::tools::SignalPipe signals_;
  zolva::UniqueFd listener_;
  zolva::tools::Clients clients_;
  unsigned long long served_ = 0;
};

int serve(const Options& options) {
  std::string path = options.socket_path;
  if (path.empty()) {
    // As the library finds it: ZOLVA_SOCK, else the build's default.
    const zolva::String& found = zolva::build::supervisor_socket_path(zolva::build::build_manifest().runtime_dir);
    path.assign(found.data(), found.size());
    if (path.size() > zolva::rpc::kMaxSocketPath) fatal(zolva::tools::socket_path_too_long("ZOLVA_SOCK", path.size()));
  }
  Server server(options, std::move(path));
  return server.run();
}

// --- readiness test runs ----------------------------------------------------

// The socket of a readiness test run: the given path, or a fresh one in a
// private directory; both removed again by the destructor.
class RunSocket {
 public:
  explicit RunSocket(const std::string& given) {
    if (!given.empty()) {
      path_ = given;
      clear_the_way(path_);
    } else {
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zolva-listen.XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) fatal(pattern + ": " + std::strerror(errno));
      directory_ = pattern;  // mkdtemp makes it 0700
      path_ = directory_ + "/zolvad.sock";
    }
    listener_ = listen_on(path_);
  }
  ~RunSocket() { remove(); }
  RunSocket(const RunSocket&) = delete;
  RunSocket& operator=(const RunSocket&) = delete;

  const std::string& path() const { return path_; }
  int listener() const { return listener_.get(); }
  // Closes the socket and removes it and its directory; once.
  void remove() {
    if (!listener_.valid()) return;
    listener_.reset();
    (void)::unlink(path_.c_str());
    if (!directory_.empty()) (void)::rmdir(directory_.c_str());
  }

 private:
  std::string directory_;
  std::string path_;
  zolva::UniqueFd listener_;
};

std::string seconds_since(Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// Standard error is the last resort: a message it cannot take goes unsaid.
void say(const std::string& line) { (void)std::fprintf(stderr, "zolva-listen: %s\n", line.c_str()); }

// The signals a readiness test run catches: those that end it, and SIGCHLD
// to wake it when the command's processes end.
std::vector<int> run_signals() {
  std::vector<int> signals = zolva::tools::ending_signals();
  signals.push_back(SIGCHLD);
  return signals;
}

class ReadinessRun {
 public:
  ReadinessRun(const Options& options, RunSocket& socket, zolva::tools::SignalPipe& signals)
      : options_(options),
        socket_(socket),
        signals_(signals),
        clients_(kRequestTimeLimit),
        name_(options.service ? *options.service : base_name(options.command[0])) {}

  // The exit status of the run; the command is stopped before it returns.
  int run() {
    if (::setenv("ZOLVA_SOCK", socket_.path().c_str(), 1) != 0 || ::setenv("ZOLVA_SERVICE", name_.c_str(), 1) != 0) {
      fatal(std::string("setenv: ") + std::strerror(errno));
    }
    const Clock::time_point started = Clock::now();
    int error = 0;
    const char* step = "";
    group_ = zolva::tools::ProcessGroup::start(options_.command, error, step);
    if (!group_) {
      say("cannot run " + quoted(options_.command[0]) + ": " + step + ": " + std::strerror(error));
      return kExitEndedFirst;
    }
    int status = until_ready(started);
    if (status == kExitReady && options_.wait) status = after_ready(started);
    stop();
    // A signal that came while the command was being stopped still counts.
    handle_signals();
    return status;
  }

 private:
  static std::string base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
  }

  void stop() { group_->stop(kGracePeriod); }

  // Waits for a signal, a client's request, or `deadline` (when given), and
  // returns the requests that have come, not yet answered. Clients are read
  // side by side: a silent one holds up no other.
  std::vector<zolva::tools::FinishedClient> wait_for_requests(std::optional<Clock::time_point> deadline) {
    std::vector<pollfd> fds = {{socket_.listener(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
    const std::vector<pollfd> client_fds = clients_.poll_fds();
    fds.insert(fds.end(), client_fds.begin(), client_fds.end());
    std::optional<Clock::time_point> wake = clients_.next_deadline();
    if (deadline && (!wake || *deadline < *wake)) wake = deadline;
    if (::poll(fds.data(), fds.size(), zolva::tools::poll_timeout(wake, Clock::now())) < 0 && errno != EINTR) {
      fatal(std::string("poll: ") + std::strerror(errno));
    }
    if ((fds[0].revents & POLLIN) != 0) {
      if (const int error = clients_.accept(socket_.listener()); error != 0) {
        fatal(std::string("accept: ") + std::strerror(error));
      }
    }
    return clients_.collect(Clock::now());
  }

  // What a request was, with the process that sent a notification.
  static std::string describe(const zolva::tools::ClientRequest& request) {
    std::string line = request.describe(std::string(kRequestTimeLimitText));
    if (request.kind == zolva::tools::ClientRequest::Kind::Notify) {
      line += " from pid " + (request.peer ? std::to_string(request.peer->pid) : std::string("unknown"));
    }
    return line;
  }

  void answer(zolva::tools::FinishedClient& client) {
    // A client that has gone away is no reason to stop.
    if (options_.reply) (void)client.connection.send_frame(options_.reply->body);
  }

  // A signal that asks zolva-listen to end: the command is stopped, the
  // socket and its directory removed, and the status tells the signal.
  void handle_signals() {
    for (const int signal_number : signals_.drain()) {
      if (signal_number == SIGCHLD) continue;
      say("stopping " + quoted(options_.command[0]) + " on " + zolva::tools::describe_signal(signal_number));
      stop();
      socket_.remove();
      std::exit(128 + signal_number);
    }
  }

  int until_ready(Clock::time_point started) {
    const Clock::time_point deadline = started + options_.timeout;
    for (;;) {
      // A request that is already there counts before the command's end.
      for (zolva::tools::FinishedClient& client : wait_for_requests(next_look(deadline))) {
        const zolva::tools::ClientRequest& request = client.request;
        if (request.kind != zolva::tools::ClientRequest::Kind::Notify) {
          say(describe(request));
          continue;
        }
        // Before the answer: the notifying process waits for it, so its
        // line of parents can still be read.
        if (options_.wait && request.peer) waited_for_ = notifier_lineage(request.peer->pid);
        answer(client);
        if (request.service != name_) {
          say(describe(request) + ", expected " + quoted(name_));
          return kExitWrongName;
        }
        say("ready: " + describe(request) + " after " + seconds_since(started) + " s");
        return kExitReady;
      }
      handle_signals();
      if (const auto& status = group_->reap()) {
        // A forking command's exit 0 says it has daemonized.
        if (!options_.forking || *status != 0) {
          say(quoted(options_.command[0]) + " " + zolva::tools::describe_end(*status) + " before notifying");
          return kExitEndedFirst;
        }
        group_->forget_ended_except({});
        if (group_->remaining().empty()) {
          say(quoted(options_.command[0]) +
              " exited with status 0, and every process it started ended before notifying");
          return kExitEndedFirst;
        }
      }
      if (Clock::now() >= deadline) {
        say("no notification from " + quoted(options_.command[0]) + " within " + options_.timeout_text + " s");
        return kExitTimedOut;
      }
    }
  }

  // When the next look at the command's processes is due. Once a forking
  // command has exited, its daemon may have been reparented to init (where
  // this process cannot be a subreaper), and no SIGCHLD says it ended.
  std::optional<Clock::time_point> next_look(std::optional<Clock::time_point> deadline) {
    constexpr auto kLookInterval = std::chrono::milliseconds(50);
    const bool looking = group_->reap().has_value() || !waited_for_.empty();
    if (!looking) return deadline;
    const Clock::time_point look = Clock::now() + kLookInterval;
    return deadline ? std::min(*deadline, look) : look;
  }

  // The process to wait for with --wait: the one that notified, or, when
  // something other than this process collects it (the shell that ran a
  // notifying helper, say), its parent in turn, up to the command itself.
  std::vector<pid_t> notifier_lineage(pid_t notifier) const {
    std::vector<pid_t> lineage = zolva::tools::ProcessGroup::lineage(notifier);
    // From outside the command: the command is what there is to wait for.
    if (lineage.empty()) lineage.push_back(group_->leader());
    return lineage;
  }

  // The wait status of the process waited for, once it has ended.
  std::optional<int> waited_for_status() {
    group_->reap();
    while (!waited_for_.empty()) {
      const pid_t pid = waited_for_.front();
      if (const auto status = group_->take_ended(pid)) return status;
      if (zolva::tools::process_exists(pid)) break;
      waited_for_.erase(waited_for_.begin());  // collected by its parent
    }
    group_->forget_ended_except(waited_for_);
    if (waited_for_.empty()) return group_->reap();
    return std::nullopt;
  }

  // --wait: later requests are answered too, until the process waited for
  // ends.
  int after_ready(Clock::time_point started) {
    for (;;) {
      for (zolva::tools::FinishedClient& client : wait_for_requests(next_look(std::nullopt))) {
        const bool notify = client.request.kind == zolva::tools::ClientRequest::Kind::Notify;
        if (notify) answer(client);
        say(notify ? describe(client.request) + " after " + seconds_since(started) + " s" : describe(client.request));
      }
      handle_signals();
      if (const auto status = waited_for_status()) return zolva::tools::shell_status(*status);
    }
  }

  const Options& options_;
  RunSocket& socket_;
  zolva::tools::SignalPipe& signals_;
  zolva::tools::Clients clients_;
  std::string name_;
  std::optional<zolva::tools::ProcessGroup> group_;
  std::vector<pid_t> waited_for_;  // nearest first
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  if (options.command.empty()) return serve(options);
  // Before anything is made that a signal would leave behind.
  const std::vector<int> signals = run_signals();
  zolva::tools::SignalPipe signal_pipe(signals);
  int status = 0;
  {
    RunSocket socket(options.socket_path);
    ReadinessRun run(options, socket, signal_pipe);
    status = run.run();
  }
  return status;
}
