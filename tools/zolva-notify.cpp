// SPDX-License-Identifier: MIT
// zolva-notify: tells the supervisor that a service is active, with exactly
// the exchange of Zolva_Notify, and says how it went.
//   zolva-notify [--service NAME] [--socket PATH] [--timeout SECONDS] [--quiet]
// --service and --socket stand for ZOLVA_SERVICE and ZOLVA_SOCK; without them
// the environment and the installation's default path are used.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "build/manifest.h"
#include "build/socket_path.h"
#include "cbor/failure.h"
#include "notify.h"
#include "rpc/connection.h"
#include "support/cli.h"
#include "support/diagnostic.h"
#include "support/escape.h"
#include "support/report.h"
#include "support/text.h"

namespace {

using namespace zolva::tools;  // the statuses, from support/statuses.h

// The help, each number in it from the constant it describes.
std::string help_text() {
  return "Tells the supervisor that a service is active, with exactly the exchange of\n"
         "Zolva_Notify, and says how it ended.\n"
         "\n"
         "options:\n"
         "  --service NAME     the service name (default: $ZOLVA_SERVICE)\n"
         "  --socket PATH      the supervisor's socket, at most " +
         std::to_string(zolva::rpc::kMaxSocketPath) +
         " bytes (default:\n"
         "                     $ZOLVA_SOCK, else the installation's default path)\n"
         "  --timeout SECONDS  give up when the exchange has not ended by then\n"
         "                     (default: wait as long as the library does, without limit)\n"
         "  --quiet            print nothing; the exit status still tells\n"
         "  -h, --help         print this help\n"
         "  --version          print the version\n"
         "A value that starts with \"-\" and a letter or \"-\" is given as --option=VALUE\n"
         "(--service=--quiet names the service \"--quiet\").\n"
         "\n"
         "A failure is told on standard error in two lines: the exact failure, then\n"
         "what it means in plain words.\n"
         "\n" +
         status_help(kNotifyStatuses);
}

const ToolDescription& tool() {
  static const std::string help = help_text();
  static const ToolDescription description = {
      "zolva-notify", "zolva-notify [--service NAME] [--socket PATH] [--timeout SECONDS] [--quiet]\n", help};
  return description;
}

struct Options {
  const char* service = nullptr;
  const char* socket = nullptr;
  std::optional<std::chrono::milliseconds> timeout;
  bool quiet = false;
};

Options parse(int argc, char** argv) {
  Options options;
  zolva::tools::Arguments args(tool(), argc, argv);
  // Looked for first, so that --quiet holds also for a bad command line; an
  // argument after an option that takes a value is that option's business.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--quiet") options.quiet = true;
    if (arg == "--service" || arg == "--socket" || arg == "--timeout") ++i;
  }
  args.set_quiet(options.quiet);
  while (args.more()) {
    const std::string_view arg = args.take();
    if (arg == "--quiet") {
      args.no_value();
    } else if (arg == "--service") {
      options.service = args.value().data();
    } else if (arg == "--socket") {
      options.socket = args.socket_path_value().data();
    } else if (arg == "--timeout") {
      options.timeout = args.seconds_value();
    } else {
      args.unknown();
    }
  }
  return options;
}

struct Report {
  int status = kExitSuccess;
  std::string message;      // the exact failure; empty on success
  std::string explanation;  // what it means, in plain words
};

Report said(int status, std::string_view first, std::string_view second, std::string explanation) {
  std::string message(first);
  message.append(second);
  return {status, std::move(message), std::move(explanation)};
}

std::string connect_explanation(const zolva::rpc::ConnectFailure& failure) {
  using Kind = zolva::rpc::ConnectFailure::Kind;
  switch (failure.kind()) {
    case Kind::Socket: return "this process could not get a socket, for instance for want of file descriptors";
    case Kind::InvalidInput:
      return "a Unix socket path holds at most " + std::to_string(zolva::rpc::kMaxSocketPath) +
             " bytes and no zero byte: check ZOLVA_SOCK (or --socket)";
    case Kind::Connect: break;
  }
  switch (failure.error()) {
    case ENOENT:
      return "nothing is at that path: is the supervisor running, and is ZOLVA_SOCK (or --socket) the path it "
             "listens on?";
    case ECONNREFUSED:
      return "nothing is listening there: the supervisor has stopped or not yet started (or the file is not its "
             "socket)";
    case EACCES:
    case EPERM: return "this user may not use that socket: check its permissions and those of its directories";
    case ENOTDIR: return "a part of the path is not a directory: check ZOLVA_SOCK (or --socket)";
    case EAGAIN: return "the supervisor has too many connections waiting: try again";
    default: return "the supervisor's socket could not be reached";
  }
}

// The kernel takes a relative socket path from the working directory, which
// a failure to connect to one names.
std::string relative_path_note() {
  std::string note = "the path is relative, so it was taken from the working directory";
  std::string directory(4096, '\0');
  if (::getcwd(directory.data(), directory.size()) != nullptr) {
    directory.resize(std::strlen(directory.c_str()));
    note.append(", ");
    zolva::tools::append_json_string(note, directory);
  }
  note.append("; ");
  return note;
}

