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

#include "build/manifest.h"
#include "build/socket_path.h"
#include "cbor/failure.h"
#include "rpc/connection.h"
#include "support/cli.h"
#include "support/hex.h"
#include "support/notify_request.h"
#include "support/process_group.h"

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
// After readiness, how long one connection may take to bring its request.
constexpr auto kRequestTimeLimit = std::chrono::seconds(5);

constexpr zolva::tools::ToolDescription kTool = {
    "zolva-listen",
    "zolva-listen [--socket PATH] [--count N] [--reply-hex HEX | --no-reply]\n"
    "       zolva-listen [--socket PATH] [--timeout SECONDS] [--service NAME] [--wait] [--forking]\n"
    "                    -- COMMAND [ARG...]\n",
    "A stand-in supervisor for trying a service out.\n"
    "\n"
    "Without COMMAND: listens on PATH, prints one line per connection on standard\n"
    "output (such as: notify_active \"example\"), answers each request with\n"
    "{\"status\": \"ok\", \"payload\": null} unless told otherwise, and exits after N\n"
    "connections (default: when signalled).\n"
    "\n"
    "With COMMAND (a readiness test run): starts COMMAND in a process group of\n"
    "its own with ZOLVA_SOCK set to a socket it serves and ZOLVA_SERVICE set to\n"
    "NAME, answers its notification with \"ok\", prints on standard error\n"
    "  zolva-listen: ready: notify_active \"NAME\" from pid 1234 after 0.042 s\n"
    "then stops the command and everything it started: SIGTERM to its process\n"
    "group, then to its other descendants, SIGKILL to what is left after 3 s.\n"
    "A signal that ends a process (HUP, INT, QUIT, TERM, USR1, USR2, ALRM, ...)\n"
    "stops the command the same way, and zolva-listen exits with 128 + N.\n"
    "\n"
    "options:\n"
    "  --socket PATH      the socket to serve (default without COMMAND: $ZOLVA_SOCK,\n"
    "                     else the build's default path; with COMMAND: a fresh one\n"
    "                     in a private temporary directory, removed afterwards)\n"
    "  --count N          exit after N connections\n"
    "  --reply-hex HEX    answer each request with this body instead\n"
    "  --no-reply         answer nothing: close the connection after the request\n"
    "  --timeout SECONDS  how long COMMAND may take to notify (default: 30)\n"
    "  --service NAME     the name COMMAND is to notify for (default: the base\n"
    "                     name of COMMAND)\n"
    "  --wait             after readiness, keep COMMAND running and exit with the\n"
    "                     status of the process that notified once it ends\n"
    "  --forking          COMMAND daemonizes: its exit with status 0 is no failure,\n"
    "                     and any process it started may notify\n"
    "  -h, --help         print this help\n"
    "  --version          print the version\n"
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
    "      (128 + N for signal N)\n",
};

constexpr std::string_view kOkResponse = "\xa2\x66status\x62ok\x67payload\xf6";

