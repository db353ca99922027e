// SPDX-License-Identifier: MIT
#include "support/statuses.h"

#include <algorithm>

namespace zolva::tools {

std::string status_help(std::span<const StatusLine> lines) {
  std::string text = "exit status:\n";
  for (const StatusLine& line : lines) {
    std::string number = std::to_string(line.status);
    number.resize(std::max<std::size_t>(number.size() + 1, 4), ' ');
    text.append("  ").append(number).append(line.meaning).push_back('\n');
  }
  return text;
}

}  // namespace zolva::tools
