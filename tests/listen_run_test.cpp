// SPDX-License-Identifier: MIT
// Readiness test runs: zolva-listen starting a real command, judging its
// notification and leaving nothing of it running, whatever shape the command
// has and whatever signal ends the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/fd.h"
#include "rpc/connection.h"
#include "support/cgroup.h"
#include "support/supervisor.h"
#include "support/tool.h"

namespace zolva {
namespace {

using Clock = std::chrono::steady_clock;
using test::await_file;
using test::read_file;
using test::record;
using test::running;
using test::tool_command;
using test::wait_until;

const std::string kNotify = tool_command("zolva-notify") + " --quiet";

// A script of tests/fixtures in the shape `shape` names, as a command's
// script: what it starts writes its pid to `pid_file`.
std::string fixture_script(const std::string& name, const std::string& pid_file, const std::string& shape) {
  return "PID_FILE=" + pid_file + " NOTIFY='" + kNotify + "' exec sh " + test::fixture(name) + " " + shape;
}

test::ChildResult listen(std::vector<std::string> args, const std::string& script,
                         const std::function<void()>& prepare = {}, const std::string& tmpdir = test::temp_base()) {
  // A sanitizer build on a loaded machine may start its commands slowly:
  // unless a case is about the time limit, it is far off.
  if (std::find(args.begin(), args.end(), "--timeout") == args.end()) args.insert(args.end(), {"--timeout", "300"});
  args.insert(args.end(), {"--", "/bin/sh", "-c", script});
  return test::run_tool("zolva-listen", args,
                        {{"ZOLVA_SOCK", std::nullopt}, {"ZOLVA_SERVICE", std::nullopt}, {"TMPDIR", tmpdir}}, {},
                        nullptr, prepare);
}

// The numbers a command wrote to a file, in order.
std::vector<long> numbers_in(const std::string& path) {
  std::istringstream words(read_file(path));
  std::vector<long> numbers;
  for (long number = 0; words >> number;) numbers.push_back(number);
  return numbers;
}

// Whether the process whose pid a command wrote first to `pid_file` runs.
bool still_there(const std::string& pid_file) {
  const std::vector<long> pids = numbers_in(pid_file);
  if (pids.empty()) {
    ADD_FAILURE() << "no pid in " << pid_file;
    return false;
  }
  return running(pids.front());
}

bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

class ListenRunTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(ListenRunTest, ReadyNamesTheNotifyingProcessStopsTheCommandAndRemovesTheSocket) {
  const std::string seen = dir_.file("seen");
  const test::ChildResult run =
      listen({"--service", "svc"}, "echo $$ > " + seen + "; echo \"$ZOLVA_SOCK\" >> " + seen +
                                       "; stat -c %a \"$(dirname \"$ZOLVA_SOCK\")\" >> " + seen + "; exec " + kNotify);
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  std::istringstream lines(read_file(seen));
  std::string pid;
  std::string socket_path;
  std::string mode;
  std::getline(lines, pid);
  std::getline(lines, socket_path);
  std::getline(lines, mode);
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex("zolva-listen: ready: notify_active \"svc\" from pid " + pid + " after \\d+\\.\\d{3} s\n")))
      << run.err;
  EXPECT_TRUE(socket_path.ends_with("/zolvad.sock")) << socket_path;
  EXPECT_EQ(mode, "700");
  EXPECT_FALSE(exists(socket_path));
  EXPECT_FALSE(exists(socket_path.substr(0, socket_path.rfind('/'))));
}

TEST_F(ListenRunTest, TheNameDefaultsToTheCommandsBaseNameAndTheSocketCanBeGiven) {
  const std::string service = dir_.file("my-service");
  std::ofstream(service) << "#!/bin/sh\nexec " << kNotify << "\n";
  ASSERT_EQ(::chmod(service.c_str(), 0755), 0);
  const std::string socket_path = dir_.file("given.sock");
  const test::ChildResult run = test::run_tool("zolva-listen", {"--socket", socket_path, "--", service});
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  EXPECT_TRUE(std::regex_match(run.err, std::regex("zolva-listen: ready: notify_active \"my-service\" from pid \\d+ "
                                                   "after \\d+\\.\\d{3} s\n")))
      << run.err;
  EXPECT_FALSE(exists(socket_path));
}

