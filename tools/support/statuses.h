// SPDX-License-Identifier: MIT
// The exit statuses of the three tools, each number written here once. Each
// tool's --help takes its "exit status:" lines from the tables below, and
// the status-table test compares those lines with the table in README.md
// and in the manual pages (man/statuses.roff).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zolva::tools {

// Shared by the three tools, from sysexits.h.
inline constexpr int kExitUsage = 64;        // EX_USAGE: bad command line
inline constexpr int kExitDataError = 65;    // EX_DATAERR
inline constexpr int kExitNoInput = 66;      // EX_NOINPUT
inline constexpr int kExitOutputError = 74;  // EX_IOERR: standard output cannot be written

// zolva-notify: one number per way the exchange ends.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitSupervisorError = 1;
inline constexpr int kExitNoConnection = 2;
inline constexpr int kExitNoServiceName = 3;
inline constexpr int kExitTransport = 4;
inline constexpr int kExitSizeLimit = 5;
inline constexpr int kExitDecoding = 6;
inline constexpr int kExitTimeout = 7;

// zolva-listen: the ways a readiness test run ends, and a shell's two for a
// command it cannot start.
inline constexpr int kExitReady = 0;
inline constexpr int kExitEndedFirst = 1;
inline constexpr int kExitNotServed = 1;  // the socket could not be served
inline constexpr int kExitTimedOut = 2;
inline constexpr int kExitWrongName = 3;
// Processes of the command still running once the stop has given up on
// them.
inline constexpr int kExitLeftRunning = 4;
// A command that cannot be started, as a shell tells it.
inline constexpr int kExitNotRunnable = 126;
inline constexpr int kExitNotFound = 127;

// zolva-inspect: the notify call's judgement of an answer, then the input's.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 2;   // the input did not decode
inline constexpr int kExitTooLarge = 5;  // the input is over --max-size

// One line of a tool's "exit status:" in --help; a meaning that goes on
// over more lines holds "\n" and the indentation of each.
struct StatusLine {
  int status;
  std::string_view meaning;
};

inline constexpr StatusLine kNotifyStatuses[] = {
    {kExitSuccess, "the supervisor accepted the notification"},
    {kExitSupervisorError, "the supervisor answered with an error"},
    {kExitNoConnection, "no connection"},
    {kExitNoServiceName, "no valid service name (read after connecting: needs a reachable supervisor)"},
    {kExitTransport, "the connection failed during the exchange"},
    {kExitSizeLimit, "the answer announced a body too large to hold"},
    {kExitDecoding, "the answer is not a valid response"},
    {kExitTimeout, "the exchange did not end within --timeout"},
    {kExitUsage, "bad command line"},
    {kExitOutputError, "standard output cannot be written (--help, --version)"},
};

inline constexpr StatusLine kListenStatuses[] = {
    {kExitReady, "without COMMAND: served N connections; with COMMAND: it notified"},
    {kExitEndedFirst,
     "COMMAND ended before notifying; with --forking: it failed, or it and\n"
     "      every process it started ended before notifying; or the socket could\n"
     "      not be served, or COMMAND could not be started for want of resources\n"
     "      or of a cgroup (--contain cgroup)"},
    {kExitTimedOut, "no notification within the time limit"},
    {kExitWrongName, "a notification for another name than NAME"},
    {kExitLeftRunning, "processes of COMMAND still running after the stop (a line names them)"},
    {kExitUsage, "bad command line"},
    {kExitOutputError, "standard output cannot be written (serving; --help, --version,\n      --list-errors)"},
    {kExitNotRunnable, "COMMAND was found but could not be run"},
    {kExitNotFound, "COMMAND was not found"},
};

inline constexpr StatusLine kInspectStatuses[] = {
    {kExitOk, "decoded (response: a success response)"},
    {kExitSupervisorError, "response: the supervisor's answer is an error"},
    {kExitFailure, "the input does not decode; the line says how (\"failure ...\")"},
    {kExitTooLarge, "the input is over --max-size"},
    {kExitUsage, "bad command line"},
    {kExitDataError, "--hex input that is not hex text"},
    {kExitNoInput, "FILE or standard input cannot be read"},
    {kExitOutputError, "standard output cannot be written"},
};

// "exit status:" and a line per status: "  64  bad command line".
std::string status_help(std::span<const StatusLine> lines);

}  // namespace zolva::tools
