// SPDX-License-Identifier: MIT
#include "build/socket_path.h"

#include <atomic>
#include <cstdlib>
#include <utility>

#include "base/utf8.h"
#include "build/once.h"

namespace zolva::build {

namespace {

constinit OnceSlot<SupervisorSocket> path_slot;
// How often this process (with the memory it was forked with) began
// computing the path: for the tests, which read it through
// supervisor_socket_path_computations().
constinit std::atomic<std::uint32_t> path_computations{0};

}  // namespace

String join_path(std::string_view base, std::string_view name) {
  if (name.starts_with('/')) return make_string(name);
  String path;
  path.reserve(base.size() + 1 + name.size());
  path.append(base);
  if (!base.empty() && !base.ends_with('/')) path.push_back('/');
  path.append(name);
  return path;
}

String socket_path_for(const char* sock_variable, std::string_view runtime_dir) {
  if (sock_variable != nullptr) {
    const std::string_view value(sock_variable);
    // A set value is used whole, never joined to `runtime_dir`; one that is not valid UTF-8 falls
    // through as if unset.
    if (is_valid_utf8(value)) return make_string(value);
  }
  return join_path(runtime_dir, kSocketName);
}

const SupervisorSocket& supervisor_socket(const String& runtime_dir) {
  return path_slot.get([&runtime_dir] {
    path_computations.fetch_add(1, std::memory_order_relaxed);
    String path = socket_path_for(std::getenv("ZOLVA_SOCK"), runtime_dir);
    auto address = rpc::make_address(path);
    return SupervisorSocket{std::move(path), std::move(address)};
  });
}

// For the tests, which declare it (tests/support/slot_counts.h).
std::uint32_t supervisor_socket_path_computations() noexcept {
  return path_computations.load(std::memory_order_relaxed);
}

}  // namespace zolva::build