TEST_F(ListenRunTest, FailedRunsSayWhyAndLeaveNothingRunning) {
  const std::string pid_file = dir_.file("pid");
  struct Case {
    std::vector<std::string> args;
    std::string script;
    int status;
    std::string err;  // a regular expression for the whole of stderr
  };
  const Case cases[] = {
      {{}, "exit 3", 1, "zolva-listen: \"/bin/sh\" exited with status 3 before notifying\n"},
      // Without --forking an exit 0 is an end like any other.
      {{},
       "sh -c 'echo $$ > " + pid_file + "; exec sleep 30' >/dev/null 2>&1 & " + await_file(pid_file) + "; exit 0",
       1,
       "zolva-listen: \"/bin/sh\" exited with status 0 before notifying\n"
       "  \\(a command that starts a daemon and exits 0 needs --forking\\)\n"},
      {{},
       "echo $$ > " + pid_file + "; kill -KILL $$",
       1,
       "zolva-listen: \"/bin/sh\" was killed by signal 9 \\(Killed\\) before notifying\n"},
      {{"--timeout", "0.3"},
       record(pid_file, "$$") + "; exec sleep 30 >/dev/null 2>&1",
       2,
       "zolva-listen: no notification from \"/bin/sh\" within 0.3 s\n"},
      // --wait waits for the notifier only once there is one.
      {{"--timeout", "0.3", "--wait"},
       record(pid_file, "$$") + "; exec sleep 30 >/dev/null 2>&1",
       2,
       "zolva-listen: no notification from \"/bin/sh\" within 0.3 s\n"},
      // A limit below a millisecond is waited for as one, and shown so.
      {{"--timeout", "0.0004"},
       record(pid_file, "$$") + "; exec sleep 30 >/dev/null 2>&1",
       2,
       "zolva-listen: no notification from \"/bin/sh\" within 0.001 s\n"},
      {{"--service", "svc"},
       record(pid_file, "$$") + "; ZOLVA_SERVICE=other " + kNotify + "; exec sleep 30",
       3,
       "zolva-listen: notify_active \"other\" from pid \\d+, expected \"svc\"\n"},
  };
  // A command stopped early may not have written its pid; one that has
  // wrote it whole (record() renames it into place).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    (void)::unlink(pid_file.c_str());
    const test::ChildResult run = listen(c.args, c.script);
    EXPECT_TRUE(run.exited(c.status)) << run.wait_status;
    EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
    if (exists(pid_file)) {
      EXPECT_FALSE(still_there(pid_file));
    }
  }
}

