// SPDX-License-Identifier: MIT
// The cgroup v2 hierarchy as the readiness tests look at it: whether
// zolva-listen can make a cgroup here, and where a cgroup that a command
// reported (its /proc/self/cgroup line) is.
#pragma once

#include <optional>
#include <string>

namespace zolva::test {

// Whether a cgroup can be made below this process's own cgroup v2 (tried
// with one made and removed at once).
bool cgroup_available();
// The directory of the cgroup `path` ("/a/b", as /proc/PID/cgroup shows it)
// in this process's view of the hierarchy; nullopt without a cgroup2 mount.
std::optional<std::string> cgroup_directory(const std::string& path);
// The cgroup path in the "0::PATH" line of a copy of /proc/PID/cgroup;
// empty when there is none.
std::string cgroup_of(const std::string& proc_cgroup_text);

}  // namespace zolva::test
