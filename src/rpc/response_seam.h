// Response handling: turns the body of the supervisor's response frame into
// the notify outcome. Kept apart so the response decoding can replace it.
#pragma once

#include "../outcome.h"
#include "connection.h"

namespace zolva::rpc {

// Takes the response body and releases it whatever the outcome. Yields
// success, a supervisor error or a decoding failure.
Outcome handle_response(Body&& body);

}  // namespace zolva::rpc
