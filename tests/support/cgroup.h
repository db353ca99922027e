// SPDX-License-Identifier: MIT
// The cgroup v2 hierarchy as the readiness tests look at it: whether
// zolva-listen can make a cgroup here, and where a cgroup that a command
// reported (its /proc/self/cgroup line) is.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace zolva::test {

// Whether processes here may become child subreapers: a user-mode emulator
// may refuse it, and then what a command orphans goes to init.
bool subreaper_available();
// Whether a cgroup can be made below this process's own cgroup v2 (tried
// with one made and removed at once).
bool cgroup_available();
// The directory of the cgroup `path` ("/a/b", as /proc/PID/cgroup shows it)
// in this process's view of the hierarchy; nullopt without a cgroup2 mount.
std::optional<std::string> cgroup_directory(const std::string& path);
// The cgroup path in the "0::PATH" line of a copy of /proc/PID/cgroup;
// empty when there is none.
std::string cgroup_of(const std::string& proc_cgroup_text);

// A user id with no account and no process: for a command run as a user
// that owns nothing here. nullopt unless this process is root.
std::optional<uid_t> unused_uid();
// For run_tool's `prepare`: the tool runs as `uid` (group the same, no
// supplementary groups), with at most `processes` processes for that user
// when given, and first moved into the cgroup directory `cgroup` when given.
std::function<void()> run_as(uid_t uid, std::optional<unsigned long> processes = std::nullopt,
                             const std::string& cgroup = {});
// Whether any process of `uid` runs.
bool any_process_of(uid_t uid);
// Kills every process of `uid` (a test's own unused uid), and waits until
// none is left.
void kill_processes_of(uid_t uid);

// A cgroup that a test makes below its own, delegated to `uid` (its
// directory and the files a delegate writes given to that user), as a
// service manager delegates one. Removed with everything in it and below it
// at the end.
class DelegatedCgroup {
 public:
  explicit DelegatedCgroup(uid_t uid);
  ~DelegatedCgroup();
  DelegatedCgroup(const DelegatedCgroup&) = delete;
  DelegatedCgroup& operator=(const DelegatedCgroup&) = delete;

  // Empty when it could not be made.
  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
};

}  // namespace zolva::test
