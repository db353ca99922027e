// SPDX-License-Identifier: MIT
// Serving without a command: one line on standard output per connection,
// each whole request answered, until the count is reached or a signal ends
// zolva-listen.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "build/manifest.h"
#include "build/socket_path.h"
#include "rpc/connection.h"
#include "support/cli.h"
#include "support/listen.h"
#include "support/listen_socket.h"
#include "support/process_group.h"
#include "support/text.h"

namespace zolva::tools {

namespace {

[[noreturn]] void fatal(const std::string& message, std::string_view hint = {}) {
  diagnose_and_exit("zolva-listen", kExitNotServed, message, hint);
}

bool directory_exists(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat status {};
  return ::stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

class Server {
 public:
  Server(const ListenOptions& options, const std::string& path)
      // The signals whose default action ends a process: serving ends on
      // them with the socket removed. SIGPIPE is ignored: a closed standard
      // output is a write error.
      : options_(options), signals_({SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM}) {
    (void)::signal(SIGPIPE, SIG_IGN);
    if (const auto problem = clear_the_way(path)) fatal(*problem);
    std::string problem;
    listener_ = ListeningSocket::open(path, problem);
    if (!listener_) {
      // Most likely the build's default path on a machine without the
      // supervisor: a newcomer's first try.
      if (options.socket_path.empty() && !directory_exists(path)) {
        fatal(problem,
              "its directory does not exist: give --socket PATH to serve somewhere else, or run the service under "
              "zolva-listen with -- COMMAND for a readiness test run");
      }
      fatal(problem);
    }
  }

  int run() {
    ClientLoop loop(listener_->fd(), signals_.fd(), options_.client_timeout);
    while (!options_.count || served_ < *options_.count) {
      ClientLoop::Turn turn = loop.wait(std::nullopt);
      if (!turn.failure.empty()) fail(turn.failure);
      if (turn.signalled) end_on_signal();
      for (FinishedClient& client : turn.finished) {
        // A connection that brings not one byte is shown but not counted,
        // whether it closes or runs out of time: it may be a service without
        // ZOLVA_SERVICE, or another zolva-listen checking for a listener,
        // and neither is a request served.
        const ClientRequest& request = client.request;
        const bool counted =
            request.complete() || request.kind == ClientRequest::Kind::TooLarge || request.received != 0;
        finish(client);
        if (counted) ++served_;
        if (options_.count && served_ == *options_.count) break;
      }
    }
    return 0;
  }

 private:
  void finish(FinishedClient& client) {
    std::optional<std::string> sent;
    std::string send_error;
    if (client.request.complete() && options_.reply) {
      const auto result = client.connection.send_frame(options_.reply->body);
      sent = options_.reply->summary;
      if (!result.ok()) {
        const rpc::FrameFailure& failure = result.error();
        send_error = failure.kind() == rpc::FrameFailure::Kind::Os ? std::strerror(failure.error())
                                                                   : std::string(failure.message());
      }
    }
    client.connection.release();
    const std::string time_limit = seconds_text(options_.client_timeout);
    const std::string line = (options_.json ? json_record(client.request, time_limit, sent, send_error)
                                            : client.request.describe(time_limit)) +
                             "\n";
    // The lines are what the listener is for: without them it stops.
    if (!write_standard_output("zolva-listen", line)) {
      listener_->close();
      std::exit(kExitOutputError);
    }
  }

  [[noreturn]] void fail(const std::string& message) {
    listener_->close();
    fatal(message);
  }

  [[noreturn]] void end_on_signal() {
    const std::vector<int> caught = signals_.drain();
    const int signal_number = caught.empty() ? SIGTERM : caught.front();
    if (listener_) listener_->close();
    (void)std::fflush(stdout);
    (void)::signal(signal_number, SIG_DFL);
    (void)::raise(signal_number);
    std::_Exit(128 + signal_number);
  }

  const ListenOptions& options_;
  SignalPipe signals_;
  std::optional<ListeningSocket> listener_;
  unsigned long long served_ = 0;
};

}  // namespace

int serve(const ListenOptions& options) {
  std::string path = options.socket_path;
  if (path.empty()) {
    // As the library finds it: ZOLVA_SOCK, else the build's default.
    path = to_std(build::supervisor_socket_path(build::build_manifest().runtime_dir));
    if (path.size() > rpc::kMaxSocketPath) fatal(socket_path_too_long("ZOLVA_SOCK", path.size()));
  }
  Server server(options, path);
  return server.run();
}

}  // namespace zolva::tools
