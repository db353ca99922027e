// SPDX-License-Identifier: MIT
// The processes this process can see, as /proc shows them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zolva::tools {

// A process as /proc/PID/stat shows it.
struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  char state = 0;  // 'Z' for a zombie
  // In clock ticks since boot: with the pid, what tells this process from
  // a later one given the same number.
  unsigned long long start_time = 0;
};

// One process; nullopt when there is none (or its stat cannot be read).
std::optional<ProcessEntry> read_process(pid_t pid);
// Every process this process can see. `complete`, when given, is set false
// when /proc could not be read in full (out of descriptors, or memory):
// processes may be missing then. The directory is read first and closed,
// then each process's stat: never more than one descriptor at a time.
std::vector<ProcessEntry> read_process_table(bool* complete = nullptr);
// The command name of a process (its comm, as the kernel keeps it); empty
// when it cannot be read.
std::string process_name(pid_t pid);
// Whether a process (a zombie included) has this pid.
bool process_exists(pid_t pid);
// Whether /proc shows the process as a zombie, or as dead on its way out.
inline bool is_zombie(const ProcessEntry& entry) { return entry.state == 'Z' || entry.state == 'X'; }
// Now, as /proc counts start times: clock ticks since boot.
unsigned long long ticks_since_boot();

}  // namespace zolva::tools
