#include "response_seam.h"

namespace zolva::rpc {

// Until responses are decoded, any complete frame counts as an answer.
Outcome handle_response(Body&& body) {
  Body released = std::move(body);
  return Outcome::success();
}

}  // namespace zolva::rpc
