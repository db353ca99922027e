// SPDX-License-Identifier: MIT
// The ways a supervisor may answer one notify request, and what each comes
// to: the outcome of the exchange and the report of zolva-notify. The notify
// tests and the zolva-notify tests play the same table.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "notify.h"
#include "support/supervisor.h"

namespace zolva::test {

struct Answer {
  const char* name;
  Script script;
  OutcomeClass outcome;
  int tool_status;        // zolva-notify's exit status
  std::string tool_line;  // what zolva-notify writes to stderr, without the newline
  // A supervisor that stops reading inside the request sees only its start.
  bool reads_whole_request = true;
  // The error number of a transport failure; 0 when the supervisor closed
  // mid-frame, which is the unexpected end.
  int transport_error = 0;

  // Under AddressSanitizer an allocation beyond memory aborts instead of
  // failing, so the answer announcing one is not played there.
  bool runs_here() const;
};

std::vector<Answer> answers();

// The request body a notify call for `service` sends.
std::string notify_request(std::string_view service);

}  // namespace zolva::test
