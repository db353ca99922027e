// SPDX-License-Identifier: MIT
#include "support/tool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace zolva::test {

// Starts tools as child processes and builds the shell text, sockets, files and process checks
// that tests put around them. run_tool assembles the emulator words, the tool path and the
// arguments before it enters the child, because argv points into the strings of command, which
// must not change afterwards. In the child the order is streams, then environment, then the
// prepare hook, then exec, so a hook such as the one from descriptor_limit meets the final
// descriptors. The remaining helpers mostly poll or read the file system, and report a missing
// file or process as an empty or zero result.
ChildResult run_tool(const std::string& name, const std::vector<std::string>& args, const std::vector<EnvChange>& env,
                     std::string_view input, const char* stdout_path, const std::function<void()>& prepare) {
  std::vector<std::string> command;
  std::istringstream emulator(ZOLVA_TEST_EMULATOR);
  for (std::string word; emulator >> word;) command.push_back(word);
  command.push_back(std::string(ZOLVA_TOOL_DIR) + "/" + name);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The input waits in an unlinked file, so the tool reads all of it and
  // then the end, whatever it does with it.
  std::FILE* stdin_file = std::tmpfile();
  if (stdin_file == nullptr || std::fwrite(input.data(), 1, input.size(), stdin_file) != input.size() ||
      std::fflush(stdin_file) != 0 || std::fseek(stdin_file, 0, SEEK_SET) != 0) {
    std::abort();
  }
  ChildResult result = run_in_child([&] {
    const int input_fd = ::fileno(stdin_file);
    if (::dup2(input_fd, STDIN_FILENO) < 0) _exit(127);
    // If the temporary file itself got descriptor 0, because the parent had none open there, dup2
    // changes nothing and a close here would take the input away.
    if (input_fd != STDIN_FILENO) ::close(input_fd);
    if (stdout_path != nullptr) {
      // There is no O_CREAT, so the path must exist already. O_CLOEXEC drops this descriptor at
      // exec, while the copy made by dup2 stays open.
      const int output_fd = ::open(stdout_path, O_WRONLY | O_CLOEXEC);
      if (output_fd < 0 || ::dup2(output_fd, STDOUT_FILENO) < 0) _exit(127);
    }
    for (const auto& [variable, value] : env) {
      if (value) {
        ::setenv(variable.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(variable.c_str());
      }
    }
    if (prepare) prepare();
    ::execvp(argv[0], argv.data());
    _exit(127);
  });
  std::fclose(stdin_file);
  return result;
}

std::function<void()> descriptor_limit(unsigned long limit) {
  return [limit] {
    // The hard limit is lowered along with the soft one, so an unprivileged tool cannot raise it
    // again.
    const rlimit low{limit, limit};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) std::abort();
  };
}

std::vector<UniqueFd> silent_connections(const std::string& path, std::size_t count) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) std::abort();
  std::memcpy(address.sun_path, path.data(), path.size());
  std::vector<UniqueFd> connections;
  // A full backlog is tried again until the listener has taken nothing for
  // a while: then it has stopped accepting.
  constexpr auto kStalled = std::chrono::seconds(10);
  auto last_taken = std::chrono::steady_clock::now();
  while (connections.size() < count && std::chrono::steady_clock::now() - last_taken < kStalled) {
    // Without SOCK_NONBLOCK a connect to a full backlog would block instead of failing with
    // EAGAIN, and the stall limit would never be looked at.
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) break;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      // A full backlog, or a listener bound and not yet listening.
      if (errno != EAGAIN && errno != ECONNREFUSED) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    (void)::fcntl(socket.get(), F_SETFL, 0);  // blocking again, for the test to read
    connections.push_back(std::move(socket));
    last_taken = std::chrono::steady_clock::now();
  }
  return connections;
}

std::string tool_command(const std::string& name) {
  std::string command = ZOLVA_TEST_EMULATOR;
  if (!command.empty()) command += ' ';
  return command + ZOLVA_TOOL_DIR + "/" + name;
}

std::string fixture(const std::string& name) { return std::string(ZOLVA_SOURCE_DIR) + "/tests/fixtures/" + name; }

bool make_link_to_repoint(const std::string& dir) {
  if (::mkdir((dir + "/first").c_str(), 0700) != 0 || ::mkdir((dir + "/second").c_str(), 0700) != 0 ||
      ::symlink("first", (dir + "/link").c_str()) != 0) {
    return false;
  }
  std::ofstream(dir + "/second/s.sock") << "another's\n";
  return true;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string record(const std::string& file, const std::string& words) {
  // The temporary name lies beside the target, so mv is a plain rename. The words are not quoted,
  // so the shell still splits and expands them.
  return "echo " + words + " > " + file + ".tmp && mv " + file + ".tmp " + file;
}

std::string await_file(const std::string& file) { return "until [ -s " + file + " ]; do sleep 0.01; done"; }

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // The deadline is looked at only after a failed check, so the condition is tested at least
    // once even with a limit of zero.
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

char process_state(long pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold blanks or a closing parenthesis, so the last one
  // counts: in "12 (a) b) S 1" the state is the S two places after it.
  const std::size_t end_of_name = stat.rfind(')');
  return end_of_name == std::string::npos || end_of_name + 2 >= stat.size() ? '\0' : stat[end_of_name + 2];
}

bool running(long pid) {
  const char state = process_state(pid);
  return state != '\0' && state != 'Z' && state != 'X';
}

}  // namespace zolva::test
