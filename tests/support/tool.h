// SPDX-License-Identifier: MIT
// Runs a tool built here as a real process, through the emulator when the
// build is for another machine, and waits for it to exit.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child.h"

namespace zolva::test {

// A variable to set in the tool's environment, or to remove (no value).
using EnvChange = std::pair<std::string, std::optional<std::string>>;

ChildResult run_tool(const std::string& name, const std::vector<std::string>& args,
                     const std::vector<EnvChange>& env = {});

}  // namespace zolva::test
