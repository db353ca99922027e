// SPDX-License-Identifier: MIT
// The supervisor's control socket path, fixed once per process: ZOLVA_SOCK
// when it is set and valid UTF-8, else "zolvad.sock" in the runtime directory.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/memory.h"

namespace zolva::build {

// The socket's file name in the runtime directory.
inline constexpr std::string_view kSocketName = "zolvad.sock";

// `base` then `name`, with one "/" between unless `base` is empty or already
// ends in one; a `name` starting with "/" stands alone.
String join_path(std::string_view base, std::string_view name);

// The path for a given ZOLVA_SOCK value (null when unset).
String socket_path_for(const char* sock_variable, std::string_view runtime_dir);

// The process-wide path. The first call reads ZOLVA_SOCK and uses
// `runtime_dir`; later calls return the same path and ignore both.
const String& supervisor_socket_path(std::string_view runtime_dir);

// How often this process has computed the path (0 or 1).
std::uint32_t supervisor_socket_path_computations() noexcept;

}  // namespace zolva::build
