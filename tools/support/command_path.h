// SPDX-License-Identifier: MIT
// A command looked up as a shell looks it up, before it is started.
#pragma once

#include <string>

namespace zolva::tools {

struct CommandPath {
  std::string path;  // what to execute; empty when there is nothing
  // 0 when there is a file to try; else the status a shell gives (127 or
  // 126) with its words ("not found", "Is a directory", ...).
  int status = 0;
  std::string words;
};

// A name with a slash is the path itself: 127 where nothing is there, 126
// for a directory or a path through a non-directory. A name without one is
// looked for in each PATH directory in turn (an empty entry is the current
// directory; an unset PATH is /bin:/usr/bin), skipping those that cannot be
// searched and the directories found there: the first executable file, else
// the first file, which then fails to run with 126; 127 and "not found"
// when no directory holds it.
CommandPath find_command(const std::string& name);

// The shell's words for an exec that failed with `error`.
std::string exec_failure_words(int error);

}  // namespace zolva::tools
