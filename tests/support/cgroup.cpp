// SPDX-License-Identifier: MIT
#include "support/cgroup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace zolva::test {

std::string cgroup_of(const std::string& proc_cgroup_text) {
  std::istringstream lines(proc_cgroup_text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("0::")) return line.substr(3);
  }
  return {};
}

std::optional<std::string> cgroup_directory(const std::string& path) {
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    const std::size_t separator = line.find(" - cgroup2 ");
    if (separator == std::string::npos) continue;
    std::istringstream fields(line.substr(0, separator));
    std::string id, parent, device, root, mount_point;
    if (!(fields >> id >> parent >> device >> root >> mount_point)) continue;
    if (root == "/") return mount_point + (path == "/" ? "" : path);
    if (path == root) return mount_point;
    if (path.starts_with(root + "/")) return mount_point + path.substr(root.size());
  }
  return std::nullopt;
}

bool cgroup_available() {
  static const bool available = [] {
    std::ifstream own("/proc/self/cgroup");
    std::ostringstream text;
    text << own.rdbuf();
    const std::string path = cgroup_of(text.str());
    if (path.empty()) return false;
    const auto directory = cgroup_directory(path);
    if (!directory) return false;
    const std::string probe = *directory + "/zolva-test." + std::to_string(::getpid());
    if (::mkdir(probe.c_str(), 0755) != 0) return false;
    struct stat status {};
    const bool procs = ::stat((probe + "/cgroup.procs").c_str(), &status) == 0;
    return ::rmdir(probe.c_str()) == 0 && procs;
  }();
  return available;
}

}  // namespace zolva::test
