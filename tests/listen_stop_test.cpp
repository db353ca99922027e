// SPDX-License-Identifier: MIT
// How a readiness test run stops the command: each of its processes asked
// to end once, and nothing signalled that the run did not start, even a
// process that was given a number the command once had.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/cgroup.h"
#include "support/supervisor.h"
#include "support/tool.h"

namespace zolva {
namespace {

using test::await_file;
using test::process_state;
using test::read_file;
using test::record;
using test::running;
using test::tool_command;
using test::wait_until;

long first_number(const std::string& path) {
  std::istringstream words(read_file(path));
  long number = 0;
  return words >> number ? number : 0;
}

int count_lines(const std::string& text, const std::string& line) {
  std::istringstream lines(text);
  int count = 0;
  for (std::string each; std::getline(lines, each);) count += each == line ? 1 : 0;
  return count;
}

// Makes pidfd_open fail with ENOSYS in this process and what it starts, as
// on a kernel without pidfds. False where a filter cannot be installed.
bool hide_pidfds() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A service that notes every SIGTERM it gets and goes on, in the command's
// own group and in a session of its own: each hears one request to end,
// then SIGKILL once the grace period is over, in a cgroup as without one.
// Without a cgroup and without pidfds the one in a session of its own is
// not zolva-listen's child until its parent has been killed, and hears
// only SIGKILL.
TEST(ListenStopTest, EachProcessIsAskedToEndOnce) {
  const std::string no_pidfds_line =
      "zolva-listen: no pidfds (pidfd_open: Function not implemented): a process of the command outside its group "
      "is signalled only as a child of zolva-listen";
  const struct {
    const char* mode;
    const char* contain;
    bool without_pidfds;
    int daemon_terms;
  } modes[] = {{"in a cgroup", "cgroup", false, 1},
               {"with pidfds", "processes", false, 1},
               {"without pidfds", "processes", true, 0}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.mode);
    if (mode.without_pidfds &&
        !test::run_in_child([] {
           _exit(hide_pidfds() && ::syscall(SYS_pidfd_open, ::getpid(), 0) < 0 && errno == ENOSYS ? 0 : 1);
         }).exited(0)) {
      std::printf("no seccomp filter here: the run without pidfds is left out\n");
      continue;
    }
    if (std::string_view(mode.contain) == "cgroup" && !test::cgroup_available()) {
      std::printf("no writable cgroup v2 here: the run in a cgroup is left out\n");
      continue;
    }
    test::TempDir dir;
    // tests/fixtures/stop-group.sh: a leader with a service of
    // tests/fixtures/stop-service.sh in its group, two in sessions of their
    // own (one of them stopped) and a grandchild in a session of its own;
    // each notes the SIGTERMs it hears.
    const test::ChildResult run = test::run_tool("zolva-listen",
                                                 {"--contain", mode.contain, "--service", "svc", "--timeout", "300",
                                                  "--", "/bin/sh", test::fixture("stop-group.sh")},
                                                 {{"ZOLVA_SOCK", std::nullopt},
                                                  {"ZOLVA_SERVICE", std::nullopt},
                                                  {"TMPDIR", dir.path()},
                                                  {"DIR", dir.path()},
                                                  {"NOTIFY", tool_command("zolva-notify") + " --quiet"}},
                                                 {}, nullptr, [&] {
                                                   if (mode.without_pidfds && !hide_pidfds()) _exit(125);
                                                 });
    EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
    EXPECT_TRUE(run.err.starts_with("zolva-listen: ready: notify_active \"svc\"")) << run.err;
    EXPECT_EQ(count_lines(run.err, no_pidfds_line), mode.without_pidfds ? 1 : 0) << run.err;
    // Without pidfds, what is outside the group and not zolva-listen's
    // child is reached only once its parent has been killed: the leader, at
    // the end of the grace period; the grandchild's parent, a member of the
    // group, ends on the group's SIGTERM, and the grandchild is reparented
    // to zolva-listen and asked then.
    const struct {
      const char* name;
      int terms;
    } services[] = {
        {"leader", 1}, {"member", 1}, {"daemon", mode.daemon_terms}, {"stopped", mode.daemon_terms}, {"grandchild", 1}};
    for (const auto& each : services) {
      SCOPED_TRACE(each.name);
      const std::string log = read_file(dir.file(std::string(each.name) + ".log"));
      EXPECT_EQ(count_lines(log, "TERM"), each.terms) << log;
      const long pid = first_number(dir.file(std::string(each.name) + ".pid"));
      ASSERT_GT(pid, 0);
      EXPECT_FALSE(running(pid));
    }
  }
}

// The namespace case, run as its init: a forking command's leader exits, its
// daemon leaves the group with setsid(), and an unrelated process in a
// session of its own is started with ns_last_pid set so that it gets the
// leader's number if that is free, while the run still goes on. The run
// times out and stops what it started; the unrelated process hears nothing.
constexpr int kUnsupported = 77;

void spawn(const std::vector<std::string>& words, const std::string& stderr_path, pid_t& pid) {
  pid = ::fork();
  if (pid != 0) return;
  const int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (err < 0 || null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 ||
      ::dup2(err, STDERR_FILENO) < 0) {
    _exit(127);
  }
  std::vector<std::string> args = words;
  std::vector<char*> argv;
  for (std::string& word : args) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  _exit(127);
}

// An unrelated process: a session of its own, a byte in `log` for each
// SIGTERM, and no end until it is killed.
int g_unrelated_log = -1;
void note_term(int /*signal_number*/) {
  const char byte = 'T';
  const ssize_t ignored = ::write(g_unrelated_log, &byte, 1);
  (void)ignored;
}

[[noreturn]] void namespace_init(const std::string& dir) {
  // A /proc of this namespace, seen only by its processes.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    _exit(kUnsupported);
  }
  const int last_pid = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (last_pid < 0) _exit(kUnsupported);
  const std::string leader_file = dir + "/leader";
  const std::string daemon_file = dir + "/daemon";
  (void)::setenv("TMPDIR", dir.c_str(), 1);
  (void)::unsetenv("ZOLVA_SOCK");
  (void)::unsetenv("ZOLVA_SERVICE");
  std::vector<std::string> words;
  std::istringstream command(tool_command("zolva-listen"));
  for (std::string word; command >> word;) words.push_back(word);
  words.insert(words.end(),
               {"--forking", "--timeout", "10", "--", "/bin/sh", "-c",
                record(leader_file, "$$") + "; setsid sleep 30 & " + record(daemon_file, "$!") + "; exit 0"});
  pid_t listener = 0;
  spawn(words, dir + "/listen.err", listener);
  if (listener < 0) _exit(1);
  long leader = 0;
  if (!wait_until([&] { return (leader = first_number(leader_file)) > 0; }, std::chrono::seconds(60))) _exit(2);
  // Once the leader has exited, its number is free when zolva-listen
  // collects it; a held one stays a zombie.
  (void)wait_until([&] { return process_state(leader) == 'Z' || process_state(leader) == '\0'; },
                   std::chrono::seconds(60));
  (void)wait_until([&] { return process_state(leader) == '\0'; }, std::chrono::seconds(1));
  const std::string before = std::to_string(leader - 1);
  if (::write(last_pid, before.data(), before.size()) != static_cast<ssize_t>(before.size())) _exit(kUnsupported);
  g_unrelated_log = ::open((dir + "/unrelated.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (g_unrelated_log < 0) _exit(1);
  const pid_t unrelated = ::fork();
  if (unrelated == 0) {
    (void)::setsid();
    (void)::signal(SIGTERM, note_term);
    for (;;) ::pause();
  }
  // Else the run had already ended and asked nothing of the new process.
  int listen_status = 0;
  const bool run_going = ::waitpid(listener, &listen_status, WNOHANG) == 0;
  if (!run_going) std::printf("the run had ended before the unrelated process started\n");
  if (run_going) (void)::waitpid(listener, &listen_status, 0);
  int unrelated_status = 0;
  const bool unrelated_running = ::waitpid(unrelated, &unrelated_status, WNOHANG) == 0;
  const long daemon = first_number(daemon_file);
  std::printf("leader %ld unrelated %ld listen %d run-going %d unrelated-running %d daemon-running %d terms %zu\n",
              leader, static_cast<long>(unrelated), WIFEXITED(listen_status) ? WEXITSTATUS(listen_status) : -1,
              run_going ? 1 : 0, unrelated_running ? 1 : 0, daemon > 0 && running(daemon) ? 1 : 0,
              read_file(dir + "/unrelated.log").size());
  std::fflush(stdout);
  _exit(0);
}

// Runs `init` as the init of a new pid namespace with a mount namespace of
// its own; kUnsupported where there is none to make.
test::ChildResult in_pid_namespace(const std::function<void()>& init) {
  return test::run_in_child(
      [&] {
        if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(kUnsupported);
        const pid_t pid = ::fork();
        if (pid == 0) {
          init();
          _exit(1);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) _exit(1);
        std::fflush(nullptr);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
      },
      std::chrono::seconds(200));
}

TEST(ListenStopTest, AProcessGivenTheCommandsFreedNumberIsLeftAlone) {
  // A user-mode emulator may refuse it; then the daemon goes to init, out
  // of the run's reach, and the run ends at once.
  if (!test::run_in_child([] { _exit(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0 ? 0 : 1); }).exited(0)) {
    GTEST_SKIP() << "a daemon that left the group is the run's only as a child subreaper's";
  }
  test::TempDir dir;
  const test::ChildResult outer = in_pid_namespace([&] { namespace_init(dir.path()); });
  if (outer.exited(kUnsupported)) GTEST_SKIP() << "no pid namespace with ns_last_pid here";
  ASSERT_TRUE(outer.exited(0)) << outer.wait_status << " " << outer.out << outer.err;
  long leader = 0;
  long unrelated = 0;
  int listen_status = 0;
  int run_going = 0;
  int unrelated_running = 0;
  int daemon_running = 0;
  std::size_t terms = 0;
  const std::size_t line = outer.out.find("leader ");
  ASSERT_NE(line, std::string::npos) << outer.out;
  ASSERT_EQ(std::sscanf(outer.out.c_str() + line,
                        "leader %ld unrelated %ld listen %d run-going %d unrelated-running %d daemon-running %d "
                        "terms %zu",
                        &leader, &unrelated, &listen_status, &run_going, &unrelated_running, &daemon_running, &terms),
            7)
      << outer.out;
  ASSERT_EQ(run_going, 1) << outer.out;
  const std::string listen_err = read_file(dir.file("listen.err"));
  std::printf("the unrelated process got %s number (%ld, the leader's %ld)\n",
              unrelated == leader ? "the leader's" : "another", unrelated, leader);
  EXPECT_EQ(listen_status, 2) << listen_err;
  EXPECT_EQ(listen_err, "zolva-listen: no notification from \"/bin/sh\" within 10 s\n");
  EXPECT_EQ(unrelated_running, 1);
  EXPECT_EQ(terms, 0U);
  EXPECT_EQ(daemon_running, 0);
}

// The escapee, run as init of a pid namespace: the command's leader, asked
// to end, forks a child into a session of its own with ns_last_pid set so
// that the child gets the lowest free number (below any a look at /proc has
// reached), and exits. The child ignores SIGTERM; the stop still finds it
// and ends it, in a cgroup as without one.
[[noreturn]] void escapee_init(const std::string& dir, const std::string& contain) {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0 ||
      ::access("/proc/sys/kernel/ns_last_pid", W_OK) != 0) {
    _exit(kUnsupported);
  }
  (void)::setenv("TMPDIR", dir.c_str(), 1);
  (void)::setenv("DIR", dir.c_str(), 1);
  (void)::setenv("NOTIFY", (tool_command("zolva-notify") + " --quiet").c_str(), 1);
  (void)::unsetenv("ZOLVA_SOCK");
  (void)::unsetenv("ZOLVA_SERVICE");
  const std::string leader = test::fixture("escapee-leader.sh");
  // Idle processes in the namespace, with numbers above the child's, so that
  // a look at /proc takes long enough for the child to be forked while it
  // runs; fewer under an
  // emulator, where each is an emulator's process.
  // The first number after init's is left free for the child.
  const pid_t placeholder = ::fork();
  if (placeholder == 0) _exit(0);
  if (placeholder < 0 || ::waitpid(placeholder, nullptr, 0) != placeholder) _exit(1);
  const int idle = std::string(ZOLVA_TEST_EMULATOR).empty() ? 800 : 50;
  for (int i = 0; i < idle; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (;;) ::pause();
    }
    if (pid < 0) break;
  }
  std::vector<std::string> words;
  std::istringstream command(tool_command("zolva-listen"));
  for (std::string word; command >> word;) words.push_back(word);
  words.insert(words.end(), {"--contain", contain, "--timeout", "300", "--service", "svc", "--", "/bin/sh", leader});
  pid_t listener = 0;
  spawn(words, dir + "/listen.err", listener);
  int listen_status = 0;
  if (listener < 0 || ::waitpid(listener, &listen_status, 0) != listener) _exit(1);
  const long escapee = first_number(dir + "/escapee.pid");
  std::printf("listen %d escapee %ld running %d\n", WIFEXITED(listen_status) ? WEXITSTATUS(listen_status) : -1, escapee,
              escapee > 0 && running(escapee) ? 1 : 0);
  std::fflush(stdout);
  _exit(0);
}

