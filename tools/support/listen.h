// SPDX-License-Identifier: MIT
// zolva-listen's two programs: serving any number of clients as a stand-in
// supervisor, and the readiness test run of a command.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/diagnostic.h"
#include "support/process_group.h"
#include "support/replies.h"
#include "support/statuses.h"

namespace zolva::tools {

// Serving: how long a client may take to send its whole request.
inline constexpr std::chrono::milliseconds kDefaultClientTimeout = std::chrono::seconds(10);
// A readiness test run: how long the command may take to notify, how long
// its processes have after SIGTERM, and how long one client may take to
// bring its request.
inline constexpr std::chrono::milliseconds kDefaultRunTimeout = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kGracePeriod = std::chrono::seconds(3);
inline constexpr std::chrono::milliseconds kRunRequestTimeLimit = std::chrono::seconds(5);

struct ListenOptions {
  std::string socket_path;
  std::optional<unsigned long long> count;
  std::optional<Reply> reply = ok_reply();  // none: --no-reply
  std::chrono::milliseconds client_timeout = kDefaultClientTimeout;
  bool json = false;
  // A readiness test run when not empty.
  std::span<char* const> command;
  std::chrono::milliseconds timeout = kDefaultRunTimeout;
  std::optional<std::string> service;
  bool wait = false;
  bool forking = false;  // COMMAND daemonizes: its exit 0 is no failure
  ContainmentChoice contain = ContainmentChoice::Any;
};

// Without a command: serves until the count is reached or a signal ends it.
int serve(const ListenOptions& options);
// With one: the exit status of the run, everything it made removed.
int readiness_run(const ListenOptions& options);

// "zolva-listen: LINE" on standard error, the last resort: a line it cannot
// take goes unsaid. With a hint, what to do about it follows, indented on a
// second line in brackets. Nothing in the line can steer a terminal.
inline void say(const std::string& line, std::string_view hint = {}) { diagnose("zolva-listen", line, hint); }

}  // namespace zolva::tools