Report connect_report(const zolva::rpc::ConnectFailure& failure) {
  using Kind = zolva::rpc::ConnectFailure::Kind;
  if (failure.kind() == Kind::Socket) {
    return said(kExitNoConnection, "cannot create a socket: ", std::strerror(failure.error()),
                connect_explanation(failure));
  }
  std::string message = "cannot connect to ";
  // The path the exchange used: computed once, on its first use.
  const std::string path =
      zolva::tools::to_std(zolva::build::supervisor_socket_path(zolva::build::build_manifest().runtime_dir));
  zolva::tools::append_json_string(message, path);
  message.append(": ");
  message.append(failure.kind() == Kind::InvalidInput ? "not usable as a socket address"
                                                      : std::strerror(failure.error()));
  // Only the variable can be empty: --socket "" is a usage error.
  if (path.empty()) {
    return {kExitNoConnection, std::move(message),
            "ZOLVA_SOCK is set but empty: set it to the supervisor's socket path, or unset it for the installation's "
            "default"};
  }
  std::string explanation = connect_explanation(failure);
  if (failure.kind() == Kind::Connect && path.front() != '/') explanation.insert(0, relative_path_note());
  return {kExitNoConnection, std::move(message), std::move(explanation)};
}

std::string transport_explanation(const zolva::rpc::FrameFailure& failure) {
  using Kind = zolva::rpc::FrameFailure::Kind;
  switch (failure.kind()) {
    case Kind::UnexpectedEnd: return "the supervisor closed the connection before its answer was complete";
    case Kind::WriteZero: return "the connection took no more of the request";
    case Kind::SizeLimit:
      return "the supervisor's answer announced a body larger than can be held in memory: not a real answer";
    case Kind::Os: break;
  }
  switch (failure.error()) {
    case EPIPE: return "the supervisor closed the connection before it had the whole request";
    case ECONNRESET: return "the supervisor dropped the connection during the exchange";
    default: return "the connection failed during the exchange";
  }
}

Report frame_report(const zolva::rpc::FrameFailure& failure) {
  if (!failure.is_transport()) {
    std::string message = "size-limit failure: the response announces a body of ";
    message.append(std::to_string(failure.length()));
    message.append(" bytes");
    return {kExitSizeLimit, std::move(message), transport_explanation(failure)};
  }
  const std::string_view text = failure.message();
  return said(kExitTransport, "transport failure: ", text.empty() ? std::strerror(failure.error()) : text,
              transport_explanation(failure));
}

Report outcome_report(const zolva::Outcome& outcome) {
  using zolva::OutcomeClass;
  switch (outcome.kind()) {
    case OutcomeClass::Success: return {};
    case OutcomeClass::SupervisorError:
      return said(kExitSupervisorError, "supervisor error: ", zolva::tools::api_error_text(outcome.error()),
                  outcome.error().code() == zolva::ApiErrorCode::BadResponse
                      ? "the answer was not what a notification expects (or the supervisor refused the request as "
                        "bad): the variant and its fields say why"
                      : "the supervisor received the notification and turned it down: the variant and its fields are "
                        "its own");
    case OutcomeClass::TransportFailure:
    case OutcomeClass::SizeLimitFailure: return frame_report(outcome.frame());
    case OutcomeClass::EncodingFailure:
      return said(kExitTransport, "the request could not be encoded", {}, "nothing was sent to the supervisor");
    case OutcomeClass::DecodingFailure:
      return said(kExitDecoding,
                  "the response does not decode: ", zolva::tools::decoding_failure_line(outcome.decoding()),
                  "the supervisor answered, but not with a valid response: the failure says where the answer "
                  "breaks the rules");
  }
  return {};
}

// Sorts by how far the exchange got, and reads the outcome only when there was one. The name is
// looked at after connecting, so with no name and no reachable supervisor the status is 2, not 3.
Report report(const zolva::NotifyResult& result) {
  using Kind = zolva::NotifyResult::Kind;
  switch (result.kind()) {
    case Kind::ConnectFailed: return connect_report(result.connect_failure());
    case Kind::NoServiceName:
      return said(kExitNoServiceName, "no valid service name: ZOLVA_SERVICE (or --service) is unset or not valid UTF-8",
                  {},
                  "set ZOLVA_SERVICE or give --service NAME; the supervisor saw a connection closed without a "
                  "request");
    case Kind::Exchanged: break;
  }
  return outcome_report(result.outcome());
}

// The exchange on a thread of its own, so that the time limit holds wherever
// the exchange waits (connect, send or receive).
Report notify_within(std::chrono::milliseconds limit) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Report> report;
  };
  const auto shared = std::make_shared<Shared>();
  std::thread exchange([shared] {
    Report result = report(zolva::notify());
    const std::lock_guard lock(shared->mutex);
    shared->report = std::move(result);
    shared->done.notify_one();
  });
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, limit, [&] { return shared->report.has_value(); })) {
    // Still waiting: main ends the process without it.
    exchange.detach();
    return said(kExitTimeout, "no answer within ", zolva::tools::seconds_text(limit) + " s",
                "the exchange was still waiting: the supervisor has not taken the connection or has not answered");
  }
  Report result = std::move(*shared->report);
  lock.unlock();
  exchange.join();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // The options act through the variables they stand for, so the exchange is
  // the library's own, path rules included.
  if (options.service != nullptr) ::setenv("ZOLVA_SERVICE", options.service, 1);
  if (options.socket != nullptr) ::setenv("ZOLVA_SOCK", options.socket, 1);
  const Report outcome = options.timeout ? notify_within(*options.timeout) : report(zolva::notify());
  if (outcome.status != kExitSuccess && !options.quiet) {
    // The message carries texts from the answer: escaped once more as a
    // whole, which changes nothing already escaped.
    diagnose("zolva-notify", outcome.message, outcome.explanation);
  }
  // A timed-out exchange still blocks its thread: end without running down.
  if (outcome.status == kExitTimeout) std::_Exit(outcome.status);
  return outcome.status;
}
