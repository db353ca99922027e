// The process-wide socket path the notify call connects to, computed on the
// first call. Kept apart so the path derived from the build manifest can
// replace it: the manifest is to be obtained here, before the path.
#pragma once

#include <string_view>

namespace zolva::build {

inline constexpr std::string_view kDefaultSocketPath = "/run/zolva/zolvad.sock";

// ZOLVA_SOCK when set and valid UTF-8, else kDefaultSocketPath. The first
// call in the process computes it; later calls and later changes to the
// environment do not.
std::string_view notify_socket_path();

}  // namespace zolva::build
