// SPDX-License-Identifier: MIT
// zolva-listen: a stand-in supervisor. Listens on a Unix socket, reads one
// request frame per connection, prints what it was and answers it.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cbor/failure.h"
#include "rpc/connection.h"
#include "support/hex.h"
#include "support/notify_request.h"

namespace {

using zolva::rpc::Connection;

constexpr int kUsageStatus = 64;
constexpr std::string_view kUsage =
    "usage: zolva-listen --socket PATH [--count N] [--reply-hex HEX | --no-reply]\n"
    "  Listens on PATH, prints one line per connection, answers each request\n"
    "  with {\"status\": \"ok\", \"payload\": null} unless told otherwise, and\n"
    "  exits after N connections (default: when signalled).\n";
constexpr std::string_view kOkResponse = "\xa2\x66status\x62ok\x67payload\xf6";

struct Options {
  std::string socket_path;
  std::optional<unsigned long long> count;
  std::optional<std::vector<std::uint8_t>> reply = std::vector<std::uint8_t>(kOkResponse.begin(), kOkResponse.end());
};

// Standard error is the last resort: a message it cannot take goes unsaid.
[[noreturn]] void usage_error(std::string_view problem) {
  (void)std::fprintf(stderr, "zolva-listen: %.*s\n%.*s", static_cast<int>(problem.size()), problem.data(),
                     static_cast<int>(kUsage.size()), kUsage.data());
  std::exit(kUsageStatus);
}

[[noreturn]] void fatal(const std::string& message) {
  (void)std::fprintf(stderr, "zolva-listen: %s\n", message.c_str());
  std::exit(1);
}

Options parse_options(int argc, char** argv) {
  Options options;
  bool reply_chosen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help") {
      const bool written = std::fwrite(kUsage.data(), 1, kUsage.size(), stdout) == kUsage.size();
      std::exit(written && std::fflush(stdout) == 0 ? 0 : 1);
    }
    if (option == "--no-reply") {
      if (reply_chosen) usage_error("choose one of --reply-hex and --no-reply");
      reply_chosen = true;
      options.reply.reset();
      continue;
    }
    if (option != "--socket" && option != "--count" && option != "--reply-hex") {
      usage_error("unknown option " + std::string(option));
    }
    if (i + 1 >= argc) usage_error(std::string(option) + " needs a value");
    const std::string_view value = argv[++i];
    if (option == "--socket") {
      if (value.empty()) usage_error("--socket needs a path");
      options.socket_path = value;
    } else if (option == "--count") {
      unsigned long long count = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
      if (error != std::errc() || end != value.data() + value.size() || count == 0) {
        usage_error("--count needs a positive whole number");
      }
      options.count = count;
    } else {
      if (reply_chosen) usage_error("choose one of --reply-hex and --no-reply");
      reply_chosen = true;
      const std::optional<zolva::Bytes> reply = zolva::tools::parse_hex(value);
      if (!reply) usage_error("--reply-hex needs an even number of hex digits");
      options.reply.emplace(reply->begin(), reply->end());
    }
  }
  if (options.socket_path.empty()) usage_error("--socket is required");
  return options;
}

// The socket file to remove when a signal ends the process.
char g_socket_path[sizeof(sockaddr_un::sun_path)];

void remove_socket_and_die(int signal_number) {
  (void)::unlink(g_socket_path);
  (void)::signal(signal_number, SIG_DFL);
  (void)::raise(signal_number);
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
  std::memcpy(g_socket_path, path.c_str(), path.size() + 1);
  struct sigaction action {};
  action.sa_handler = remove_socket_and_die;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(SIGINT, &action, nullptr);
  (void)::sigaction(SIGTERM, &action, nullptr);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0) {
    fatal(path + ": " + std::strerror(errno));
  }
  if (::listen(listener.get(), 16) != 0) {
    (void)::unlink(path.c_str());
    fatal(std::string("listen: ") + std::strerror(errno));
  }
  return listener;
}

// Reads one request, says what it was, answers it.
void serve(Connection& connection, const Options& options) {
  auto request = connection.receive_frame();
  std::string line;
  if (!request.ok()) {
    if (request.error().kind() == zolva::rpc::FrameFailure::Kind::SizeLimit) {
      line = "request too large: " + std::to_string(request.error().length()) + " bytes";
    } else {
      line = "connection closed without a request";
    }
  } else if (const auto service = zolva::tools::notify_request_service(request->bytes())) {
    zolva::String quoted;
    zolva::cbor::append_quoted(quoted, *service);
    line = "notify_active " + std::string(quoted.data(), quoted.size());
  } else {
    zolva::String body;
    zolva::tools::append_hex(body, request->bytes());
    line = "unexpected request " + std::string(body.data(), body.size());
  }
  line.push_back('\n');
  // The lines are what the listener is for: without them it stops.
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    const int error = errno;
    (void)::unlink(options.socket_path.c_str());
    fatal(std::string("standard output: ") + std::strerror(error));
  }
  // A client that has gone away is no reason to stop.
  if (request.ok() && options.reply) (void)connection.send_frame(*options.reply);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  clear_the_way(options.socket_path);
  const zolva::UniqueFd listener = listen_on(options.socket_path);
  unsigned long long served = 0;
  while (!options.count || served < *options.count) {
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      (void)::unlink(options.socket_path.c_str());
      fatal(std::string("accept: ") + std::strerror(errno));
    }
    Connection connection = Connection::adopt(zolva::UniqueFd(fd));
    serve(connection, options);
    ++served;
  }
  (void)::unlink(options.socket_path.c_str());
  return 0;
}