struct Options {
  std::string socket_path;
  std::optional<unsigned long long> count;
  std::optional<std::vector<std::uint8_t>> reply = std::vector<std::uint8_t>(kOkResponse.begin(), kOkResponse.end());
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

Options parse_options(int argc, char** argv) {
  Options options;
  zolva::tools::Arguments args(kTool, argc, argv);
  std::optional<std::string_view> serving_option;  // an option that only serving without COMMAND takes
  std::optional<std::string_view> run_option;      // one that only a readiness test run takes
  bool reply_chosen = false;
  while (args.more()) {
    const std::string_view option = args.take();
    if (option == "--") {
      options.command = args.rest();
      if (options.command.empty()) args.fail("\"--\" needs a COMMAND after it");
    } else if (option == "--no-reply" || option == "--wait" || option == "--forking") {
      args.no_value();
      if (option == "--wait" || option == "--forking") {
        (option == "--wait" ? options.wait : options.forking) = true;
        run_option = option;
        continue;
      }
      if (reply_chosen) args.fail("choose one of --reply-hex and --no-reply");
      reply_chosen = true;
      serving_option = option;
      options.reply.reset();
    } else if (option == "--socket") {
      const std::string_view value = args.value();
      if (value.empty()) args.bad_value(value, "a path");
      options.socket_path = value;
    } else if (option == "--count") {
      const std::string_view value = args.value();
      unsigned long long count = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
      if (error != std::errc() || end != value.data() + value.size() || count == 0) {
        args.bad_value(value, "a positive whole number");
      }
      options.count = count;
      serving_option = option;
    } else if (option == "--reply-hex") {
      const std::string_view value = args.value();
      if (reply_chosen) args.fail("choose one of --reply-hex and --no-reply");
      reply_chosen = true;
      const std::optional<zolva::Bytes> reply = zolva::tools::parse_hex(value);
      if (!reply) args.bad_value(value, "an even number of hex digits");
      options.reply.emplace(reply->begin(), reply->end());
      serving_option = option;
    } else if (option == "--timeout") {
      const std::string_view value = args.value();
      const auto timeout = zolva::tools::parse_seconds(value);
      if (!timeout) args.bad_value(value, "a positive number of seconds");
      options.timeout = *timeout;
      options.timeout_text = value;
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
  return options;
}

// The socket file to remove when a signal ends the process.
char g_socket_path[sizeof(sockaddr_un::sun_path)];

void remove_socket_and_die(int signal_number) {
  (void)::unlink(g_socket_path);
  (void)::signal(signal_number, SIG_DFL);
  (void)::raise(signal_number);
}

void remove_socket_on_signals(const std::string& path) {
  std::memcpy(g_socket_path, path.c_str(), path.size() + 1);
  struct sigaction action {};
  action.sa_handler = remove_socket_and_die;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(SIGINT, &action, nullptr);
  (void)::sigaction(SIGTERM, &action, nullptr);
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

// What one connection brought.
struct Request {
  bool complete = false;               // a whole frame arrived
  std::optional<std::string> service;  // a notify request for this name
  std::string line;                    // what it was, for the tool's output
};

Request read_request(Connection& connection) {
  auto request = connection.receive_frame();
  if (!request.ok()) {
    if (request.error().kind() == zolva::rpc::FrameFailure::Kind::SizeLimit) {
      return {false, std::nullopt, "request too large: " + std::to_string(request.error().length()) + " bytes"};
    }
    return {false, std::nullopt, "connection closed without a request"};
  }
  if (const auto service = zolva::tools::notify_request_service(request->bytes())) {
    return {true, std::string(*service), "notify_active " + quoted(*service)};
  }
  zolva::String body;
  zolva::tools::append_hex(body, request->bytes());
  return {true, std::nullopt, "unexpected request " + std::string(body.data(), body.size())};
}

void send_reply(Connection& connection, const std::optional<std::vector<std::uint8_t>>& reply) {
  // A client that has gone away is no reason to stop.
  if (reply) (void)connection.send_frame(*reply);
}

std::optional<Connection> accept_one(int listener) {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) return Connection::adopt(zolva::UniqueFd(fd));
  if (errno == EINTR || errno == ECONNABORTED) return std::nullopt;
  fatal(std::string("accept: ") + std::strerror(errno));
}

int serve(const Options& options) {
  const std::string path =
      options.socket_path.empty()
          ? [] {
              // As the library finds it: ZOLVA_SOCK, else the build's default.
              const zolva::String& found =
                  zolva::build::supervisor_socket_path(zolva::build::build_manifest().runtime_dir);
              return std::string(found.data(), found.size());
            }()
          : options.socket_path;
  clear_the_way(path);
  remove_socket_on_signals(path);
  const zolva::UniqueFd listener = listen_on(path);
  unsigned long long served = 0;
  while (!options.count || served < *options.count) {
    std::optional<Connection> connection = accept_one(listener.get());
    if (!connection) continue;
    const Request request = read_request(*connection);
    const std::string line = request.line + "\n";
    // The lines are what the listener is for: without them it stops.
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
      const int error = errno;
      (void)::unlink(path.c_str());
      fatal(std::string("standard output: ") + std::strerror(error));
    }
    if (request.complete) send_reply(*connection, options.reply);
    ++served;
  }
  (void)::unlink(path.c_str());
  return 0;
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

// A request of a readiness test run, from the process that connected.
struct RunRequest {
  Connection connection;
  Request request;
  pid_t pid = 0;  // the connecting process, as the kernel saw it at connect()
};

class ReadinessRun {
 public:
  ReadinessRun(const Options& options, RunSocket& socket, zolva::tools::SignalPipe& signals)
      : options_(options),
        socket_(socket),
        signals_(signals),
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

  // Waits for one of: a connection, a signal, the deadline (when given).
  // Returns the poll result for the listener.
  bool wait_for_event(std::optional<Clock::time_point> deadline) {
    int timeout_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeout_ms = static_cast<int>(std::max<long long>(left, 0));
    }
    pollfd fds[2] = {{socket_.listener(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) fatal(std::string("poll: ") + std::strerror(errno));
    return (fds[0].revents & POLLIN) != 0;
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

  // The next connection with its request, not yet answered.
  std::optional<RunRequest> take_request(std::chrono::milliseconds limit) {
    std::optional<Connection> connection = accept_one(socket_.listener());
    if (!connection) return std::nullopt;
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    if (::getsockopt(connection->fd(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0) peer.pid = 0;
    // A client that connects and then sends nothing must not hold up the run.
    timeval time_limit{};
    time_limit.tv_sec = static_cast<time_t>(limit.count() / 1000);
    time_limit.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    (void)::setsockopt(connection->fd(), SOL_SOCKET, SO_RCVTIMEO, &time_limit, sizeof time_limit);
    Request request = read_request(*connection);
    if (request.service) request.line += " from pid " + std::to_string(peer.pid);
    return RunRequest{std::move(*connection), std::move(request), peer.pid};
  }

  int until_ready(Clock::time_point started) {
    const Clock::time_point deadline = started + options_.timeout;
    for (;;) {
      // A connection that is already there counts before the command's end.
      if (wait_for_event(next_look(deadline))) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (auto taken = take_request(std::max(left, std::chrono::milliseconds(1)))) {
          if (taken->request.service) {
            // Before the answer: the notifying process waits for it, so
            // its line of parents can still be read.
            if (options_.wait) waited_for_ = notifier_lineage(taken->pid);
            send_reply(taken->connection, options_.reply);
            if (*taken->request.service != name_) {
              say(taken->request.line + ", expected " + quoted(name_));
              return kExitWrongName;
            }
            say("ready: " + taken->request.line + " after " + seconds_since(started) + " s");
            return kExitReady;
          }
          say(taken->request.line);
        }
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
      if (wait_for_event(next_look(std::nullopt))) {
        if (auto taken = take_request(kRequestTimeLimit)) {
          const Request& request = taken->request;
          if (request.service) send_reply(taken->connection, options_.reply);
          say(request.service ? request.line + " after " + seconds_since(started) + " s" : request.line);
        }
      }
      handle_signals();
      if (const auto status = waited_for_status()) return zolva::tools::shell_status(*status);
    }
  }

  const Options& options_;
  RunSocket& socket_;
  zolva::tools::SignalPipe& signals_;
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
