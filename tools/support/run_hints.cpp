// SPDX-License-Identifier: MIT
#include "support/run_hints.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/fd.h"

namespace zolva::tools {

namespace {

// The program `command` names, as execvp finds it; empty when none.
std::string program_path(std::string_view command) {
  if (command.find('/') != std::string_view::npos) return std::string(command);
  const char* search = std::getenv("PATH");
  const std::string_view path = search != nullptr ? search : "/bin:/usr/bin";
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::string_view directory = path.substr(start, end - start);
    std::string candidate = std::string(directory.empty() ? "." : directory) + "/" + std::string(command);
    struct stat status {};
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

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

bool optional_library_missing(std::string_view command) {
  const std::string program = program_path(command);
  // The soname as the dlopen note of zolva-optional.h gives it.
  if (program.empty() || !file_holds(program, R"("soname":["libzolva.so.0"])")) return false;
  void* library = ::dlopen("libzolva.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return true;
  (void)::dlclose(library);
  return false;
}

}  // namespace zolva::tools
