// SPDX-License-Identifier: MIT
// A readiness test run: the command started on a socket of its own, its
// notification waited for and answered, then the command stopped with
// everything it started.
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "build/socket_path.h"
#include "rpc/connection.h"
#include "support/cli.h"
#include "support/listen.h"
#include "support/listen_socket.h"
#include "support/process_group.h"
#include "support/run_hints.h"

namespace zolva::tools {

namespace {

using Clock = ClientLoop::Clock;

[[noreturn]] void fatal(const std::string& message) {
  say(message);
  std::exit(1);
}

// The socket of a readiness test run: the given path, or a fresh one in a
// private directory; both removed again by remove() or the destructor,
// through handles on their directories taken when they were made.
class RunSocket {
 public:
  explicit RunSocket(const std::string& given) {
    std::string path = given;
    if (!given.empty()) {
      if (const auto problem = clear_the_way(path)) fatal(*problem);
    } else {
      const std::string tmpdir = temporary_directory();
      std::string pattern = tmpdir + "/zolva-listen.XXXXXX";
      // Refused before anything is made.
      if (const std::size_t size = pattern.size() + 1 + build::kSocketName.size(); size > rpc::kMaxSocketPath) {
        fatal("TMPDIR: the socket's path in it would be " + std::to_string(size) + " bytes long, over the limit of " +
              std::to_string(rpc::kMaxSocketPath) +
              " bytes of a Unix socket address; give --socket PATH, or a shorter TMPDIR");
      }
      std::string problem;
      directory_ = HeldName::open(pattern, problem);
      if (!directory_ || ::mkdtemp(pattern.data()) == nullptr) {
        diagnose_and_exit("zolva-listen", kExitNotServed,
                          "TMPDIR: cannot make a directory for the socket in " + tmpdir + ": " + std::strerror(errno),
                          "give TMPDIR a directory this user may write, or --socket PATH");
      }
      if (!directory_->hold(S_IFDIR, problem, pattern)) fatal(problem);  // mkdtemp makes it 0700
      path = pattern + "/" + std::string(build::kSocketName);
    }
    std::string problem;
    listener_ = ListeningSocket::open(path, problem);
    if (!listener_) {
      if (directory_) directory_->remove();
      fatal(problem);
    }
  }
  ~RunSocket() { remove(); }
  RunSocket(const RunSocket&) = delete;
  RunSocket& operator=(const RunSocket&) = delete;

  const std::string& path() const { return listener_->path(); }
  int listener() const { return listener_->fd(); }
  // Closes the socket and removes it and its directory; once.
  void remove() {
    if (!listener_) return;
    listener_.reset();
    if (directory_) directory_->remove();
  }

 private:
  // $TMPDIR, else /tmp; absolute, so that ZOLVA_SOCK still leads to the
  // socket from a command that changes its directory.
  static std::string temporary_directory() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp == nullptr || *tmp == '\0') return "/tmp";
    if (*tmp == '/') return tmp;
    std::string here(PATH_MAX, '\0');
    if (::getcwd(here.data(), here.size()) == nullptr) {
      fatal(std::string("TMPDIR: ") + tmp +
            " is relative, and the working directory is unknown: " + std::strerror(errno));
    }
    here.resize(std::strlen(here.c_str()));
    return (here == "/" ? std::string() : here) + "/" + tmp;
  }

  std::optional<HeldName> directory_;
  std::optional<ListeningSocket> listener_;
};

