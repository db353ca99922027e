// SPDX-License-Identifier: MIT
#include "support/cgroup.h"

#include "support/child.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace zolva::test {

// The entry starting with "0::" is the cgroup v2 one: "0::/a/b" yields "/a/b", while a v1 line
// such as "4:memory:/a" is passed over. Empty when there is no v2 entry.
std::string cgroup_of(const std::string& proc_cgroup_text) {
  std::istringstream lines(proc_cgroup_text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("0::")) return line.substr(3);
  }
  return {};
}

// Translates a cgroup path into a directory through the mount table. A mount may show just a
// subtree: with root "/a" mounted at "/mnt", path "/a/b" becomes "/mnt/b".
std::optional<std::string> cgroup_directory(const std::string& path) {
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    // The number of optional fields before the " - " varies, so the line is cut there and only the
    // five leading fields are parsed.
    const std::size_t separator = line.find(" - cgroup2 ");
    if (separator == std::string::npos) continue;
    std::istringstream fields(line.substr(0, separator));
    std::string id, parent, device, root, mount_point;
    if (!(fields >> id >> parent >> device >> root >> mount_point)) continue;
    if (root == "/") return mount_point + (path == "/" ? "" : path);
    if (path == root) return mount_point;
    // The added slash keeps root "/a" from matching path "/ab".
    if (path.starts_with(root + "/")) return mount_point + path.substr(root.size());
  }
  return std::nullopt;
}

bool subreaper_available() {
  // Tried in a child because the setting would otherwise stick to the test process; the static
  // keeps the answer for later calls.
  static const bool available =
      run_in_child([] { _exit(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0 ? 0 : 1); }).exited(0);
  return available;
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
    // The kernel fills a new cgroup directory with its control files. On an ordinary filesystem
    // mkdir would work too, but this file would be absent.
    const bool procs = ::stat((probe + "/cgroup.procs").c_str(), &status) == 0;
    // rmdir stands first so that the probe is removed even when procs is false.
    return ::rmdir(probe.c_str()) == 0 && procs;
  }();
  return available;
}

namespace {

std::string own_directory() {
  std::ifstream own("/proc/self/cgroup");
  std::ostringstream text;
  text << own.rdbuf();
  const std::string path = cgroup_of(text.str());
  if (path.empty()) return {};
  return cgroup_directory(path).value_or(std::string());
}

std::vector<long> processes_of(uid_t uid) {
  std::vector<long> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat status {};
    // A process may end between the listing and the stat; the failed stat then skips it.
    if (::stat(entry.path().c_str(), &status) == 0 && status.st_uid == uid) found.push_back(std::stol(name));
  }
  return found;
}

// Removes every cgroup below `directory`, deepest first, then it.
void remove_tree(const std::string& directory) {
  // With an error code the iterator does not throw on a directory that cannot be opened. Control
  // files need no unlinking, but rmdir refuses a cgroup that still has children, hence the
  // recursion first.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ignored)) {
    if (entry.is_directory(ignored)) remove_tree(entry.path());
  }
  (void)::rmdir(directory.c_str());
}

}  // namespace

std::optional<uid_t> unused_uid() {
  if (::geteuid() != 0) return std::nullopt;
  // Starting from the pid spreads concurrent runs apart: pid 12345 starts at 47345. The number
  // must be free as a group too, since run_as uses it for both.
  for (uid_t uid = 47000 + static_cast<uid_t>(::getpid() % 1000);; ++uid) {
    if (::getpwuid(uid) == nullptr && ::getgrgid(uid) == nullptr && processes_of(uid).empty()) return uid;
  }
}

// The returned function changes the process that calls it, so it belongs in a child. Order
// matters: joining the cgroup and setting groups need privileges that the final setresuid gives
// up. A failed step exits with 125 instead of running on with the wrong identity or limits.
std::function<void()> run_as(uid_t uid, std::optional<unsigned long> processes, const std::string& cgroup) {
  return [uid, processes, cgroup] {
    if (!cgroup.empty()) {
      std::ofstream procs(cgroup + "/cgroup.procs");
      // The flush forces the write now, so that a refusal by the kernel shows in the stream state
      // checked next.
      procs << ::getpid() << std::flush;
      if (!procs) _exit(125);
    }
    if (processes) {
      const rlimit limit{*processes, *processes};
      if (::setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(125);
    }
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
      _exit(125);
    }
  };
}

bool any_process_of(uid_t uid) { return !processes_of(uid).empty(); }

void kill_processes_of(uid_t uid) {
  // Repeated because a process may fork between listing and kill, and a killed one stays listed
  // until reaped. Gives up after 1000 rounds, about 10 seconds of sleeping.
  for (int round = 0; round < 1000; ++round) {
    const std::vector<long> left = processes_of(uid);
    if (left.empty()) return;
    for (const long pid : left) (void)::kill(static_cast<pid_t>(pid), SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// If any step fails, directory_ stays or becomes empty, and the destructor then does nothing.
DelegatedCgroup::DelegatedCgroup(uid_t uid) {
  const std::string own = own_directory();
  if (own.empty()) return;
  const std::string directory = own + "/zolva-test." + std::to_string(::getpid()) + "." + std::to_string(uid);
  if (::mkdir(directory.c_str(), 0755) != 0) return;
  directory_ = directory;
  // The empty entry is the directory itself. Owning it and these files lets the uid create cgroups
  // below and move processes among them.
  for (const char* file : {"", "/cgroup.procs", "/cgroup.threads", "/cgroup.subtree_control"}) {
    if (::chown((directory + file).c_str(), uid, uid) != 0) {
      remove_tree(directory_);
      directory_.clear();
      return;
    }
  }
}

DelegatedCgroup::~DelegatedCgroup() {
  if (directory_.empty()) return;
  {
    std::ofstream kill(directory_ + "/cgroup.kill");
    // Kills the processes of the whole subtree, including cgroups made below.
    kill << "1" << std::flush;
  }
  // Killed processes leave a moment later, and rmdir fails while any remain, so this waits up to
  // 2000 times 5 ms, about 10 seconds, for the subtree to empty.
  for (int round = 0; round < 2000; ++round) {
    std::ifstream events(directory_ + "/cgroup.events");
    std::ostringstream text;
    text << events.rdbuf();
    if (text.str().find("populated 0") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  remove_tree(directory_);
}

}  // namespace zolva::test
