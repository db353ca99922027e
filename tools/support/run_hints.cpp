// SPDX-License-Identifier: MIT
#include "support/run_hints.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "base/fd.h"
#include "support/command_path.h"

namespace zolva::tools {

namespace {

// Whether the file holds `needle`, read a block at a time.
bool file_holds(const std::string& path, std::string_view needle) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return false;
  std::string window;
  char block[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), block, sizeof block);
    if (n <= 0) return false;
    window.append(block, static_cast<std::size_t>(n));
    if (window.find(needle) != std::string::npos) return true;
    // What could be the start of a needle cut by the block's end.
    window.erase(0, window.size() - std::min(window.size(), needle.size() - 1));
  }
}

}  // namespace

bool optional_library_missing(const std::string& command) {
  const CommandPath program = find_command(command);
  // The soname as the dlopen note of zolva-optional.h gives it.
  if (program.status != 0 || !file_holds(program.path, R"("soname":["libzolva.so.0"])")) return false;
  // Looked for as the header looks for it: the library, then its function.
  void* library = ::dlopen("libzolva.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return true;
  const bool missing = ::dlsym(library, "Zolva_Notify") == nullptr;
  (void)::dlclose(library);
  return missing;
}

}  // namespace zolva::tools
