// SPDX-License-Identifier: MIT
#include "support/tool.h"

#include <stdlib.h>
#include <unistd.h>

#include <sstream>

namespace zolva::test {

ChildResult run_tool(const std::string& name, const std::vector<std::string>& args, const std::vector<EnvChange>& env) {
  std::vector<std::string> command;
  std::istringstream emulator(ZOLVA_TEST_EMULATOR);
  for (std::string word; emulator >> word;) command.push_back(word);
  command.push_back(std::string(ZOLVA_TOOL_DIR) + "/" + name);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  return run_in_child([&] {
    for (const auto& [variable, value] : env) {
      if (value) {
        ::setenv(variable.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(variable.c_str());
      }
    }
    ::execvp(argv[0], argv.data());
    _exit(127);
  });
}

}  // namespace zolva::test
