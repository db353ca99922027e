// SPDX-License-Identifier: MIT
// The supervisor's control socket path, fixed once per process: ZOLVA_SOCK
// when it is set and valid UTF-8, else "zolvad.sock" in the runtime directory.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/memory.h"
#include "base/result.h"
#include "rpc/connection.h"

namespace zolva::build {

// The socket's file name in the runtime directory.
inline constexpr std::string_view kSocketName = "zolvad.sock";

// `base` then `name`, with one "/" between unless `base` is empty or already
// ends in one; a `name` starting with "/" stands alone.
String join_path(std::string_view base, std::string_view name);

// The path for a given ZOLVA_SOCK value (null when unset).
String socket_path_for(const char* sock_variable, std::string_view runtime_dir);

// The supervisor's socket as the process keeps it: the path, and the socket
// address made from it once (rpc::make_address(), refused for a path that
// cannot be one; the refusal is reported only after a socket was created).
struct SupervisorSocket {
  String path;
  Result<rpc::SocketAddress, rpc::ConnectFailure> address;
};

// The process-wide socket. The first call reads ZOLVA_SOCK and uses
// `runtime_dir`; later calls return the same one and ignore both. Taken by
// reference: a later call does not even read it.
const SupervisorSocket& supervisor_socket(const String& runtime_dir);
// Its path.
inline const String& supervisor_socket_path(const String& runtime_dir) { return supervisor_socket(runtime_dir).path; }

}  // namespace zolva::build
