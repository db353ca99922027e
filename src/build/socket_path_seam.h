// Where the notify call finds the supervisor: the build manifest first, then
// the socket path, both process-wide and computed on the first call. Kept
// apart so the manifest-based path can replace it.
#pragma once

#include <string_view>

namespace zolva::build {

inline constexpr std::string_view kDefaultSocketPath = "/run/zolva/zolvad.sock";

// ZOLVA_SOCK when set and valid UTF-8, else kDefaultSocketPath. The first
// call in the process computes it; later calls and later changes to the
// environment do not.
std::string_view notify_socket_path();

}  // namespace zolva::build
