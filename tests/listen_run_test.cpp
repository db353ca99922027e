// SPDX-License-Identifier: MIT
// Readiness test runs: zolva-listen starting a real command, judging its
// notification and leaving nothing of it running.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/supervisor.h"
#include "support/tool.h"

namespace zolva {
namespace {

// A tool built here as a shell command word list (through the emulator for
// a cross build: the command is started by zolva-listen, not by the test).
std::string tool_command(const std::string& name) {
  std::string command = ZOLVA_TEST_EMULATOR;
  if (!command.empty()) command += ' ';
  return command + ZOLVA_TOOL_DIR + "/" + name;
}

const std::string kNotify = tool_command("zolva-notify");

test::ChildResult listen(std::vector<std::string> args, const std::string& script) {
  args.insert(args.end(), {"--", "/bin/sh", "-c", script});
  return test::run_tool("zolva-listen", args, {{"ZOLVA_SOCK", std::nullopt}, {"ZOLVA_SERVICE", std::nullopt}});
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether the process whose pid a command wrote to `path` still runs: it
// exists and is not a zombie waiting for a parent outside this test.
bool still_there(const std::string& pid_file) {
  const std::string pid = read_file(pid_file);
  if (pid.empty()) ADD_FAILURE() << "no pid in " << pid_file;
  const std::string stat = read_file("/proc/" + pid.substr(0, pid.find_first_of(" \n")) + "/stat");
  const std::size_t end_of_name = stat.rfind(')');
  return end_of_name != std::string::npos && stat.compare(end_of_name, 3, ") Z") != 0;
}

bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

class ListenRunTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(ListenRunTest, ReadyStopsTheCommandAndRemovesTheSocket) {
  const std::string seen = dir_.file("seen");
  const test::ChildResult run =
      listen({"--service", "svc"}, "echo \"$ZOLVA_SOCK\" > " + seen +
                                       "; stat -c %a \"$(dirname \"$ZOLVA_SOCK\")\" >> " + seen + "; exec " + kNotify);
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  EXPECT_TRUE(
      std::regex_match(run.err, std::regex("zolva-listen: ready: notify_active \"svc\" after \\d+\\.\\d{3} s\n")))
      << run.err;
  std::istringstream lines(read_file(seen));
  std::string socket_path;
  std::string mode;
  std::getline(lines, socket_path);
  std::getline(lines, mode);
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
  EXPECT_TRUE(run.err.starts_with("zolva-listen: ready: notify_active \"my-service\" after ")) << run.err;
  EXPECT_FALSE(exists(socket_path));
}

TEST_F(ListenRunTest, AGrandchildIgnoringSigtermIsKilledToo) {
  const std::string pid_file = dir_.file("pid");
  const test::ChildResult run = listen(
      {"--service", "svc"}, "trap '' TERM; sleep 60 >/dev/null 2>&1 & echo $! > " + pid_file + "; exec " + kNotify);
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  EXPECT_FALSE(still_there(pid_file));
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
      {{},
       "echo $$ > " + pid_file + "; kill -KILL $$",
       1,
       "zolva-listen: \"/bin/sh\" was killed by signal 9 \\(Killed\\) before notifying\n"},
      {{"--timeout", "0.3"},
       "echo $$ > " + pid_file + "; exec sleep 30 >/dev/null 2>&1",
       2,
       "zolva-listen: no notification from \"/bin/sh\" within 0.3 s\n"},
      {{"--service", "svc"},
       "echo $$ > " + pid_file + "; ZOLVA_SERVICE=other " + kNotify + "; exec sleep 30",
       3,
       "zolva-listen: notify_active \"other\", expected \"svc\"\n"},
  };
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
  const test::ChildResult missing = test::run_tool("zolva-listen", {"--", dir_.file("no-such-command")});
  EXPECT_TRUE(missing.exited(1)) << missing.wait_status;
  EXPECT_EQ(missing.err,
            "zolva-listen: cannot run \"" + dir_.file("no-such-command") + "\": execvp: No such file or directory\n");
}

TEST_F(ListenRunTest, WaitPassesTheCommandsStatusThrough) {
  const std::pair<std::string, int> cases[] = {
      {kNotify + "; exit 7", 7},
      {kNotify + "; exit 0", 0},
      {kNotify + "; kill -TERM $$", 128 + SIGTERM},
  };
  for (const auto& [script, status] : cases) {
    SCOPED_TRACE(script);
    const test::ChildResult run = listen({"--wait", "--service", "svc"}, script);
    EXPECT_TRUE(run.exited(status)) << run.wait_status << " " << run.err;
    EXPECT_TRUE(run.err.starts_with("zolva-listen: ready: notify_active \"svc\" after ")) << run.err;
  }
}

TEST_F(ListenRunTest, ASignalToTheListenerStopsTheCommand) {
  const std::string pid_file = dir_.file("pid");
  // $PPID is zolva-listen; the test signals it once the command runs.
  std::thread signaller([&] {
    for (int i = 0; i < 3000 && read_file(pid_file).find('\n') == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::istringstream pids(read_file(pid_file));
    pid_t listener = 0;
    pids >> listener;
    if (listener > 0) (void)::kill(listener, SIGTERM);
  });
  const test::ChildResult run = listen({}, "echo $PPID $$ > " + pid_file + ".tmp; mv " + pid_file + ".tmp " + pid_file +
                                               "; exec sleep 30 >/dev/null 2>&1");
  signaller.join();
  EXPECT_TRUE(run.killed_by(SIGTERM)) << run.wait_status << " " << run.err;
  std::istringstream pids(read_file(pid_file));
  pid_t listener = 0;
  pid_t command = 0;
  pids >> listener >> command;
  ASSERT_GT(command, 0);
  std::ofstream(pid_file) << command << "\n";
  EXPECT_FALSE(still_there(pid_file));
}

}  // namespace
}  // namespace zolva