// A command is looked up as a shell looks it up: 127 and "not found" when
// no PATH directory that can be searched holds it, 126 when what was found
// cannot be run, in the shell's words.
TEST_F(ListenRunTest, ACommandIsLookedUpAsAShellDoes) {
  const std::string not_executable = dir_.file("not-executable");
  std::ofstream(not_executable) << "#!/bin/sh\n";
  // A directory in PATH that holds a directory of the command's name, and
  // one that holds a file of that name that cannot be run.
  const std::string holds_directory = dir_.file("holds-directory");
  const std::string holds_file = dir_.file("holds-file");
  ASSERT_EQ(::mkdir(holds_directory.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((holds_directory + "/sh").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(holds_file.c_str(), 0755), 0);
  std::ofstream(holds_file + "/only-here") << "#!/bin/sh\n";
  const std::string path = std::string(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/bin:/usr/bin");
  struct Case {
    std::string command;
    std::string path;  // PATH, when not the test's own
    int status;
    std::string err;
  };
  const Case cases[] = {
      {dir_.file("no-such-command"), path, 127, "No such file or directory"},
      {"no-such-command-in-path", path, 127, "not found"},
      {not_executable, path, 126, "Permission denied"},
      {dir_.path(), path, 126, "Is a directory"},
      {"/etc/passwd/x", path, 126, "Not a directory"},
      {"only-here", holds_file + ":" + path, 126, "Permission denied"},
      // The directory named sh is passed over: /bin/sh runs, and exits 0.
      {"sh", holds_directory + ":" + path, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const test::ChildResult run =
        test::run_tool("zolva-listen", {"--", c.command, "-c", "exit 0"}, {{"PATH", c.path}, {"TMPDIR", dir_.path()}});
    EXPECT_TRUE(run.exited(c.status)) << run.wait_status << " " << run.err;
    if (c.status == 1) {
      EXPECT_TRUE(run.err.starts_with("zolva-listen: \"sh\" exited with status 0 before notifying\n")) << run.err;
    } else {
      EXPECT_EQ(run.err, "zolva-listen: cannot run \"" + c.command + "\": " + c.err + "\n");
    }
  }
}

TEST_F(ListenRunTest, WaitPassesTheCommandsStatusThrough) {
  const std::string later = "zolva-listen: notify_active \"svc\" from pid \\d+ after \\d+\\.\\d{3} s\n";
  struct Case {
    std::string script;
    int status;
    std::string between;  // the lines between the ready line and the closing one
    std::string end;
  };
  const Case cases[] = {
      {kNotify + "; exit 7", 7, "", "exited with status 7"},
      {kNotify + "; exit 0", 0, "", "exited with status 0"},
      {kNotify + "; kill -TERM $$", 128 + SIGTERM, "", "was killed by signal 15 \\(Terminated\\)"},
      // A later notification is answered too: zolva-notify fails without
      // an answer.
      {kNotify + " && " + kNotify + " && exit 5; exit 9", 5, later, "exited with status 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const test::ChildResult run = listen({"--wait", "--service", "svc"}, c.script);
    EXPECT_TRUE(run.exited(c.status)) << run.wait_status << " " << run.err;
    // The closing line names the process whose status it is: the shell,
    // which collected the zolva-notify that notified.
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex("zolva-listen: ready: notify_active \"svc\" from pid \\d+ after "
                            "\\d+\\.\\d{3} s\n" +
                            c.between + "zolva-listen: \"svc\" \\(pid \\d+\\) " + c.end + " after notifying\n")))
        << run.err;
  }
}

// With --wait, a process that notified and then ended while what it started
// runs on is told of with a hint: a daemon notifies after it forks.
TEST_F(ListenRunTest, WaitTellsOfANotifierThatEndedWhileItsProcessesRunOn) {
  const std::string pid_file = dir_.file("pid");
  const test::ChildResult run = listen({"--wait", "--service", "svc"}, kNotify + "; sh -c '" + record(pid_file, "$$") +
                                                                           "; exec sleep 60' >/dev/null 2>&1 & " +
                                                                           await_file(pid_file) + "; exit 0");
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex("zolva-listen: ready: notify_active \"svc\" from pid \\d+ after \\d+\\.\\d{3} s\n"
                          "zolva-listen: \"svc\" \\(pid \\d+\\) exited with status 0 after notifying\n"
                          "  \\(processes it started run on: a daemon should notify after it forks, from the process "
                          "that goes on running\\)\n")))
      << run.err;
  EXPECT_FALSE(still_there(pid_file));
}

// A run answers as told, so that a service's refusal path is tried in one
// command; the status says whether it notified, whatever the answer, and
// with --wait it is the service's own (zolva-notify's 1, 6 and 4 here).
TEST_F(ListenRunTest, AnswersAsToldAndSaysWhat) {
  struct Case {
    std::vector<std::string> answer;
    std::string answered;  // the end of the ready line
    int service_status;
  };
  const Case cases[] = {
      {{}, "", 0},
      {{"--reply-error", "IO", "--field", "message=disk full"}, ", answered err IO", 1},
      {{"--reply-hex", "f6"}, ", answered hex f6", 6},
      {{"--no-reply"}, ", answered nothing", 4},
  };
  for (const Case& c : cases) {
    for (const bool wait : {false, true}) {
      SCOPED_TRACE(c.answered + (wait ? " --wait" : ""));
      std::vector<std::string> args = {"--service", "svc"};
      if (wait) args.emplace_back("--wait");
      args.insert(args.end(), c.answer.begin(), c.answer.end());
      const test::ChildResult run = listen(args, "exec " + kNotify);
      EXPECT_TRUE(run.exited(wait ? c.service_status : 0)) << run.wait_status << " " << run.err;
      std::string expected =
          "zolva-listen: ready: notify_active \"svc\" from pid (\\d+) after \\d+\\.\\d{3} s" + c.answered + "\n";
      if (wait) {
        expected += "zolva-listen: \"svc\" \\(pid \\1\\) exited with status " + std::to_string(c.service_status) +
                    " after notifying\n";
      }
      EXPECT_TRUE(std::regex_match(run.err, std::regex(expected))) << run.err;
    }
  }
}

// --json in a run: each connection's record on standard output, saying how
// the command is contained; the lines on standard error stay.
TEST_F(ListenRunTest, JsonRecordsSayHowTheCommandIsContained) {
  const bool cgroup = test::cgroup_available();
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--contain", "processes"}, "processes"},
      {{}, cgroup ? "cgroup" : "processes"},
  };
  for (const auto& [contain, containment] : cases) {
    SCOPED_TRACE(containment);
    std::vector<std::string> args = {"--json", "--service", "svc"};
    args.insert(args.end(), contain.begin(), contain.end());
    const test::ChildResult run = listen(args, "(unset ZOLVA_SERVICE; " + kNotify + "); exec " + kNotify);
    EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
    EXPECT_TRUE(std::regex_match(
        run.out, std::regex("\\{\"time\":\"[-0-9T:.]+Z\",\"pid\":\\d+,\"uid\":\\d+,\"gid\":\\d+,\"error\":\"connection "
                            "closed without a request\",\"reply\":null,\"containment\":\"" +
                            containment +
                            "\"\\}\n"
                            "\\{\"time\":\"[-0-9T:.]+Z\",\"pid\":\\d+,\"uid\":\\d+,\"gid\":\\d+,\"event\":\"notify_"
                            "active\",\"service\":\"svc\",\"reply\":\"ok\",\"containment\":\"" +
                            containment + "\"\\}\n")))
        << run.out;
    EXPECT_NE(run.err.find("zolva-listen: ready: notify_active \"svc\""), std::string::npos) << run.err;
  }
}