TEST(ListenStopTest, AChildForkedBelowTheLooksNumberOnTheWayOutIsStopped) {
  if (!test::run_in_child([] { _exit(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0 ? 0 : 1); }).exited(0)) {
    GTEST_SKIP() << "a child that left the group is the run's only as a child subreaper's";
  }
  for (const char* contain : {"cgroup", "processes"}) {
    SCOPED_TRACE(contain);
    if (std::string_view(contain) == "cgroup" && !test::cgroup_available()) {
      std::printf("no writable cgroup v2 here: the run in a cgroup is left out\n");
      continue;
    }
    test::TempDir dir;
    const test::ChildResult outer = in_pid_namespace([&] { escapee_init(dir.path(), contain); });
    if (outer.exited(kUnsupported)) GTEST_SKIP() << "no pid namespace with ns_last_pid here";
    ASSERT_TRUE(outer.exited(0)) << outer.wait_status << " " << outer.out << outer.err;
    int listen_status = -1;
    long escapee = 0;
    int escapee_running = -1;
    const std::size_t line = outer.out.find("listen ");
    ASSERT_NE(line, std::string::npos) << outer.out;
    ASSERT_EQ(std::sscanf(outer.out.c_str() + line, "listen %d escapee %ld running %d", &listen_status, &escapee,
                          &escapee_running),
              3)
        << outer.out;
    const std::string listen_err = read_file(dir.file("listen.err"));
    std::printf("%s: the escapee got number %ld\n", contain, escapee);
    EXPECT_EQ(listen_status, 0) << listen_err;
    EXPECT_TRUE(listen_err.starts_with("zolva-listen: ready: notify_active \"svc\"")) << listen_err;
    EXPECT_GT(escapee, 0);
    EXPECT_EQ(escapee_running, 0);
  }
}

}  // namespace
}  // namespace zolva
