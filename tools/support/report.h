// SPDX-License-Identifier: MIT
// How the tools show what a response came to: a supervisor error as its
// variant and fields, and a body that did not decode as its failure line.
#pragma once

#include <string>

#include "error/api_error.h"
#include "error/decode.h"

namespace zolva::tools {

// "NotFound", "Io message=\"disk full\"", "Exited exit_code=-1": the variant
// name, then each field in declaration order as name=VALUE, texts as JSON
// strings and integers in decimal.
std::string api_error_text(const ApiError& error);

// The reader's failure line ("failure semantic: ..." and so on), or for the
// error payload rules "failure apierror CLASS: TEXT".
std::string decoding_failure_line(const ApiDecodeError& failure);

}  // namespace zolva::tools