// Clients are read side by side: one that connects and says nothing does not
// hold up the command's notification.
TEST_F(ListenRunTest, ASilentClientHoldsUpNoNotification) {
  const std::string socket_path = dir_.file("run.sock");
  const std::string connected = dir_.file("connected");
  std::thread silent_client([&] {
    std::optional<rpc::Connection> silent;
    (void)wait_until([&] {
      auto connection = rpc::Connection::connect(socket_path);
      if (connection.ok()) silent.emplace(std::move(*connection));
      return silent.has_value();
    });
    std::ofstream(connected) << "yes\n";
    // Held open, silent, until zolva-listen has ended the run.
    if (!silent) return;
    timeval bound{};
    bound.tv_sec = 30;
    (void)::setsockopt(silent->fd(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    char byte = 0;
    (void)::recv(silent->fd(), &byte, 1, 0);
  });
  const test::ChildResult run =
      test::run_tool("zolva-listen", {"--socket", socket_path, "--service", "svc", "--timeout", "20", "--", "/bin/sh",
                                      "-c", await_file(connected) + "; exec " + kNotify});
  silent_client.join();
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  EXPECT_TRUE(std::regex_match(run.err, std::regex("zolva-listen: ready: notify_active \"svc\" from pid \\d+ after "
                                                   "\\d+\\.\\d{3} s\n")))
      << run.err;
}

// A run that ends without a notification says what most likely went wrong:
// a service that connected without a name to send (and then no word of
// --forking), a daemon that forked and exited, a program built to notify
// only where libzolva.so.0 is installed.
TEST_F(ListenRunTest, EachWayOfNotNotifyingComesWithItsHint) {
  const std::string empty_connection =
      "zolva-listen: connection closed without a request\n"
      "  (a service connects and sends nothing when its ZOLVA_SERVICE is unset or not UTF-8: keep ZOLVA_SERVICE, "
      "as zolva-listen sets it, in the environment of the process that notifies)\n";
  const std::string no_library =
      "  (it is built to notify through libzolva.so.0 where that is installed, and no libzolva.so.0 with its "
      "Zolva_Notify is found here: "
      "install it, or give its directory in LD_LIBRARY_PATH)\n";
  const std::string optional = std::string(ZOLVA_TOOL_DIR) + "/zolva_example_optional";
  struct Case {
    std::vector<std::string> command;
    int status;
    std::string err;  // the whole of stderr, the pid of a notification as "PID"
  };
  const Case cases[] = {
      {{"/bin/sh", "-c", "(unset ZOLVA_SERVICE; " + kNotify + "); exec " + kNotify},
       0,
       empty_connection + "zolva-listen: ready: notify_active \"svc\" from pid PID after 0.000 s\n"},
      {{"/bin/sh", "-c", "(ZOLVA_SERVICE=$(printf '\\377') " + kNotify + "); exit 0"},
       1,
       empty_connection + "zolva-listen: \"/bin/sh\" exited with status 0 before notifying\n"},
      {{"/bin/sh", "-c", "exit 0"},
       1,
       "zolva-listen: \"/bin/sh\" exited with status 0 before notifying\n"
       "  (a command that starts a daemon and exits 0 needs --forking)\n"},
      {{optional}, 1, "zolva-listen: \"" + optional + "\" exited with status 0 before notifying\n" + no_library},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.back());
    // A program of another machine is started through the emulator, which
    // is then the command: its own file is not the one looked at.
    if (c.command.front() == optional && !std::string(ZOLVA_TEST_EMULATOR).empty()) continue;
    std::vector<std::string> args = {"--service", "svc", "--timeout", "300", "--"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    // Where the loader finds a libzolva.so.0 without Zolva_Notify first,
    // whatever else the machine has.
    const test::ChildResult run = test::run_tool("zolva-listen", args,
                                                 {{"ZOLVA_SOCK", std::nullopt},
                                                  {"ZOLVA_SERVICE", std::nullopt},
                                                  {"LD_LIBRARY_PATH", ZOLVA_NO_NOTIFY_LIBRARY_DIR}});
    EXPECT_TRUE(run.exited(c.status)) << run.wait_status << " " << run.err;
    const std::string err = std::regex_replace(std::regex_replace(run.err, std::regex("from pid \\d+"), "from pid PID"),
                                               std::regex("\\d+\\.\\d{3} s"), "0.000 s");
    EXPECT_EQ(err, c.err);
  }
}

// The socket's directory, when zolva-listen makes it: in TMPDIR, /tmp when
// that is unset or empty, always by an absolute path (a command that
// changes its directory still reaches it), and TMPDIR named when nothing
// can be made in it.
TEST_F(ListenRunTest, TheSocketsDirectoryIsMadeInTmpdir) {
  ASSERT_EQ(::mkdir(dir_.file("relative").c_str(), 0700), 0);
  const std::string seen = dir_.file("seen");
  struct Case {
    std::optional<std::string> tmpdir;
    std::string directory;  // where the socket's directory is made
  };
  const Case cases[] = {
      {std::nullopt, "/tmp"},
      {"", "/tmp"},
      {"relative", dir_.file("relative")},
      {"./relative/", dir_.path() + "/./relative/"},
      {dir_.path(), dir_.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir.value_or("unset"));
    (void)::unlink(seen.c_str());
    const test::ChildResult run = test::run_tool(
        "zolva-listen",
        {"--service", "svc", "--timeout", "300", "--", "/bin/sh", "-c",
         record(seen, "\"$ZOLVA_SOCK\"") + "; cd / && exec " + kNotify},
        {{"ZOLVA_SOCK", std::nullopt}, {"ZOLVA_SERVICE", std::nullopt}, {"TMPDIR", c.tmpdir}}, {}, nullptr, [&] {
          if (::chdir(dir_.path().c_str()) != 0) _exit(125);
        });
    EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
    const std::string socket_path = read_file(seen);
    EXPECT_TRUE(std::regex_match(socket_path, std::regex(std::regex_replace(c.directory, std::regex("[.]"), "\\.") +
                                                         "/?zolva-listen\\.[^/]{6}/zolvad\\.sock\n")))
        << socket_path;
    if (!socket_path.empty()) {
      EXPECT_FALSE(exists(socket_path.substr(0, socket_path.rfind('/'))));
    }
  }
  const std::string started = dir_.file("started");
  const test::ChildResult missing = listen({}, "echo yes > " + started, {}, dir_.file("missing"));
  EXPECT_TRUE(missing.exited(1)) << missing.wait_status;
  EXPECT_EQ(missing.err, "zolva-listen: TMPDIR: cannot make a directory for the socket in " + dir_.file("missing") +
                             ": No such file or directory\n"
                             "  (give TMPDIR a directory this user may write, or --socket PATH)\n");
  EXPECT_FALSE(exists(started));
}

// The socket is removed through the directory it was made in, even when a
// link on its path has been re-pointed meanwhile, and nothing of the same
// name where the path now leads is touched.
TEST_F(ListenRunTest, ARepointedPathLeavesNoSocketBehind) {
  const std::string first = dir_.file("first");
  const std::string second = dir_.file("second");
  const std::string link = dir_.file("link");
  ASSERT_TRUE(test::make_link_to_repoint(dir_.path()));
  const test::ChildResult run = test::run_tool(
      "zolva-listen", {"--socket", link + "/s.sock", "--service", "svc", "--", "/bin/sh", "-c",
                       "ln -sfn second " + link + " && ZOLVA_SOCK=" + first + "/s.sock exec " + kNotify});
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  EXPECT_FALSE(exists(first + "/s.sock"));
  EXPECT_EQ(read_file(second + "/s.sock"), "another's\n");
}

// Out of descriptors, a readiness run goes on: it accepts again once the
// silent clients have run out of time, and the notification still counts.
TEST_F(ListenRunTest, RunningOutOfDescriptorsOnlyDelaysTheNotification) {
  const std::string socket_path = dir_.file("run.sock");
  const std::string flooded = dir_.file("flooded");
  std::vector<UniqueFd> silent;
  std::thread flood([&] {
    (void)wait_until([&] { return exists(socket_path); });
    // More than its 32 descriptors and its backlog can take at once.
    silent = test::silent_connections(socket_path, 50);
    std::ofstream(flooded) << "yes\n";
  });
  const test::ChildResult run = test::run_tool(
      "zolva-listen",
      {"--socket", socket_path, "--service", "svc", "--", "/bin/sh", "-c", await_file(flooded) + "; exec " + kNotify},
      {}, {}, nullptr, test::descriptor_limit(32));
  flood.join();
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex("zolva-listen: accept: Too many open files; not accepting connections until a descriptor "
                          "is free\n"
                          "(zolva-listen: no whole request within 5 s \\(0 bytes came\\); connection closed\n)+"
                          "zolva-listen: ready: notify_active \"svc\" from pid \\d+ after \\d+\\.\\d{3} s\n")))
      << run.err;
  EXPECT_FALSE(exists(socket_path));
}

