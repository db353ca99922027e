// SPDX-License-Identifier: MIT
// The response subcommand: the input as the body of a response frame,
// decoded and evaluated as the notify call does.
#include "outcome.h"
#include "rpc/response.h"
#include "support/inspect.h"
#include "support/report.h"

namespace zolva::tools {

int response_command(Input input) {
  auto decoded = rpc::decode_response(input);
  if (!decoded.ok()) {
    print_line(decoding_failure_line(decoded.error()));
    return kExitFailure;
  }
  const Outcome outcome = evaluate(std::move(decoded).value());
  if (outcome.kind() == OutcomeClass::Success) return print_line("success");
  std::string line = "supervisor-error ";
  line.append(api_error_text(outcome.error()));
  print_line(line);
  return kExitSupervisorError;
}

}  // namespace zolva::tools
