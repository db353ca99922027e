// SPDX-License-Identifier: MIT
// A cgroup v2 of the command's own, made below this process's cgroup: the
// kernel's account of every process the command starts, whatever session,
// group or user it moves to.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"

namespace zolva::tools {

class Cgroup {
 public:
  using Clock = std::chrono::steady_clock;

  // Makes a new cgroup "zolva-listen.PID.N" below this process's own in the
  // cgroup v2 hierarchy (found from /proc/self/cgroup and
  // /proc/self/mountinfo), and opens it. Enables no controller. nullopt
  // with `problem` saying why where there is none to make.
  static std::optional<Cgroup> make(std::string& problem);

  Cgroup(Cgroup&& other) noexcept = default;
  Cgroup& operator=(Cgroup&& other) noexcept = default;
  Cgroup(const Cgroup&) = delete;
  Cgroup& operator=(const Cgroup&) = delete;
  // Removes it, should it still be there and empty.
  ~Cgroup() { (void)remove(); }

  // Its directory, for clone3's CLONE_INTO_CGROUP.
  int directory() const { return directory_.get(); }
  // Its cgroup.procs, open for writing: a child that writes "0" to it joins.
  int procs() const { return procs_.get(); }
  // Where it is, for a line that names it.
  const std::string& path() const { return path_; }

  // Whether process `pid` is in it or in a cgroup below it, as
  // /proc/PID/cgroup says.
  bool holds(pid_t pid) const;
  // Every process in it or in a cgroup below it; `complete` false when a
  // list could not be read.
  std::vector<pid_t> members(bool& complete) const;
  // Whether any process is in it or below it (cgroup.events).
  bool populated() const;
  // Freezes (or thaws) it and all below it; with `on`, waits up to `limit`
  // for every process to be frozen. Whether it is frozen (thawed) then.
  bool freeze(bool on, std::chrono::milliseconds limit) const;
  // Kills every process in it and below it at once (cgroup.kill); false
  // where the kernel lacks the file.
  bool kill() const;
  // Waits until no process is left in it, or `limit`; whether none is left.
  bool wait_until_empty(Clock::time_point limit) const;
  // Removes the cgroups the command made below it, then it; whether it is
  // gone. Once gone, later calls do nothing.
  bool remove();
  bool removed() const { return !directory_.valid(); }

 private:
  Cgroup() = default;
  // Waits up to `limit` for cgroup.events to show `line`.
  bool wait_for_event(const char* line, Clock::time_point limit) const;

  std::string path_;
  std::string in_hierarchy_;  // its path as /proc/PID/cgroup shows it
  std::string name_;
  UniqueFd parent_;  // the directory it was made in
  UniqueFd directory_;
  UniqueFd procs_;
  UniqueFd events_;
};

}  // namespace zolva::tools
