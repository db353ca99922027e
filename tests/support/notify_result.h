// SPDX-License-Identifier: MIT
// What a test asks of a NotifyResult: the part it expects, or null when the
// call ended another way (so that a test fails instead of aborting).
#pragma once

#include <optional>

#include "notify.h"

namespace zolva::test {

inline const Outcome* exchanged(const NotifyResult& result) {
  return result.kind() == NotifyResult::Kind::Exchanged ? &result.outcome() : nullptr;
}
inline const Outcome* exchanged(const std::optional<NotifyResult>& result) {
  return result ? exchanged(*result) : nullptr;
}

inline const rpc::ConnectFailure* connect_failed(const NotifyResult& result) {
  return result.kind() == NotifyResult::Kind::ConnectFailed ? &result.connect_failure() : nullptr;
}

}  // namespace zolva::test
