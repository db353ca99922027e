// SPDX-License-Identifier: MIT
// zolva-notify: tells the supervisor that a service is active, with exactly
// the exchange of Zolva_Notify, and says how it went.
//   zolva-notify [--service NAME] [--socket PATH] [--quiet]
// --service and --socket stand for ZOLVA_SERVICE and ZOLVA_SOCK; without them
// the environment and the installation's default path are used.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <variant>

#include "base/memory.h"
#include "build/manifest.h"
#include "build/socket_path.h"
#include "cbor/failure.h"
#include "notify.h"
#include "support/report.h"

namespace {

using zolva::String;

constexpr int kExitSuccess = 0;
constexpr int kExitSupervisorError = 1;
constexpr int kExitNoConnection = 2;
constexpr int kExitNoServiceName = 3;
constexpr int kExitTransport = 4;
constexpr int kExitSizeLimit = 5;
constexpr int kExitDecoding = 6;
constexpr int kExitUsage = 64;

constexpr std::string_view kUsage = "usage: zolva-notify [--service NAME] [--socket PATH] [--quiet]";

struct Options {
  const char* service = nullptr;
  const char* socket = nullptr;
  bool quiet = false;
  bool understood = true;
};

// Reads every argument, so that --quiet holds also for a bad command line.
Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--quiet") {
      options.quiet = true;
    } else if ((arg == "--service" || arg == "--socket") && i + 1 < argc) {
      (arg == "--service" ? options.service : options.socket) = argv[++i];
    } else {
      options.understood = false;
    }
  }
  return options;
}

struct Report {
  int status = kExitSuccess;
  String message;  // empty on success
};

Report said(int status, std::string_view first, std::string_view second = {}) {
  String message = zolva::make_string(first);
  message.append(second);
  return {status, std::move(message)};
}

Report connect_report(const zolva::rpc::ConnectFailure& failure) {
  using Kind = zolva::rpc::ConnectFailure::Kind;
  if (failure.kind() == Kind::Socket)
    return said(kExitNoConnection, "cannot create a socket: ", std::strerror(failure.error()));
  String message = zolva::make_string("cannot connect to ");
  // The path the exchange used: computed once, on its first use.
  const zolva::String& path = zolva::build::supervisor_socket_path(zolva::build::build_manifest().runtime_dir);
  zolva::cbor::append_quoted(message, path);
  message.append(": ");
  message.append(failure.kind() == Kind::InvalidInput ? "not usable as a socket address"
                                                      : std::strerror(failure.error()));
  return {kExitNoConnection, std::move(message)};
}

Report frame_report(const zolva::rpc::FrameFailure& failure) {
  if (!failure.is_transport()) {
    String message = zolva::make_string("size-limit failure: the response announces a body of ");
    zolva::cbor::append_decimal(message, false, failure.length());
    message.append(" bytes");
    return {kExitSizeLimit, std::move(message)};
  }
  const std::string_view text = failure.message();
  return said(kExitTransport, "transport failure: ", text.empty() ? std::strerror(failure.error()) : text);
}

Report outcome_report(const zolva::Outcome& outcome) {
  using zolva::OutcomeClass;
  switch (outcome.kind()) {
    case OutcomeClass::Success: return {};
    case OutcomeClass::SupervisorError:
      return said(kExitSupervisorError, "supervisor error: ", zolva::report::api_error_text(outcome.error()));
    case OutcomeClass::TransportFailure:
    case OutcomeClass::SizeLimitFailure: return frame_report(outcome.frame());
    case OutcomeClass::EncodingFailure: return said(kExitTransport, "the request could not be encoded");
    case OutcomeClass::DecodingFailure:
      return said(kExitDecoding,
                  "the response does not decode: ", zolva::report::decoding_failure_line(outcome.decoding()));
  }
  return {};
}

Report report(const zolva::NotifyResult& result) {
  using Kind = zolva::NotifyResult::Kind;
  switch (result.kind()) {
    case Kind::ConnectFailed: return connect_report(result.connect_failure());
    case Kind::NoServiceName:
      return said(kExitNoServiceName,
                  "no valid service name: ZOLVA_SERVICE (or --service) is unset or not valid UTF-8");
    case Kind::Exchanged: break;
  }
  return outcome_report(result.outcome());
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  if (!options.understood) {
    // Standard error is the last resort: a message it cannot take goes unsaid;
    // the exit status still tells.
    if (!options.quiet) (void)std::fprintf(stderr, "%.*s\n", static_cast<int>(kUsage.size()), kUsage.data());
    return kExitUsage;
  }
  // The options act through the variables they stand for, so the exchange is
  // the library's own, path rules included.
  if (options.service != nullptr) ::setenv("ZOLVA_SERVICE", options.service, 1);
  if (options.socket != nullptr) ::setenv("ZOLVA_SOCK", options.socket, 1);
  const Report outcome = report(zolva::notify());
  if (outcome.status != kExitSuccess && !options.quiet) {
    (void)std::fprintf(stderr, "zolva-notify: %.*s\n", static_cast<int>(outcome.message.size()),
                       outcome.message.data());
  }
  return outcome.status;
}
