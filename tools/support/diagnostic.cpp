// SPDX-License-Identifier: MIT
#include "support/diagnostic.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/escape.h"

namespace zolva::tools {

// The tool name goes in as it is, while line and hint are escaped. A newline inside either becomes
// the two characters "\n", so the only real line breaks are those added here.
std::string diagnostic_text(std::string_view tool, std::string_view line, std::string_view hint) {
  std::string text(tool);
  text.append(": ");
  // Paths and names in a line may come from the environment or the command
  // line; texts already quoted pass through unchanged.
  append_controls_escaped(text, line);
  text.push_back('\n');
  if (!hint.empty()) {
    text.append("  (");
    append_controls_escaped(text, hint);
    text.append(")\n");
  }
  return text;
}

void diagnose(std::string_view tool, std::string_view line, std::string_view hint) {
  // Built whole first, so that one fwrite() carries both lines.
  const std::string text = diagnostic_text(tool, line, hint);
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
}

void diagnose_and_exit(std::string_view tool, int status, std::string_view line, std::string_view hint) {
  diagnose(tool, line, hint);
  std::exit(status);
}

bool standard_output_written(std::string_view tool) {
  // The flush brings out errors of bytes still in the buffer; ferror() remembers an earlier failed
  // write, after which the flush alone could succeed.
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
  diagnose(tool, std::string("cannot write standard output: ") + std::strerror(errno));
  return false;
}

bool write_standard_output(std::string_view tool, std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    diagnose(tool, std::string("cannot write standard output: ") + std::strerror(errno));
    return false;
  }
  // A full fwrite() may only have filled the buffer, so success is known after the flush.
  return standard_output_written(tool);
}

}  // namespace zolva::tools
