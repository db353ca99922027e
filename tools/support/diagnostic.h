// SPDX-License-Identifier: MIT
// The one voice of the tools on standard error: "TOOL: LINE", and what to do
// about it indented on a second line in brackets. Nothing in either can
// steer a terminal. Standard error is the last resort: what it cannot take
// goes unsaid.
#pragma once

#include <string>
#include <string_view>

namespace zolva::tools {

// "TOOL: LINE\n", then "  (HINT)\n" when there is a hint.
std::string diagnostic_text(std::string_view tool, std::string_view line, std::string_view hint = {});
// The text above on standard error, in one write.
void diagnose(std::string_view tool, std::string_view line, std::string_view hint = {});
// The same, then the process ends with `status`.
[[noreturn]] void diagnose_and_exit(std::string_view tool, int status, std::string_view line,
                                    std::string_view hint = {});

// `text` written whole to standard output and flushed. When it cannot be:
// "TOOL: cannot write standard output: ERROR" and false (the status is then
// kExitOutputError).
bool write_standard_output(std::string_view tool, std::string_view text);
// After writing to standard output through stdio: flushes it, and says so
// as above when anything of it was lost.
bool standard_output_written(std::string_view tool);

}  // namespace zolva::tools
