// SPDX-License-Identifier: MIT
// The response subcommand: the input as the body of a response frame,
// judged as the notify call judges it, its shortcuts for the plainest
// answers included.
#include "outcome.h"
#include "support/inspect.h"
#include "support/report.h"

namespace zolva::tools {

int response_command(Input input) {
  const Outcome outcome = judge_response(input);
  if (outcome.kind() == OutcomeClass::DecodingFailure) {
    print_line(decoding_failure_line(outcome.decoding()));
    return kExitFailure;
  }
  if (outcome.kind() == OutcomeClass::Success) return print_line("success");
  std::string line = "supervisor-error ";
  line.append(api_error_text(outcome.error()));
  print_line(line);
  return kExitSupervisorError;
}

}  // namespace zolva::tools
