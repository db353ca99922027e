// SPDX-License-Identifier: MIT
#include "support/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zolva::tools {

namespace {

// The first line of /proc/PID/stat; false when it cannot be read, with
// errno telling why.
bool read_stat_line(pid_t pid, char (&line)[512], ssize_t& size) {
  char path[64];
  (void)std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  do {
    // One byte is kept back for the terminator. A longer line is cut off, which does no harm as
    // long as the cut falls after the start time, the last field parsed.
    size = ::read(fd, line, sizeof line - 1);
  } while (size < 0 && errno == EINTR);
  // close() may change errno, and read_process_table() and ProcessHandle::signal() look at it to
  // tell a shortage of descriptors from a process that has ended.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (size <= 0) return false;
  line[size] = '\0';
  return true;
}

// "pid (comm) state ppid pgrp session ...": comm may hold anything, so the
// fields are read from its last closing parenthesis.
std::optional<ProcessEntry> parse_stat(pid_t pid, const char* line) {
  const char* end_of_name = std::strrchr(line, ')');
  if (end_of_name == nullptr) return std::nullopt;
  // ") S 1234 1234 1234": the state, the parent, the group, the session.
  if (end_of_name[1] != ' ' || end_of_name[2] == '\0' || end_of_name[3] != ' ') return std::nullopt;
  ProcessEntry entry;
  entry.pid = pid;
  entry.state = end_of_name[2];
  char* end = nullptr;
  entry.parent = static_cast<pid_t>(std::strtol(end_of_name + 4, &end, 10));
  if (*end != ' ') return std::nullopt;
  const char* group_text = end + 1;
  entry.group = static_cast<pid_t>(std::strtol(group_text, &end, 10));
  if (end == group_text || *end != ' ') return std::nullopt;
  const char* session_text = end + 1;
  entry.session = static_cast<pid_t>(std::strtol(session_text, &end, 10));
  if (end == session_text) return std::nullopt;
  // The start time is the 22nd field, the 16th after the session.
  const char* field = end;
  // `end` is on the space before field 7, and each step moves to the space before the next field,
  // so 15 steps reach the space before field 22.
  for (int skipped = 0; skipped < 15; ++skipped) {
    field = std::strchr(field + 1, ' ');
    if (field == nullptr) return std::nullopt;
  }
  const char* start_text = field + 1;
  entry.start_time = std::strtoull(start_text, &end, 10);
  if (end == start_text) return std::nullopt;
  return entry;
}

}  // namespace

std::optional<ProcessEntry> read_process(pid_t pid) {
  char line[512];
  ssize_t size = 0;
  if (!read_stat_line(pid, line, size)) return std::nullopt;
  return parse_stat(pid, line);
}

std::vector<ProcessEntry> read_process_table(bool* complete) {
  std::vector<ProcessEntry> table;
  std::vector<pid_t> pids;
  bool all_read = true;
  if (DIR* proc = ::opendir("/proc")) {
    for (;;) {
      // readdir() returns null both at the end and on failure; only errno, cleared beforehand,
      // tells them apart.
      errno = 0;
      const dirent* entry = ::readdir(proc);
      if (entry == nullptr) {
        if (errno != 0) all_read = false;
        break;
      }
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      pids.push_back(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
    }
    ::closedir(proc);
  } else {
    all_read = false;
  }
  table.reserve(pids.size());
  // The table is no single instant: a process that ends before its turn is left out, and one
  // started after the listing is missed, with `complete` still true.
  for (const pid_t pid : pids) {
    // A line that fails to parse need not set errno, so a value left by an earlier process would
    // be taken for this one's.
    errno = 0;
    if (const auto process = read_process(pid)) {
      table.push_back(*process);
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) {
      all_read = false;
    }
  }
  if (complete != nullptr) *complete = all_read;
  return table;
}

std::string process_name(pid_t pid) {
  char line[512];
  ssize_t size = 0;
  if (!read_stat_line(pid, line, size)) return {};
  const char* start = std::strchr(line, '(');
  const char* end = std::strrchr(line, ')');
  if (start == nullptr || end == nullptr || end < start) return {};
  // From the first '(' to the last ')', both left out: "7 (a) b) S" gives "a) b".
  return std::string(start + 1, end);
}

// Signal 0 sends nothing and only checks; EPERM still proves the process is there. `pid` must be
// positive, since kill() takes 0 and negative numbers for groups.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

unsigned long long ticks_since_boot() {
  timespec now{};
  (void)::clock_gettime(CLOCK_BOOTTIME, &now);
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  // Nanoseconds in a tick: at 100 ticks a second, 10000000, so 12.345 s since boot gives 1234,
  // rounded down.
  const unsigned long long per_tick =
      1000000000ULL / static_cast<unsigned long long>(ticks_per_second > 0 ? ticks_per_second : 100);
  return (static_cast<unsigned long long>(now.tv_sec) * 1000000000ULL + static_cast<unsigned long long>(now.tv_nsec)) /
         per_tick;
}

}  // namespace zolva::tools
