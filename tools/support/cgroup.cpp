// SPDX-License-Identifier: MIT
#include "support/cgroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace zolva::tools {

namespace {

// The whole of a small file under a directory descriptor; nullopt when it
// cannot be read.
std::optional<std::string> read_at(int directory, const char* name) {
  // UniqueFd closes the descriptor on each return below, including the error paths.
  const UniqueFd fd(::openat(directory, name, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buffer[4096];
  // A read may give only part of the file, so the pieces are appended until read returns 0, the
  // end of the file. A signal's EINTR just repeats the read.
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// Writes the text, without its terminating null, in one call, since a cgroup control file takes
// each write as one whole value. A short write counts as failure.
bool write_at(int directory, const char* name, const char* text) {
  const UniqueFd fd(::openat(directory, name, O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  const std::size_t size = std::strlen(text);
  ssize_t n;
  do {
    n = ::write(fd.get(), text, size);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(size);
}

// cgroup.events, read again from its start.
std::string read_events(int events) {
  char buffer[256];
  ssize_t n;
  do {
    // Reading at offset 0 leaves the descriptor's position alone, so the one open descriptor
    // serves every call and each sees the current contents.
    n = ::pread(events, buffer, sizeof buffer - 1, 0);
  } while (n < 0 && errno == EINTR);
  // A failed read gives an empty string, in which has_line finds nothing; callers therefore treat
  // the state they look for as not reached.
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool has_line(const std::string& text, const char* line) {
  std::istringstream lines(text);
  for (std::string each; std::getline(lines, each);) {
    // The whole line must be equal: "populated 0" matches neither "populated 1" nor a longer line
    // that contains it.
    if (each == line) return true;
  }
  return false;
}

// A mountinfo field with its octal escapes (\040 for a space) undone.
std::string unescape_mount_field(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // An escape needs three characters after the backslash, or it is copied as it stands. For
    // "\040", strtol reads "040" in base 8 as 32, a space, and i skips the digits.
    if (field[i] == '\\' && i + 3 < field.size()) {
      out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// This process's cgroup in the v2 hierarchy: the path of "0::PATH".
std::optional<std::string> own_cgroup() {
  std::ifstream file("/proc/self/cgroup");
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("0::")) return line.substr(3);
  }
  return std::nullopt;
}

// Where the cgroup v2 hierarchy shows `cgroup` (a path in it): the mount
// point of a cgroup2 mount whose root holds it, and the rest of the path.
std::optional<std::string> cgroup_directory(const std::string& cgroup) {
  std::ifstream file("/proc/self/mountinfo");
  for (std::string line; std::getline(file, line);) {
    // The number of optional fields before " - " varies, so the filesystem type is found from this
    // separator and not by counting fields.
    const std::size_t separator = line.find(" - ");
    if (separator == std::string::npos) continue;
    std::istringstream after(line.substr(separator + 3));
    std::string type;
    after >> type;
    if (type != "cgroup2") continue;
    std::istringstream fields(line.substr(0, separator));
    std::string id, parent, device, root, mount_point;
    if (!(fields >> id >> parent >> device >> root >> mount_point)) continue;
    root = unescape_mount_field(root);
    mount_point = unescape_mount_field(mount_point);
    // With the mount at /sys/fs/cgroup, "/a/b" gives /sys/fs/cgroup/a/b, while "/" adds nothing
    // and so leaves no trailing slash.
    if (root == "/") return mount_point + (cgroup == "/" ? "" : cgroup);
    if (cgroup == root) return mount_point;
    // A mount may show only a subtree: with root "/a", "/a/b" becomes the mount point plus "/b".
    // The added slash keeps "/ab" from passing as a child of "/a".
    if (cgroup.starts_with(root + "/")) return mount_point + cgroup.substr(root.size());
  }
  return std::nullopt;
}

// The names of the cgroups right below `directory`; nullopt when it cannot
// be listed.
std::optional<std::vector<std::string>> child_directories(int directory) {
  // Opening "." gives a separate directory stream position, so listing always starts at the first
  // entry, and closedir closes this descriptor without touching the caller's.
  const int copy = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return std::nullopt;
  DIR* entries = ::fdopendir(copy);
  if (entries == nullptr) {
    ::close(copy);
    return std::nullopt;
  }
  std::vector<std::string> children;
  while (const dirent* entry = ::readdir(entries)) {
    if (entry->d_type == DT_DIR && std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      children.emplace_back(entry->d_name);
    }
  }
  ::closedir(entries);
  return children;
}

// Appends the processes of this cgroup, then recurses into its children. A failure clears
// `complete` but keeps what was found; it is never set to true here, so the caller must do that
// first.
void collect_members(int directory, std::vector<pid_t>& members, bool& complete, int depth) {
  const auto procs = read_at(directory, "cgroup.procs");
  if (!procs) {
    complete = false;
  } else {
    std::istringstream numbers(*procs);
    for (long pid = 0; numbers >> pid;) members.push_back(static_cast<pid_t>(pid));
  }
  // A cgroup holds at most a few levels the command made; the bound only
  // guards against a tree changed while it is read.
  if (depth > 64) return;
  const auto children = child_directories(directory);
  if (!children) {
    complete = false;
    return;
  }
  for (const std::string& child : *children) {
    const UniqueFd below(::openat(directory, child.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!below.valid()) {
      // ENOENT means the child was removed after it was listed, which leaves no list unread.
      if (errno != ENOENT) complete = false;
      continue;
    }
    collect_members(below.get(), members, complete, depth + 1);
  }
}

// Removes every cgroup below `directory`, deepest first; whether all went.
bool remove_below(int directory, int depth) {
  if (depth > 64) return false;
  const auto children = child_directories(directory);
  if (!children) return false;
  bool all = true;
  for (const std::string& child : *children) {
    const UniqueFd below(::openat(directory, child.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The recursive call stands before `&& all` so that an earlier failure does not short-circuit
    // it and leave the remaining subtrees untouched.
    if (below.valid()) all = remove_below(below.get(), depth + 1) && all;
    if (::unlinkat(directory, child.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) all = false;
  }
  return all;
}

}  // namespace

// Locates this process's cgroup, turns it into a directory path, makes a uniquely named child and
// opens the descriptors the other methods use. Until directory_ is open, removed() is true, so an
// early return destroys `made` without removing anything.
std::optional<Cgroup> Cgroup::make(std::string& problem) {
  const auto own = own_cgroup();
  if (!own || own->empty() || own->front() != '/') {
    problem = "no cgroup v2 hierarchy (no \"0::\" line in /proc/self/cgroup)";
    return std::nullopt;
  }
  const auto where = cgroup_directory(*own);
  if (!where) {
    problem = "no cgroup2 mount in /proc/self/mountinfo shows this process's cgroup " + *own;
    return std::nullopt;
  }
  Cgroup made;
  made.parent_ = UniqueFd(::open(where->empty() ? "/" : where->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!made.parent_.valid()) {
    problem = *where + ": " + std::strerror(errno);
    return std::nullopt;
  }
  static unsigned serial = 0;
  for (int tries = 0;; ++tries) {
    made.name_ = "zolva-listen." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    // mkdirat both tests for the name and claims it, leaving no gap between the two. EEXIST moves
    // on to the next serial number; any other error ends the attempt.
    if (::mkdirat(made.parent_.get(), made.name_.c_str(), 0755) == 0) break;
    if (errno != EEXIST || tries > 100) {
      problem = *where + "/" + made.name_ + ": " + std::strerror(errno);
      return std::nullopt;
    }
  }
  made.path_ = *where + "/" + made.name_;
  // At the hierarchy's root the prefix is empty, giving "/NAME" and not "//NAME", which would
  // never equal the path that holds() reads.
  made.in_hierarchy_ = (*own == "/" ? std::string() : *own) + "/" + made.name_;
  made.directory_ = UniqueFd(::openat(made.parent_.get(), made.name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (made.directory_.valid()) {
    made.procs_ = UniqueFd(::openat(made.directory_.get(), "cgroup.procs", O_WRONLY | O_CLOEXEC));
    made.events_ = UniqueFd(::openat(made.directory_.get(), "cgroup.events", O_RDONLY | O_CLOEXEC));
  }
  if (!made.directory_.valid() || !made.procs_.valid() || !made.events_.valid()) {
    // The message is built before unlinkat, which may overwrite errno.
    problem = made.path_ + ": " + std::strerror(errno);
    (void)::unlinkat(made.parent_.get(), made.name_.c_str(), AT_REMOVEDIR);
    // Makes removed() true, so the destructor does not try the removal again.
    made.directory_.reset();
    return std::nullopt;
  }
  return made;
}

std::vector<pid_t> Cgroup::members(bool& complete) const {
  std::vector<pid_t> found;
  complete = true;
  if (!removed()) collect_members(directory_.get(), found, complete, 0);
  // The kernel promises neither order nor uniqueness in cgroup.procs, and a process that moves
  // during the walk can turn up in two cgroups.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

bool Cgroup::holds(pid_t pid) const {
  if (removed()) return false;
  std::ifstream file("/proc/" + std::to_string(pid) + "/cgroup");
  for (std::string line; std::getline(file, line);) {
    if (!line.starts_with("0::")) continue;
    const std::string_view path = std::string_view(line).substr(3);
    // The index is in range: a path that starts with in_hierarchy_ but differs from it is longer.
    // The slash test keeps "/x.1" from holding a process in "/x.10".
    return path == in_hierarchy_ || (path.starts_with(in_hierarchy_) && path[in_hierarchy_.size()] == '/');
  }
  return false;
}

// Only a line saying "populated 0" counts as empty, so an unreadable cgroup.events reports
// processes as present.
bool Cgroup::populated() const { return !removed() && !has_line(read_events(events_.get()), "populated 0"); }

// Reads before it looks at the clock, so a state already reached gives true even when `limit` has
// passed.
bool Cgroup::wait_for_event(const char* line, Clock::time_point limit) const {
  for (;;) {
    if (has_line(read_events(events_.get()), line)) return true;
    // Rounded up, so 0.4 ms left becomes a 1 ms poll; rounding down would give 0 and end the wait
    // early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now());
    if (left.count() <= 0) return false;
    // A change of cgroup.events wakes it; the bound only looks again now
    // and then, should a change come between the read and the poll.
    pollfd entry{events_.get(), POLLPRI, 0};
    (void)::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
  }
}

// The write only asks for the freeze; "frozen 1" appears once all processes have stopped. A
// timeout returns false but leaves the request in force, so thawing still takes a call with `on`
// false. Thawing returns without waiting.
bool Cgroup::freeze(bool on, std::chrono::milliseconds limit) const {
  if (removed() || !write_at(directory_.get(), "cgroup.freeze", on ? "1" : "0")) return false;
  if (!on) return true;
  return wait_for_event("frozen 1", Clock::now() + limit);
}

// True means the kernel took the request, not that the processes are gone; wait_until_empty tells
// when they are.
bool Cgroup::kill() const { return !removed() && write_at(directory_.get(), "cgroup.kill", "1"); }

bool Cgroup::wait_until_empty(Clock::time_point limit) const {
  return removed() || wait_for_event("populated 0", limit);
}

bool Cgroup::remove() {
  if (removed()) return true;
  (void)remove_below(directory_.get(), 0);
  // The kernel refuses to remove a cgroup that has children or live processes, hence remove_below
  // first. On failure the descriptors stay open, so the call can be repeated after the processes
  // exit.
  if (::unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return false;
  // An invalid directory_ is what removed() tests, so from here on the other methods return early
  // instead of using closed descriptors.
  directory_.reset();
  procs_.reset();
  events_.reset();
  parent_.reset();
  return true;
}

}  // namespace zolva::tools