std::string seconds_since(Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// The signals a readiness test run catches: those that end it, and SIGCHLD
// to wake it when the command's processes end.
std::vector<int> run_signals() {
  std::vector<int> signals = ending_signals();
  signals.push_back(SIGCHLD);
  return signals;
}

std::string base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// What a request was, with the process that sent a notification.
std::string describe(const ClientRequest& request) {
  std::string line = request.describe(seconds_text(kRunRequestTimeLimit));
  if (request.kind == ClientRequest::Kind::Notify) {
    line += " from pid " + (request.peer ? std::to_string(request.peer->pid) : std::string("unknown"));
  }
  return line;
}

// What a connection that brought nothing most likely means.
std::string_view hint_for(const ClientRequest& request) {
  if (request.kind != ClientRequest::Kind::Closed || request.received != 0) return {};
  return kEmptyConnectionHint;
}

class ReadinessRun {
 public:
  ReadinessRun(const ListenOptions& options, RunSocket& socket, SignalPipe& signals)
      : options_(options),
        socket_(socket),
        signals_(signals),
        loop_(socket.listener(), signals.fd(), kRunRequestTimeLimit),
        name_(options.service ? *options.service : base_name(options.command[0])) {}

  // The exit status of the run; the command is stopped before it returns.
  int run() {
    handle_signals();  // one that came while the socket was made
    if (::setenv("ZOLVA_SOCK", socket_.path().c_str(), 1) != 0 || ::setenv("ZOLVA_SERVICE", name_.c_str(), 1) != 0) {
      fail(std::string("setenv: ") + std::strerror(errno));
    }
    const Clock::time_point started = Clock::now();
    ProcessGroup::Started start = ProcessGroup::start(options_.command, options_.contain);
    if (!start.group) return unstarted(start.failure);
    group_ = std::move(start.group);
    int status = until_ready(started);
    if (status == kExitReady && options_.wait) status = after_ready(started);
    status = stop(status);
    // A signal that came while the command was being stopped still counts.
    handle_signals();
    return status;
  }

 private:
  // A command that was not started: as a shell tells it, not found or
  // found and not runnable; or for want of resources or of a cgroup.
  int unstarted(const StartFailure& failure) {
    const std::string line = "cannot run " + quoted(options_.command[0]) + ": ";
    switch (failure.kind) {
      case StartFailure::Kind::NotFound: say(line + failure.words); return kExitNotFound;
      case StartFailure::Kind::NotRunnable: say(line + failure.words); return kExitNotRunnable;
      case StartFailure::Kind::NoCgroup:
        say(line + "--contain cgroup: " + failure.words,
            "a cgroup v2 that zolva-listen may write is needed: run it as root, or in a delegated cgroup (systemd-run "
            "--user --scope zolva-listen ...)");
        return kExitEndedFirst;
      case StartFailure::Kind::Resources: break;
    }
    say(line + failure.call + ": " + std::strerror(failure.error));
    return kExitEndedFirst;
  }

  // Stops the command; `status` unless something of it is left running,
  // which is told. The clients go first: stopping reads /proc, which takes
  // descriptors.
  int stop(int status) {
    loop_.drop_clients();
    if (!group_) return status;
    const StopReport report = group_->stop(kGracePeriod);
    if (report.clean()) return status;
    say_left(report);
    return kExitLeftRunning;
  }

  // One line for what a stop left running: how many, the first few with
  // their names, and what would have contained them.
  void say_left(const StopReport& report) {
    constexpr std::size_t kNamed = 5;
    const std::size_t count = report.left.size();
    std::string line = std::to_string(count) + (count == 1 ? " process" : " processes") + " of " +
                       quoted(options_.command[0]) + " still running after the stop";
    if (!report.cgroup.empty()) line += ", in " + quoted(report.cgroup);
    if (report.refused) line += " (a signal refused: Operation not permitted)";
    for (std::size_t i = 0; i < count && i < kNamed; ++i) {
      line += (i == 0 ? ": " : ", ") + std::to_string(report.left[i]) + " " + quoted(process_name(report.left[i]));
    }
    if (count > kNamed) line += ", ...";
    if (group_->containment() == Containment::Cgroup) {
      say(line, "the cgroup stays until they end; then remove it with rmdir");
    } else {
      say(line,
          "a cgroup v2 would contain them: run zolva-listen as root, or in a delegated cgroup (systemd-run --user "
          "--scope zolva-listen ...)");
    }
  }

  // A failure that ends the run: like every end, it stops the command and
  // removes the socket and its directory first.
  [[noreturn]] void fail(const std::string& message) {
    say(message);
    const int status = stop(1);
    socket_.remove();
    std::exit(status);
  }

  // The requests that have come by `deadline` (when given), not yet
  // answered.
  std::vector<FinishedClient> wait_for_requests(std::optional<Clock::time_point> deadline) {
    ClientLoop::Turn turn = loop_.wait(deadline);
    if (!turn.failure.empty()) fail(turn.failure);
    return std::move(turn.finished);
  }

  // What the notification was answered with, for the line that tells of
  // it: nothing for the default "ok".
  std::string answered() const {
    if (!options_.reply) return ", answered nothing";
    return options_.reply->summary == "ok" ? std::string() : ", answered " + options_.reply->summary;
  }

  // --json: the connection's record on standard output, as serving writes
  // it, with how the command is contained.
  void record(const ClientRequest& request, bool answered) {
    if (!options_.json) return;
    const std::optional<std::string> reply =
        answered && options_.reply ? std::optional<std::string>(options_.reply->summary) : std::nullopt;
    std::string line = json_record(request, seconds_text(kRunRequestTimeLimit), reply, {});
    line.pop_back();  // the closing brace
    line += std::string(",\"containment\":\"") + containment_name(group_->containment()) + "\"}\n";
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
      fail(std::string("standard output: ") + std::strerror(errno));
    }
  }

  void answer(FinishedClient& client) {
    // A client that has gone away is no reason to stop.
    if (options_.reply) (void)client.connection.send_frame(options_.reply->body);
  }

  // A signal that asks zolva-listen to end: the command is stopped, the
  // socket and its directory removed, and the status tells the signal.
  void handle_signals() {
    for (const int signal_number : signals_.drain()) {
      if (signal_number == SIGCHLD) continue;
      say("stopping " + quoted(options_.command[0]) + " on " + describe_signal(signal_number));
      const int status = stop(128 + signal_number);
      socket_.remove();
      std::exit(status);
    }
  }

  int until_ready(Clock::time_point started) {
    const Clock::time_point deadline = started + options_.timeout;
    for (;;) {
      // A request that is already there counts before the command's end.
      for (FinishedClient& client : wait_for_requests(next_look(deadline))) {
        const ClientRequest& request = client.request;
        connected_ = true;
        if (request.kind != ClientRequest::Kind::Notify) {
          say(describe(request), hint_for(request));
          record(request, false);
          continue;
        }
        // Before the answer: the notifying process waits for it, so its
        // line of parents can still be read.
        if (options_.wait && request.peer) waited_for_ = notifier_lineage(request.peer->pid);
        answer(client);
        record(request, true);
        if (request.service != name_) {
          say(describe(request) + ", expected " + quoted(name_));
          return kExitWrongName;
        }
        say("ready: " + describe(request) + " after " + seconds_since(started) + " s" + answered());
        return kExitReady;
      }
      handle_signals();
      if (const auto& status = group_->reap()) {
        // A forking command's exit 0 says it has daemonized.
        if (!options_.forking || *status != 0) {
          const std::string line = quoted(options_.command[0]) + " " + describe_end(*status) + " before notifying";
          say(line, silence_hint(*status == 0 ? kForkingHint : std::string_view()));
          return kExitEndedFirst;
        }
        group_->forget_ended_except({});
        if (group_->remaining().empty()) {
          say(quoted(options_.command[0]) +
                  " exited with status 0, and every process it started ended before notifying",
              silence_hint({}));
          return kExitEndedFirst;
        }
      }
      if (Clock::now() >= deadline) {
        say("no notification from " + quoted(options_.command[0]) + " within " + seconds_text(options_.timeout) + " s",
            silence_hint({}));
        return kExitTimedOut;
      }
    }
  }

  // The hint for a run that ended without a notification: `otherwise`
  // unless no connection came at all, or the command is a program that
  // notifies only where a library it does not find is installed.
  std::string_view silence_hint(std::string_view otherwise) const {
    if (connected_) return {};
    return optional_library_missing(options_.command[0]) ? kOptionalLibraryHint : otherwise;
  }

  // When the next look at the command's processes is due. Once a forking
  // command has exited, its daemon may have been reparented to init (where
  // this process cannot be a subreaper), and no SIGCHLD says it ended.
  std::optional<Clock::time_point> next_look(std::optional<Clock::time_point> deadline) {
    constexpr auto kLookInterval = std::chrono::milliseconds(50);
    const bool looking = group_->reap().has_value() || !waited_for_.empty();
    if (!looking) return deadline;
    const Clock::time_point look = Clock::now() + kLookInterval;
    return deadline ? std::min(*deadline, look) : look;
  }

  // The process to wait for with --wait: the one that notified, or, when
  // something other than this process collects it (the shell that ran a
  // notifying helper, say), its parent in turn, up to the command itself.
  std::vector<pid_t> notifier_lineage(pid_t notifier) const {
    std::vector<pid_t> lineage = ProcessGroup::lineage(notifier);
    // From outside the command: the command is what there is to wait for.
    if (lineage.empty()) lineage.push_back(group_->leader());
    return lineage;
  }

  // The process waited for and its wait status, once it has ended.
  struct Ended {
    pid_t pid;
    int status;
  };
  std::optional<Ended> waited_for_end() {
    group_->reap();
    while (!waited_for_.empty()) {
      const pid_t pid = waited_for_.front();
      if (const auto status = group_->take_ended(pid)) return Ended{pid, *status};
      if (process_exists(pid)) break;
      waited_for_.erase(waited_for_.begin());  // collected by its parent
    }
    group_->forget_ended_except(waited_for_);
    if (waited_for_.empty()) {
      if (const auto& status = group_->reap()) return Ended{group_->leader(), *status};
    }
    return std::nullopt;
  }

  // --wait: later requests are answered too, until the process waited for
  // ends.
  int after_ready(Clock::time_point started) {
    for (;;) {
      for (FinishedClient& client : wait_for_requests(next_look(std::nullopt))) {
        const bool notify = client.request.kind == ClientRequest::Kind::Notify;
        if (notify) answer(client);
        record(client.request, notify);
        if (notify) {
          say(describe(client.request) + " after " + seconds_since(started) + " s" + answered());
        } else {
          say(describe(client.request), hint_for(client.request));
        }
      }
      handle_signals();
      if (const auto ended = waited_for_end()) {
        // What the process that notified started and left running: the
        // shape of a daemon that notified before it forked.
        const std::string_view hint = group_->remaining().empty()
                                          ? std::string_view()
                                          : "processes it started run on: a daemon should notify after it forks, from "
                                            "the process that goes on running";
        say(quoted(name_) + " (pid " + std::to_string(ended->pid) + ") " + describe_end(ended->status) +
                " after notifying",
            hint);
        return shell_status(ended->status);
      }
    }
  }

  const ListenOptions& options_;
  RunSocket& socket_;
  SignalPipe& signals_;
  ClientLoop loop_;
  std::string name_;
  std::optional<ProcessGroup> group_;
  std::vector<pid_t> waited_for_;  // nearest first
  bool connected_ = false;         // a connection came before readiness
};

}  // namespace

int readiness_run(const ListenOptions& options) {
  // Before anything is made that a signal would leave behind.
  const std::vector<int> signals = run_signals();
  SignalPipe signal_pipe(signals);
  RunSocket socket(options.socket_path);
  ReadinessRun run(options, socket, signal_pipe);
  return run.run();
}

}  // namespace zolva::tools
