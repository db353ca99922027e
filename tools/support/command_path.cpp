// SPDX-License-Identifier: MIT
#include "support/command_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace zolva::tools {

// Spelled out for EISDIR so that the words match those find_command() gives for a directory.
std::string exec_failure_words(int error) { return error == EISDIR ? "Is a directory" : std::strerror(error); }

CommandPath find_command(const std::string& name) {
  if (name.empty()) return {{}, 127, "not found"};
  if (name.find('/') != std::string::npos) {
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) {
      const int error = errno;
      return {{}, error == ENOENT ? 127 : 126, std::strerror(error)};
    }
    if (S_ISDIR(status.st_mode)) return {{}, 126, "Is a directory"};
    // The execute permission is not tested for a name with a slash; a file that may not be run
    // shows this when it is started.
    return {name, 0, {}};
  }
  const char* path_variable = std::getenv("PATH");
  // A PATH that is set but empty does not get the default: it is one empty entry, the current
  // directory.
  const std::string_view search = path_variable != nullptr ? path_variable : "/bin:/usr/bin";
  std::optional<std::string> not_executable;
  // Ends only after the piece without a colon behind it, so "/a::/b" yields "/a", "." and "/b",
  // and a trailing colon adds the current directory last.
  for (std::size_t start = 0;;) {
    const std::size_t colon = search.find(':', start);
    const std::string_view directory =
        search.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    const std::string candidate = (directory.empty() ? std::string(".") : std::string(directory)) + "/" + name;
    struct stat status {};
    // A directory that cannot be searched holds nothing for this user.
    if (::stat(candidate.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
      // AT_EACCESS tests with the effective user and group, which also decide whether exec is
      // allowed; plain access() uses the real ones.
      if (::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) return {candidate, 0, {}};
      // Keeps the first such file only, and goes on, as a later directory may hold one that can be
      // run.
      if (!not_executable) not_executable = candidate;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // Status 0 although the file cannot be run: starting it yields the actual error.
  if (not_executable) return {*not_executable, 0, {}};
  return {{}, 127, "not found"};
}

}  // namespace zolva::tools
