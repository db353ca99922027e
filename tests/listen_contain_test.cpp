// SPDX-License-Identifier: MIT
// What a readiness test run contains: in a cgroup of its own, everything the
// command starts and nothing else, the cgroup removed afterwards; without
// one, the processes descended from the command, and a line and a status of
// its own for what it could not stop. Scripts are written to files in the
// test's directory and take their paths from the environment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/cgroup.h"
#include "support/supervisor.h"
#include "support/tool.h"

namespace zolva {
namespace {

using test::read_file;
using test::running;
using test::tool_command;

const std::string kReady = "zolva-listen: ready: notify_active \"svc\" from pid \\d+ after \\d+\\.\\d{3} s\n";

// A directory that the test's commands write to, whichever user runs them.
class SharedDir {
 public:
  SharedDir() { (void)::chmod(dir_.path().c_str(), 0777); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  const std::string& path() const { return dir_.path(); }

 private:
  test::TempDir dir_;
};

long pid_in(const std::string& path) {
  long pid = 0;
  std::ifstream(path) >> pid;
  return pid;
}

bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// The environment of a run: the test's directory, the notifier, and no
// socket or name from outside.
std::vector<test::EnvChange> run_env(const SharedDir& dir) {
  return {{"ZOLVA_SOCK", std::nullopt},
          {"ZOLVA_SERVICE", std::nullopt},
          {"TMPDIR", dir.path()},
          {"DIR", dir.path()},
          {"NOTIFY", tool_command("zolva-notify") + " --quiet"}};
}

// A user of the test's own (no account, no process) who can run the tools
// built here, read the scripts of tests/fixtures and write to `dir`; nullopt
// where there is none: without root, or with the build, the sources or the
// temporary directory out of that user's reach.
std::optional<uid_t> tool_user(const SharedDir& dir) {
  const auto uid = test::unused_uid();
  if (!uid) return std::nullopt;
  const std::string tool = std::string(ZOLVA_TOOL_DIR) + "/zolva-listen";
  const std::string scripts = test::fixture("");
  const bool reachable = test::run_in_child([&] {
                           test::run_as (*uid)();
                           const bool reaches = ::access(tool.c_str(), X_OK) == 0 &&
                                                ::access(scripts.c_str(), R_OK | X_OK) == 0 &&
                                                ::access(dir.path().c_str(), W_OK | X_OK) == 0;
                           _exit(reaches ? 0 : 1);
                         }).exited(0);
  return reachable ? uid : std::nullopt;
}

// A cgroup delegated to `uid` in `cgroup`; false, and said, where none can be
// made.
bool delegate(std::optional<test::DelegatedCgroup>& cgroup, uid_t uid) {
  cgroup.emplace(uid);
  if (!cgroup->directory().empty()) return true;
  std::printf("no cgroup to delegate here: the run in one is left out\n");
  return false;
}

// The cgroup a command wrote its /proc/self/cgroup line of to `path` was
// one of zolva-listen's, and is gone.
void expect_cgroup_removed(const std::string& path) {
  const std::string cgroup = test::cgroup_of(read_file(path));
  EXPECT_NE(cgroup.find("/zolva-listen."), std::string::npos) << cgroup;
  const auto directory = test::cgroup_directory(cgroup);
  ASSERT_TRUE(directory.has_value());
  EXPECT_FALSE(exists(*directory)) << *directory;
}

// A child of a process that zolva-listen's process had before its exec,
// started once the command runs and orphaned to zolva-listen, is not the
// command's: it hears nothing and goes on running, in a cgroup as without.
TEST(ListenContainTest, AnInheritedProcesssOrphanIsLeftAlone) {
  if (!test::subreaper_available()) GTEST_SKIP() << "an orphan goes to zolva-listen only where it is a child subreaper";
  for (const char* contain : {"cgroup", "processes"}) {
    SCOPED_TRACE(contain);
    if (std::string(contain) == "cgroup" && !test::cgroup_available()) {
      std::printf("no writable cgroup v2 here: the run in a cgroup is left out\n");
      continue;
    }
    SharedDir dir;
    // tests/fixtures/orphan-outer.sh: a process that forks, then execs
    // zolva-listen on tests/fixtures/orphan-command.sh; its child starts the
    // orphan-to-be once the command runs.
    const std::string outer = test::fixture("orphan-outer.sh");
    std::vector<test::EnvChange> env = run_env(dir);
    env.push_back({"LISTEN", tool_command("zolva-listen")});
    env.push_back({"CONTAIN", contain});
    const test::ChildResult run = test::run_in_child([&] {
      for (const auto& [name, value] : env) {
        if (value) {
          (void)::setenv(name.c_str(), value->c_str(), 1);
        } else {
          (void)::unsetenv(name.c_str());
        }
      }
      ::execl("/bin/sh", "sh", outer.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    });
    const long orphan = pid_in(dir.file("orphan.pid"));
    const bool survived = orphan > 0 && running(orphan);
    if (orphan > 0) (void)::kill(static_cast<pid_t>(orphan), SIGKILL);
    EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
    EXPECT_TRUE(std::regex_match(run.err, std::regex(kReady))) << run.err;
    EXPECT_TRUE(survived);
    EXPECT_EQ(read_file(dir.file("orphan.log")), "");
    if (std::string(contain) == "cgroup") expect_cgroup_removed(dir.file("cgroup"));
  }
}

// In a cgroup, what leaves the command's session and what moves to a
// cgroup of its own below the command's are stopped all the same, and the
// cgroups are removed, the one the command made included.
TEST(ListenContainTest, ACgroupHoldsWhatLeavesAndIsRemoved) {
  if (!test::cgroup_available()) GTEST_SKIP() << "no writable cgroup v2 here";
  const auto mount = test::cgroup_directory("/");
  if (!mount) GTEST_SKIP() << "no cgroup2 mount of the whole hierarchy here";
  SharedDir dir;
  const std::string command = test::fixture("cgroup-leavers.sh");
  std::vector<test::EnvChange> env = run_env(dir);
  env.push_back({"CGROUP_MOUNT", *mount == "/" ? "" : *mount});
  const test::ChildResult run = test::run_tool(
      "zolva-listen", {"--contain", "cgroup", "--timeout", "300", "--service", "svc", "--", "/bin/sh", command}, env);
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  EXPECT_TRUE(std::regex_match(run.err, std::regex(kReady))) << run.err;
  for (const char* name : {"escapee.pid", "moved.pid"}) {
    SCOPED_TRACE(name);
    const long pid = pid_in(dir.file(name));
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(running(pid));
  }
  expect_cgroup_removed(dir.file("cgroup"));
}

// A program that takes root back from its setuid bit cannot be signalled by
// the user who ran it. In a cgroup delegated to that user it is stopped all
// the same; without one zolva-listen says it is left, and ends with 4.
TEST(ListenContainTest, ASetuidProgramIsStoppedInACgroupAndToldOfWithoutOne) {
  if (!std::string(ZOLVA_TEST_EMULATOR).empty()) {
    GTEST_SKIP() << "the setuid program is built for the emulated machine, which the kernel does not run itself";
  }
  SharedDir dir;
  const auto uid = tool_user(dir);
  if (!uid) GTEST_SKIP() << "no user of its own here who can run the tools (root needed)";
  struct statvfs filesystem {};
  if (::statvfs(dir.path().c_str(), &filesystem) != 0 || (filesystem.f_flag & ST_NOSUID) != 0) {
    GTEST_SKIP() << "the temporary directory ignores setuid bits";
  }
  const std::string helper = dir.file("zolva-suid");
  std::filesystem::copy_file(ZOLVA_SETUID_ROOT, helper);
  ASSERT_EQ(::chown(helper.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(helper.c_str(), 04755), 0);
  const std::string command = test::fixture("setuid-helper.sh");
  for (const bool delegated : {true, false}) {
    SCOPED_TRACE(delegated ? "in a delegated cgroup" : "without a cgroup");
    (void)::unlink(dir.file("helper.pid").c_str());
    std::optional<test::DelegatedCgroup> cgroup;
    if (delegated && !delegate(cgroup, *uid)) continue;
    const test::ChildResult run =
        test::run_tool("zolva-listen", {"--timeout", "300", "--service", "svc", "--", "/bin/sh", command}, run_env(dir),
                       {}, nullptr, test::run_as(*uid, std::nullopt, delegated ? cgroup->directory() : std::string()));
    const long pid = pid_in(dir.file("helper.pid"));
    const bool left = pid > 0 && running(pid);
    if (left) (void)::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_GT(pid, 0) << run.err;
    if (delegated) {
      EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
      EXPECT_TRUE(std::regex_match(run.err, std::regex(kReady))) << run.err;
      EXPECT_FALSE(left);
      // The delegated cgroup holds nothing of zolva-listen's any more.
      std::size_t made = 0;
      for (const auto& entry : std::filesystem::directory_iterator(cgroup->directory())) {
        made += entry.path().filename().string().starts_with("zolva-listen.") ? 1U : 0U;
      }
      EXPECT_EQ(made, 0U);
    } else {
      EXPECT_TRUE(run.exited(4)) << run.wait_status << " " << run.err;
      EXPECT_TRUE(std::regex_match(
          run.err, std::regex(kReady +
                              "zolva-listen: 1 process of \"/bin/sh\" still running after the stop \\(a signal "
                              "refused: Operation not permitted\\): " +
                              std::to_string(pid) +
                              " \"zolva-suid\"\n"
                              "  \\(a cgroup v2 would contain them: run zolva-listen as root, or in a delegated cgroup "
                              "\\(systemd-run --user --scope zolva-listen \\.\\.\\.\\)\\)\n")))
          << run.err;
      EXPECT_TRUE(left);
    }
  }
}

// A command that forks in a loop, each child in a session of its own and
// ignoring SIGTERM, under a small process limit for its user: nothing of it
// is left once the run is over, in a delegated cgroup as without one.
TEST(ListenContainTest, AForkLoopInNewSessionsIsStoppedWhole) {
  if (!test::subreaper_available()) GTEST_SKIP() << "what leaves the group is the run's only as a child subreaper's";
  SharedDir dir;
  const auto uid = tool_user(dir);
  if (!uid) GTEST_SKIP() << "no user of its own here who can run the tools (root needed)";
  const std::string command = test::fixture("fork-loop.sh");
  for (const bool delegated : {true, false}) {
    SCOPED_TRACE(delegated ? "in a delegated cgroup" : "without a cgroup");
    std::optional<test::DelegatedCgroup> cgroup;
    if (delegated && !delegate(cgroup, *uid)) continue;
    const auto started = std::chrono::steady_clock::now();
    const test::ChildResult run =
        test::run_tool("zolva-listen", {"--forking", "--timeout", "1", "--", "/bin/sh", command}, run_env(dir), {},
                       nullptr, test::run_as(*uid, 300, delegated ? cgroup->directory() : std::string()));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const bool left = test::any_process_of(*uid);
    test::kill_processes_of(*uid);
    std::printf("%s: the run took %.1f s, status %d\n", delegated ? "delegated cgroup" : "processes", seconds,
                WIFEXITED(run.wait_status) ? WEXITSTATUS(run.wait_status) : -1);
    // The loop's first shell ends when it cannot fork (1), or the run ends at
    // its time limit (2).
    EXPECT_TRUE(run.exited(1) || run.exited(2)) << run.wait_status << " " << run.err;
    EXPECT_FALSE(left) << run.err;
  }
}

// --contain cgroup where none can be made: a line at once, and nothing run.
TEST(ListenContainTest, ACgroupAskedForAndNotToBeHadStartsNothing) {
  SharedDir dir;
  const auto uid = tool_user(dir);
  if (!uid) GTEST_SKIP() << "no user of its own here who can run the tools (root needed)";
  const test::ChildResult run =
      test::run_tool("zolva-listen", {"--contain", "cgroup", "--", "/bin/sh", "-c", "echo yes > \"$DIR/started\""},
                     run_env(dir), {}, nullptr, test::run_as(*uid));
  EXPECT_TRUE(run.exited(1)) << run.wait_status << " " << run.err;
  EXPECT_TRUE(std::regex_match(run.err, std::regex("zolva-listen: cannot run \"/bin/sh\": --contain cgroup: .*: "
                                                   "Permission denied\n"
                                                   "  \\(a cgroup v2 that zolva-listen may write is needed: run it as "
                                                   "root, or in a delegated cgroup \\(systemd-run --user --scope "
                                                   "zolva-listen \\.\\.\\.\\)\\)\n")))
      << run.err;
  EXPECT_FALSE(exists(dir.file("started")));
}

// A PATH directory that the user cannot search holds nothing for that user:
// a command found nowhere else is not found (127), as a shell says, not
// refused.
TEST(ListenContainTest, APathDirectoryThatCannotBeSearchedIsPassedOver) {
  SharedDir dir;
  const auto uid = tool_user(dir);
  if (!uid) GTEST_SKIP() << "no user of its own here who can run the tools (root needed)";
  const std::string locked = dir.file("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0700), 0);
  const std::string path = locked + ":/usr/bin:/bin";
  const struct {
    std::string command;
    int status;
    std::string err;
  } cases[] = {
      {"no-such-command-anywhere", 127, "zolva-listen: cannot run \"no-such-command-anywhere\": not found\n"},
      {"sh", 1, "zolva-listen: \"sh\" exited with status 0 before notifying\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<test::EnvChange> env = run_env(dir);
    env.push_back({"PATH", path});
    const test::ChildResult run =
        test::run_tool("zolva-listen", {"--", c.command, "-c", "exit 0"}, env, {}, nullptr, test::run_as(*uid));
    EXPECT_TRUE(run.exited(c.status)) << run.wait_status << " " << run.err;
    EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
  }
}

}  // namespace
}  // namespace zolva
