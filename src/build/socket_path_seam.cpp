#include "socket_path_seam.h"

#include <cstdlib>
#include <cstring>

#include "../memory.h"
#include "../utf8.h"

namespace zolva::build {

namespace {

// A copy that lives as long as the process.
std::string_view compute_socket_path() {
  const char* value = std::getenv("ZOLVA_SOCK");
  if (value == nullptr) return kDefaultSocketPath;
  const std::string_view text(value);
  if (!is_valid_utf8(text)) return kDefaultSocketPath;
  auto* copy = static_cast<char*>(allocate(text.size()));
  std::memcpy(copy, text.data(), text.size());
  return {copy, text.size()};
}

}  // namespace

std::string_view notify_socket_path() {
  // A function-local static: one thread computes it, others wait, and it is
  // trivially destructible, so nothing runs at exit.
  static const std::string_view path = compute_socket_path();
  return path;
}

}  // namespace zolva::build