// The pids of the running processes whose command line is exactly `argv`.
std::vector<long> processes_running(const std::vector<std::string>& argv) {
  std::string wanted;
  for (const std::string& word : argv) wanted += word + '\0';
  std::vector<long> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_file(entry.path() / "cmdline") == wanted && running(std::stol(name))) found.push_back(std::stol(name));
  }
  return found;
}

// Out of descriptors while it stops the command, a run still stops every
// process the command started: many, in sessions of their own, ignoring
// SIGTERM.
TEST_F(ListenRunTest, RunningOutOfDescriptorsWhileStoppingLeavesNothing) {
  if (!test::subreaper_available()) GTEST_SKIP() << "what leaves the group is the run's only as a child subreaper's";
  const std::string marker = "1000." + std::to_string(::getpid());
  const std::vector<std::string> sleeper = {"sleep", marker};
  const test::ChildResult run =
      listen({"--contain", "processes", "--service", "svc"},
             "trap '' TERM; i=0; while [ $i -lt 60 ]; do setsid sleep " + marker +
                 " </dev/null >/dev/null 2>&1 & i=$((i+1)); done; " + kNotify + "; exec sleep " + marker,
             test::descriptor_limit(32));
  const std::vector<long> left = processes_running(sleeper);
  for (const long pid : left) (void)::kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  EXPECT_TRUE(left.empty()) << left.size() << " left running";
}

