// SPDX-License-Identifier: MIT
// Runs a tool built here as a real process, through the emulator when the
// build is for another machine, and waits for it to exit. Every test that
// includes this header is registered only when the tools are built.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "support/child.h"

namespace zolva::test {

// A variable to set in the tool's environment, or to remove (no value).
using EnvChange = std::pair<std::string, std::optional<std::string>>;

// The tool reads `input` on its standard input. With `stdout_path` its
// standard output goes to that file instead of to `out`. `prepare` runs in
// the tool's process just before the tool starts (to change what it
// inherits: signal dispositions, descriptors).
ChildResult run_tool(const std::string& name, const std::vector<std::string>& args,
                     const std::vector<EnvChange>& env = {}, std::string_view input = {},
                     const char* stdout_path = nullptr, const std::function<void()>& prepare = {});

// For `prepare`: the tool may hold at most `limit` descriptors.
std::function<void()> descriptor_limit(unsigned long limit);

// `count` connections to the listener at `path`, sending nothing; fewer
// when it stops taking them (its backlog full for 2 s).
std::vector<UniqueFd> silent_connections(const std::string& path, std::size_t count);

// A tool built here as a shell command word list (through the emulator for
// a cross build), for a command that a tool, not the test, starts.
std::string tool_command(const std::string& name);

// A shell script of tests/fixtures, for /bin/sh to run (the host's, also in
// a cross build).
std::string fixture(const std::string& name);

// The whole of a file, such as one a command wrote; empty when there is none.
std::string read_file(const std::string& path);

// Shell: writes WORDS to FILE in one step, so that a reader never sees half
// of it.
std::string record(const std::string& file, const std::string& words);
// Shell: waits until FILE has been written.
std::string await_file(const std::string& file);

// In `dir`: directories "first" and "second", a symbolic link "link" to
// "first" (for a socket path to re-point while a tool serves there), and in
// "second" a file "s.sock" that is someone else's; false when one cannot be
// made.
bool make_link_to_repoint(const std::string& dir);

// Whether `condition` came true within `limit`, looked at every 5 ms.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The state letter of /proc/PID/stat; 0 when there is no such process.
char process_state(long pid);
// Whether a process runs: it exists and is not a zombie (one waiting for a
// parent outside this test included).
bool running(long pid);

}  // namespace zolva::test