// With the fewest descriptors a run can notify with, a run without a cgroup
// still stops every process of the command: /proc is read one descriptor
// at a time, and a look that could not read it all does not count. A shell
// this short of descriptors cannot redirect: what the run and the command
// write goes to a file instead, so that a process left running holds no
// pipe of the test's.
TEST_F(ListenRunTest, TheFewestDescriptorsStillStopEverything) {
  if (!test::subreaper_available()) GTEST_SKIP() << "what leaves the group is the run's only as a child subreaper's";
  const std::string marker = "1001." + std::to_string(::getpid());
  const std::vector<std::string> sleeper = {"sleep", marker};
  const std::string output = dir_.file("output");
  const std::string script =
      "trap '' TERM; for i in 1 2 3 4 5; do setsid sleep " + marker + " & done; " + kNotify + "; exec sleep " + marker;
  bool notified = false;
  for (unsigned long limit = 4; limit <= 64 && !notified; ++limit) {
    SCOPED_TRACE(limit);
    const test::ChildResult run = listen({"--contain", "processes", "--timeout", "3", "--service", "svc"}, script, [&] {
      const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0) _exit(125);
      test::descriptor_limit(limit)();
    });
    const std::vector<long> left = processes_running(sleeper);
    for (const long pid : left) (void)::kill(static_cast<pid_t>(pid), SIGKILL);
    const std::string err = read_file(output);
    notified = err.find("zolva-listen: ready: ") != std::string::npos;
    if (notified) {
      std::printf("the fewest descriptors a run notified with: %lu\n", limit);
      EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << err;
      EXPECT_EQ(err.find("Invalid argument"), std::string::npos) << err;
    }
    EXPECT_TRUE(left.empty()) << left.size() << " left running; " << err;
  }
  EXPECT_TRUE(notified);
}

// A child that zolva-listen's process had before its exec is not the
// command's: it hears nothing, is not waited for, and goes on running.
TEST_F(ListenRunTest, AChildFromBeforeTheExecIsLeftAlone) {
  const std::string pid_file = dir_.file("inherited.pid");
  const std::string log = dir_.file("inherited.log");
  struct Case {
    std::string shape;
    std::vector<std::string> args;  // zolva-listen's, after --timeout and --service
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"the command notifies",
       {"--", "/bin/sh", "-c", kNotify + "; exec sleep 60"},
       0,
       "zolva-listen: ready: notify_active \"svc\" from pid \\d+ after \\d+\\.\\d{3} s\n"},
      {"a forking command ends without notifying",
       {"--forking", "--", "/bin/sh", "-c", "exit 0"},
       1,
       "zolva-listen: \"/bin/sh\" exited with status 0, and every process it started ended before notifying\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    (void)::unlink(pid_file.c_str());
    (void)::unlink(log.c_str());
    // tests/fixtures/inherited-child.sh: a process that starts a child, then
    // execs zolva-listen.
    std::vector<std::string> words = {"sh", test::fixture("inherited-child.sh")};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string listen_command = tool_command("zolva-listen");
    const test::ChildResult run = test::run_in_child([&] {
      (void)::unsetenv("ZOLVA_SOCK");
      (void)::unsetenv("ZOLVA_SERVICE");
      (void)::setenv("TMPDIR", dir_.path().c_str(), 1);
      (void)::setenv("PID_FILE", pid_file.c_str(), 1);
      (void)::setenv("LOG", log.c_str(), 1);
      (void)::setenv("LISTEN", listen_command.c_str(), 1);
      ::execv("/bin/sh", argv.data());
      _exit(127);
    });
    const long pid = numbers_in(pid_file).empty() ? 0 : numbers_in(pid_file).front();
    const bool survived = pid > 0 && running(pid);
    if (survived) (void)::kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_TRUE(run.exited(c.status)) << run.wait_status << " " << run.err;
    EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
    EXPECT_TRUE(survived);
    EXPECT_EQ(read_file(log), "");
  }
}

// Every process the command started, however it got away from the command,
// is stopped by the end of the run. Each script starts one that writes its
// pid to the file, then notifies.
TEST_F(ListenRunTest, EveryDescendantIsStopped) {
  const std::string pid_file = dir_.file("pid");
  struct Case {
    std::string shape;                // of tests/fixtures/descendants.sh
    bool orphaned_outside_the_group;  // reachable only as a subreaper
  };
  const Case cases[] = {
      {"child-ignoring-term", false},
      {"child-in-a-session", false},
      // A child of a child in a session of its own, whose parent runs on.
      {"grandchild-in-a-session", false},
      {"orphan-in-the-group", false},
      {"orphan-in-a-session", true},
      {"orphan-in-a-session-ignoring-term", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    if (c.orphaned_outside_the_group && !test::subreaper_available()) continue;
    (void)::unlink(pid_file.c_str());
    const test::ChildResult run = listen({"--service", "svc"}, fixture_script("descendants.sh", pid_file, c.shape));
    EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
    EXPECT_FALSE(still_there(pid_file));
  }
}

// A signal whose default action would end zolva-listen stops the command
// and all it started first, removes the socket, then ends the run with
// 128 + N.
TEST_F(ListenRunTest, EveryEndingSignalStopsTheCommandFirst) {
  const std::string pid_file = dir_.file("pid");
  const std::string child_file = dir_.file("child");
  std::vector<int> signals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM};
  // A user-mode emulator numbers the real-time signals its own way.
  if (std::string(ZOLVA_TEST_EMULATOR).empty()) signals.insert(signals.end(), {SIGRTMIN + 1, SIGRTMAX});
  for (const int signal_number : signals) {
    SCOPED_TRACE(signal_number);
    (void)::unlink(pid_file.c_str());
    (void)::unlink(child_file.c_str());
    // tests/fixtures/signals-listener.sh signals its parent, zolva-listen;
    // no thread of this test does, as forking beside a running thread is not
    // safe under every emulator.
    const test::ChildResult run =
        listen({}, "CHILD_FILE=" + child_file + " PID_FILE=" + pid_file + " exec sh " +
                       test::fixture("signals-listener.sh") + " " + std::to_string(signal_number));
    EXPECT_TRUE(run.exited(128 + signal_number)) << run.wait_status << " " << run.err;
    EXPECT_TRUE(run.err.starts_with("zolva-listen: stopping \"/bin/sh\" on signal " + std::to_string(signal_number)))
        << run.err;
    const std::vector<long> pids = numbers_in(pid_file);
    ASSERT_EQ(pids.size(), 2U);
    EXPECT_FALSE(running(pids[1]));
    EXPECT_FALSE(still_there(child_file));
    std::string socket_path = read_file(pid_file);
    socket_path = socket_path.substr(socket_path.rfind(' ') + 1);
    socket_path.pop_back();  // the newline
    EXPECT_TRUE(socket_path.ends_with("/zolvad.sock")) << socket_path;
    EXPECT_FALSE(exists(socket_path.substr(0, socket_path.rfind('/'))));
  }
}

// Of several ending signals that come at once, the first is the one told
// and the one the status says: each handler runs with the others blocked.
// zolva-listen is stopped while they are sent, so that all of them wait
// together; the kernel hands over the lowest-numbered first.
TEST_F(ListenRunTest, TheFirstOfSeveralEndingSignalsIsReported) {
  const test::ChildResult run =
      listen({},
             "kill -STOP $PPID; kill -INT $PPID; kill -TERM $PPID; kill -USR1 $PPID; kill -ALRM $PPID; "
             "kill -CONT $PPID; exec sleep 60 >/dev/null 2>&1");
  EXPECT_TRUE(run.exited(128 + SIGINT)) << run.wait_status << " " << run.err;
  EXPECT_EQ(run.err, "zolva-listen: stopping \"/bin/sh\" on signal 2 (Interrupt)\n");
}

// What zolva-listen inherits is not what the command gets: every signal has
// its default action and none is blocked.
TEST_F(ListenRunTest, TheCommandStartsWithDefaultSignalsAndAnEmptyMask) {
  const std::string status_file = dir_.file("status");
  const test::ChildResult run = listen(
      {"--service", "svc"},
      // Shell builtins only: a shell blocks every signal while it starts a
      // program.
      "while read -r line; do case $line in SigBlk:* | SigIgn:*) echo \"$line\";; esac; done < /proc/$$/status > " +
          status_file + "; exec " + kNotify,
      [] {
        (void)::signal(SIGPIPE, SIG_IGN);
        (void)::signal(SIGINT, SIG_IGN);
        (void)::signal(SIGTSTP, SIG_IGN);
        (void)::signal(SIGTTOU, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGUSR1);
        (void)::sigprocmask(SIG_BLOCK, &blocked, nullptr);
      });
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  EXPECT_EQ(read_file(status_file), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// SIGKILL cannot be caught: the command ends by its parent-death signal.
// The cgroup it ran in, if any, is left behind, empty: the test removes it.
TEST_F(ListenRunTest, SigkillOfTheListenerEndsTheCommand) {
  const std::string pid_file = dir_.file("pid");
  const std::string cgroup_file = dir_.file("cgroup");
  // The temporary directory stays behind; it is made in this test's own.
  const test::ChildResult run = listen({},
                                       "cat /proc/self/cgroup > " + cgroup_file + "; " + record(pid_file, "$PPID $$") +
                                           "; kill -KILL $PPID; exec sleep 60 >/dev/null 2>&1",
                                       {}, dir_.path());
  EXPECT_TRUE(run.killed_by(SIGKILL)) << run.wait_status << " " << run.err;
  const std::vector<long> pids = numbers_in(pid_file);
  ASSERT_EQ(pids.size(), 2U);
  EXPECT_TRUE(wait_until([&] { return !running(pids[1]); }, std::chrono::seconds(10)));
  const std::string cgroup = test::cgroup_of(read_file(cgroup_file));
  if (cgroup.find("/zolva-listen.") != std::string::npos) {
    const auto directory = test::cgroup_directory(cgroup);
    ASSERT_TRUE(directory.has_value());
    EXPECT_TRUE(wait_until([&] { return read_file(*directory + "/cgroup.events").find("populated 0") == 0; },
                           std::chrono::seconds(60)));
    EXPECT_EQ(::rmdir(directory->c_str()), 0) << *directory;
  }
}

// A closed standard error is no reason to leave the command running: the
// lines go unsaid and the run goes on.
TEST_F(ListenRunTest, StandardErrorOnAClosedPipe) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  const std::string pid_file = dir_.file("pid");
  const test::ChildResult run = listen(
      {"--service", "svc"}, record(pid_file, "$$ \"$ZOLVA_SOCK\"") + "; " + kNotify + "; exec sleep 60 >/dev/null 2>&1",
      [&] { (void)::dup2(ends[1], STDERR_FILENO); });
  ::close(ends[1]);
  EXPECT_TRUE(run.exited(0)) << run.wait_status;
  EXPECT_FALSE(still_there(pid_file));
  std::string socket_path = read_file(pid_file);
  socket_path = socket_path.substr(socket_path.find(' ') + 1);
  socket_path.pop_back();
  EXPECT_FALSE(exists(socket_path)) << socket_path;
}

// A shape of tests/fixtures/forking-daemon.sh, as a command's script.
std::string forking_daemon(const std::string& pid_file, const std::string& shape) {
  return fixture_script("forking-daemon.sh", pid_file, shape);
}

// --forking: the command may daemonize, and readiness may come from any
// process it started. Each daemon writes its pid to the file; none is left
// running afterwards.
TEST_F(ListenRunTest, ForkingDaemonShapes) {
  const std::string pid_file = dir_.file("pid");
  struct Case {
    std::string shape;
    std::vector<std::string> args;
    int status;
    std::string err;  // a regular expression for the whole of stderr
    bool needs_subreaper;
  };
  const std::string ready = "zolva-listen: ready: notify_active \"svc\" from pid \\d+ after \\d+\\.\\d{3} s\n";
  const Case cases[] = {
      {"notifies-itself", {}, 0, ready, false},
      {"forks-child-notifies", {}, 0, ready, false},
      {"forks-twice-into-a-session", {}, 0, ready, true},
      {"forks-exits-1", {}, 1, "zolva-listen: \"/bin/sh\" exited with status 1 before notifying\n", false},
      {"forks-child-ends",
       {},
       1,
       "zolva-listen: \"/bin/sh\" exited with status 0, and every process it started ended before notifying\n",
       false},
      {"forks-child-silent",
       {"--timeout", "0.5"},
       2,
       "zolva-listen: no notification from \"/bin/sh\" within 0.5 s\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    if (c.needs_subreaper && !test::subreaper_available()) continue;
    (void)::unlink(pid_file.c_str());
    std::vector<std::string> args = {"--forking", "--service", "svc"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test::ChildResult run = listen(args, forking_daemon(pid_file, c.shape));
    EXPECT_TRUE(run.exited(c.status)) << run.wait_status << " " << run.err;
    EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
    EXPECT_FALSE(still_there(pid_file));
  }
}

// --forking --wait: the status is that of the process that notified, or of
// the nearest of its parents that zolva-listen collects (the daemon's shell,
// when a helper notified for it).
TEST_F(ListenRunTest, ForkingWaitExitsWithTheDaemonsStatus) {
  if (!test::subreaper_available()) GTEST_SKIP() << "a daemon's status reaches zolva-listen only as a subreaper";
  const std::pair<std::string, int> cases[] = {
      {"forks-child-exits 4", 4},
      {"forks-twice-exits 5", 5},
      {"forks-child-killed", 128 + SIGUSR1},
  };
  for (const auto& [shape, status] : cases) {
    SCOPED_TRACE(shape);
    const test::ChildResult run =
        listen({"--forking", "--wait", "--service", "svc"}, forking_daemon(dir_.file("pid"), shape));
    EXPECT_TRUE(run.exited(status)) << run.wait_status << " " << run.err;
    EXPECT_TRUE(run.err.starts_with("zolva-listen: ready: notify_active \"svc\" from pid ")) << run.err;
  }
}

}  // namespace
}  // namespace zolva
