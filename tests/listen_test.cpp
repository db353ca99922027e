// SPDX-License-Identifier: MIT
// zolva-listen run as a real process (through the emulator when the build
// is for another machine).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "error/api_error.h"
#include "notify.h"
#include "rpc/connection.h"
#include "rpc/request.h"
#include "support/bytes.h"
#include "support/child.h"
#include "support/notify_result.h"
#include "support/supervisor.h"
#include "support/tool.h"

namespace zolva {
namespace {

// Runs zolva-listen with `args` in a child; returns when it has exited.
test::ChildResult run_listen(const std::vector<std::string>& args) { return test::run_tool("zolva-listen", args); }

// Tells a tool that is not up yet from a real failure: ENOENT while the socket file does not
// exist, ECONNREFUSED while the file is there but nobody listens on it. The retry loops below try
// again on these two errors and hand back any other failure at once.
bool refused_for_now(const rpc::ConnectFailure& failure) {
  return failure.kind() == rpc::ConnectFailure::Kind::Connect &&
         (failure.error() == ENOENT || failure.error() == ECONNREFUSED);
}

// Connects once the tool has started listening; a refused attempt makes no
// connection, so the tool's count is not touched.
Result<rpc::Connection, rpc::ConnectFailure> connect_when_listening(const std::string& path) {
  // With 3000 sleeps of 10 ms the wait lasts at least 30 s; the attempt numbered 3000 returns its
  // failure as it stands. The call to ok() comes first in the condition, so error() is read just
  // for a failed connection.
  for (int attempt = 0;; ++attempt) {
    auto connection = rpc::Connection::connect(path);
    if (connection.ok() || !refused_for_now(connection.error()) || attempt == 3000) return connection;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Same waiting as connect_when_listening(), around a whole exchange. It repeats just when the
// connection itself was refused: once connected, whatever came of the exchange is the result, so
// the tool never counts a second connection for one call.
NotifyResult notify_when_listening(const std::string& path, std::string_view service) {
  for (int attempt = 0;; ++attempt) {
    NotifyResult result = notify_exchange(path, ServiceNameSource::given(service));
    const auto* failure = test::connect_failed(result);
    if (failure == nullptr || !refused_for_now(*failure) || attempt == 3000) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Sends raw bytes, as a client that does not frame its request properly.
bool send_raw(const rpc::Connection& connection, std::string_view bytes) {
  // One send() call: a short write counts as failure. MSG_NOSIGNAL makes a closed peer show up as
  // an error return; without it SIGPIPE would end the whole test process.
  return ::send(connection.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Waits (up to a bound) for the other side to close: true when recv() sees
// the end of the stream.
bool closed_by_peer(int socket) {
  timeval bound{};
  bound.tv_sec = 30;
  (void)::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  char byte = 0;
  for (;;) {
    const ssize_t n = ::recv(socket, &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
}

// The length that precedes a request body: 8 bytes, least significant first. For 1048577
// (0x100001) the bytes are 01 00 10 00 00 00 00 00. The length is not checked against any body, so
// a test can announce more than it sends.
std::string frame_header(std::uint64_t length) {
  std::string header(8, '\0');
  for (std::size_t i = 0; i < 8; ++i) header[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  return header;
}

// lstat() does not follow a symbolic link, so a dangling link still counts as existing. Any
// failure of the call counts as absent.
bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// Waits (up to a bound) until the other side has read everything sent on
// `connection`: nothing of it is left queued.
bool read_by_peer(const rpc::Connection& connection) {
  for (int attempt = 0; attempt < 3000; ++attempt) {
    int queued = 0;
    if (::ioctl(connection.fd(), SIOCOUTQ, &queued) != 0) return false;
    if (queued == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Waits (up to a bound) until process `pid` is stopped.
bool stopped(pid_t pid) {
  for (int attempt = 0; attempt < 3000; ++attempt) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t end = line.rfind(')');
    if (end != std::string::npos && line.compare(end, 3, ") T") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class ListenTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in the order of
  // their declaration. Nothing exists at this path until a test or the tool creates it.
  std::string path_ = dir_.file("sock");
};

// Also at a --socket of exactly 107 bytes, the documented maximum (108 is a
// usage error).
TEST_F(ListenTest, PrintsTheNotifyRequestAndAnswersOk) {
  const std::string base = dir_.path() + "/";
  ASSERT_LT(base.size(), 107u);
  std::string longest = base;
  longest.append(107 - base.size(), 'l');
  for (const std::string& path : {path_, longest}) {
    SCOPED_TRACE(path);
    std::optional<NotifyResult> result;
    std::thread client([&] { result = notify_when_listening(path, "svc"); });
    const test::ChildResult tool = run_listen({"--socket", path, "--count", "1"});
    client.join();
    EXPECT_TRUE(tool.exited(0)) << tool.wait_status << " " << tool.err;
    EXPECT_EQ(tool.out, "notify_active \"svc\"\n");
    EXPECT_EQ(tool.err, "");
    EXPECT_FALSE(exists(path));
    const auto* outcome = test::exchanged(result);
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->kind(), OutcomeClass::Success);
  }
}

// With no --socket the path comes from ZOLVA_SOCK, set for the tool alone; the client is given the
// same path directly. --count=1 also covers the form of an option joined to its value.
TEST_F(ListenTest, WithoutSocketListensWhereTheLibraryLooks) {
  std::optional<NotifyResult> result;
  std::thread client([&] { result = notify_when_listening(path_, "svc"); });
  const test::ChildResult tool = test::run_tool("zolva-listen", {"--count=1"}, {{"ZOLVA_SOCK", path_}});
  client.join();
  EXPECT_TRUE(tool.exited(0)) << tool.wait_status << " " << tool.err;
  EXPECT_EQ(tool.out, "notify_active \"svc\"\n");
  const auto* outcome = test::exchanged(result);
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->kind(), OutcomeClass::Success);
}

// Serving where the library looks, in a directory that does not exist,
// says what to try instead; a path given with --socket is the user's own.
TEST_F(ListenTest, AMissingDirectoryOfTheDefaultSocketComesWithAHint) {
  const std::string missing = dir_.file("missing/zolvad.sock");
  const test::ChildResult found = test::run_tool("zolva-listen", {}, {{"ZOLVA_SOCK", missing}});
  EXPECT_TRUE(found.exited(1)) << found.wait_status;
  EXPECT_EQ(found.err, "zolva-listen: " + missing +
                           ": No such file or directory\n"
                           "  (its directory does not exist: give --socket PATH to serve somewhere else, or run the "
                           "service under zolva-listen with -- COMMAND for a readiness test run)\n");
  const test::ChildResult given = run_listen({"--socket", missing});
  EXPECT_TRUE(given.exited(1)) << given.wait_status;
  EXPECT_EQ(given.err, "zolva-listen: " + missing + ": No such file or directory\n");
}

TEST_F(ListenTest, SaysWhatEachConnectionBroughtAndSendsTheGivenReply) {
  std::string reply;
  std::optional<NotifyResult> quoted;
  std::thread client([&] {
    auto first = connect_when_listening(path_);
    if (!first.ok()) return;
    if (first->send_frame(test::as_bytes("\x01\x02")).ok()) {
      auto body = first->receive_frame();
      if (body.ok()) reply = test::to_hex(body->bytes());
    }
    first->release();
    {
      auto second = rpc::Connection::connect(path_);  // closed at once: a line, but not counted
    }
    quoted = notify_exchange(path_, ServiceNameSource::given("a\"b\n\xc3\xa9"));
    // Not a notify request: the name's head is not in its shortest form.
    Bytes long_head = rpc::encode_notify_request("");
    long_head.back() = 0x78;
    long_head.push_back(0x00);
    auto fourth = rpc::Connection::connect(path_);
    if (fourth.ok()) (void)fourth->send_frame(long_head);
  });
  const test::ChildResult tool = run_listen({"--socket", path_, "--count", "3", "--reply-hex", "0A0b"});
  client.join();
  EXPECT_TRUE(tool.exited(0)) << tool.wait_status << " " << tool.err;
  EXPECT_EQ(tool.out,
            "unexpected request 0102\n"
            "connection closed without a request\n"
            "notify_active \"a\\\"b\\n\xc3\xa9\"\n"
            "unexpected request " +
                test::to_hex(rpc::encode_notify_request("")).substr(0, 124) + "7800\n");
  EXPECT_EQ(reply, "0a0b");
  EXPECT_NE(test::exchanged(quoted), nullptr);
}

// Two requests that complete at the same moment, while the tool is stopped:
// with --count 1 the tool answers and prints exactly one of them, and the
// other client is closed unanswered.
TEST_F(ListenTest, CountOfOneServesOneOfTwoRequestsThatCompleteTogether) {
  int pid_pipe[2];
  ASSERT_EQ(::pipe2(pid_pipe, O_CLOEXEC), 0);
  const UniqueFd pid_in(pid_pipe[0]);
  const UniqueFd pid_out(pid_pipe[1]);
  int answered = 0;
  std::string trouble;
  std::thread clients([&] {
    pid_t tool = 0;
    if (::read(pid_in.get(), &tool, sizeof tool) != sizeof tool) {
      trouble = "no process id";
      return;
    }
    auto a = connect_when_listening(path_);
    auto b = rpc::Connection::connect(path_);
    if (!a.ok() || !b.ok()) {
      trouble = "not connected";
      return;
    }
    const std::string requests[2] = {test::frame(test::as_chars(rpc::encode_notify_request("a"))),
                                     test::frame(test::as_chars(rpc::encode_notify_request("b")))};
    // All but the last byte of each, taken in by the tool; then the last
    // bytes of both while it is stopped.
    if (!send_raw(*a, requests[0].substr(0, requests[0].size() - 1)) ||
        !send_raw(*b, requests[1].substr(0, requests[1].size() - 1)) || !read_by_peer(*a) || !read_by_peer(*b)) {
      trouble = "the first parts were not taken in";
    } else if (::kill(tool, SIGSTOP) != 0 || !stopped(tool)) {
      trouble = "not stopped";
    } else if (!send_raw(*a, requests[0].substr(requests[0].size() - 1)) ||
               !send_raw(*b, requests[1].substr(requests[1].size() - 1))) {
      trouble = "the last bytes were not sent";
    }
    (void)::kill(tool, SIGCONT);
    for (rpc::Connection* connection : {&*a, &*b}) answered += connection->receive_frame().ok() ? 1 : 0;
  });
  const test::ChildResult tool =
      test::run_tool("zolva-listen", {"--socket", path_, "--count", "1"}, {}, {}, nullptr, [&] {
        const pid_t self = ::getpid();
        if (::write(pid_out.get(), &self, sizeof self) != sizeof self) _exit(127);
      });
  clients.join();
  EXPECT_EQ(trouble, "");
  EXPECT_TRUE(tool.exited(0)) << tool.wait_status << " " << tool.err;
  EXPECT_TRUE(tool.out == "notify_active \"a\"\n" || tool.out == "notify_active \"b\"\n") << tool.out;
  EXPECT_EQ(answered, 1);
}

// The request is still read and printed before the close. The client was connected and had sent
// its request, so it sees the missing reply as a transport failure, an unexpected end where a
// frame should begin, and not as a failure to connect.
TEST_F(ListenTest, NoReplyClosesAfterTheRequest) {
  std::optional<NotifyResult> result;
  std::thread client([&] { result = notify_when_listening(path_, ""); });
  const test::ChildResult tool = run_listen({"--socket", path_, "--count", "1", "--no-reply"});
  client.join();
  EXPECT_TRUE(tool.exited(0));
  EXPECT_EQ(tool.out, "notify_active \"\"\n");
  const auto* outcome = test::exchanged(result);
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->kind(), OutcomeClass::TransportFailure);
  EXPECT_EQ(outcome->frame().kind(), rpc::FrameFailure::Kind::UnexpectedEnd);
}

// In order: an option without its value, an unknown option, a count of zero, a count that is no
// number, an odd number of hex digits, characters that are not hex, and two options that exclude
// each other. The usage text goes to standard error and standard output stays empty.
TEST_F(ListenTest, BadOptionsExit64) {
  const std::vector<std::vector<std::string>> cases = {
      {"--socket"},
      {"--socket", path_, "--bogus"},
      {"--socket", path_, "--count", "0"},
      {"--socket", path_, "--count", "x"},
      {"--socket", path_, "--reply-hex", "abc"},
      {"--socket", path_, "--reply-hex", "zz"},
      {"--socket", path_, "--no-reply", "--reply-hex", "00"},
  };
  for (const auto& args : cases) {
    const test::ChildResult tool = run_listen(args);
    std::string shown;
    for (const std::string& arg : args) shown += arg + " ";
    EXPECT_TRUE(tool.exited(64)) << shown << ": " << tool.wait_status;
    EXPECT_NE(tool.err.find("usage: zolva-listen"), std::string::npos) << shown;
    EXPECT_EQ(tool.out, "") << shown;
  }
  // Options are judged before anything is created: after all these runs there is no socket file.
  EXPECT_FALSE(exists(path_));
}

TEST_F(ListenTest, RefusesALiveSocketOrAnotherFileAndReplacesAStaleOne) {
  {
    // Listens on the path for the whole block, so the tool finds a socket in use. It must exit
    // with 1 and name the path, not take it over.
    test::Listener live(path_);
    const test::ChildResult tool = run_listen({"--socket", path_, "--count", "1"});
    EXPECT_TRUE(tool.exited(1)) << tool.wait_status;
    EXPECT_NE(tool.err.find(path_), std::string::npos);
  }
  const std::string regular = dir_.file("regular");
  std::ofstream(regular) << "keep";
  const test::ChildResult refused = run_listen({"--socket", regular, "--count", "1"});
  EXPECT_TRUE(refused.exited(1)) << refused.wait_status;
  EXPECT_TRUE(exists(regular));

  {
    test::Listener stale(path_);
    // The second hard link keeps the socket file in being even if the listener removes its own
    // path when it goes out of scope. Renaming the link back then leaves a socket at path_ with no
    // process behind it.
    ASSERT_EQ(::link(path_.c_str(), dir_.file("kept").c_str()), 0);
  }
  ASSERT_EQ(::rename(dir_.file("kept").c_str(), path_.c_str()), 0);  // a socket file nobody listens on
  // Until the tool has replaced the stale file, connecting fails with ECONNREFUSED, which
  // notify_when_listening() takes as a reason to try again.
  std::thread client([&] { (void)notify_when_listening(path_, "svc"); });
  const test::ChildResult tool = run_listen({"--socket", path_, "--count", "1"});
  client.join();
  EXPECT_TRUE(tool.exited(0)) << tool.wait_status << " " << tool.err;
  EXPECT_EQ(tool.out, "notify_active \"svc\"\n");
}

// The check for a listener already at the path ends at once on a full
// backlog, and ends no listener early: one serving a single request still
// serves it.
TEST_F(ListenTest, TheCheckForAListenerIsBoundedAndHarmless) {
  {
    test::Listener full(path_);
    const std::vector<UniqueFd> waiting = test::silent_connections(path_, 100);
    ASSERT_LT(waiting.size(), 100U) << "the backlog is full";
    for (const std::vector<std::string>& command : {std::vector<std::string>{}, {"--", "/bin/true"}}) {
      std::vector<std::string> args = {"--socket", path_};
      args.insert(args.end(), command.begin(), command.end());
      const test::ChildResult tool = run_listen(args);
      EXPECT_TRUE(tool.exited(1)) << tool.wait_status << " " << tool.err;
      EXPECT_EQ(tool.err, "zolva-listen: " + path_ + ": something is already listening there\n");
    }
  }
  (void)::unlink(path_.c_str());
  std::optional<test::ChildResult> first;
  std::thread serving([&] { first = run_listen({"--socket", path_, "--count", "1"}); });
  {
    auto ready = connect_when_listening(path_);  // closed again without a request
    ASSERT_TRUE(ready.ok());
  }
  const test::ChildResult second = run_listen({"--socket", path_, "--count", "1"});
  const NotifyResult result = notify_exchange(path_, ServiceNameSource::given("svc"));
  serving.join();
  EXPECT_TRUE(second.exited(1)) << second.wait_status << " " << second.err;
  EXPECT_EQ(second.err, "zolva-listen: " + path_ + ": something is already listening there\n");
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->exited(0)) << first->wait_status << " " << first->err;
  // The two empty connections, this test's and the second listener's
  // check, are shown but not counted.
  EXPECT_EQ(first->out,
            "connection closed without a request\n"
            "connection closed without a request\n"
            "notify_active \"svc\"\n");
  EXPECT_EQ(first->err, "");
  const auto* outcome = test::exchanged(result);
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->kind(), OutcomeClass::Success);
}

// A listener whose path has been taken over by another leaves the path to
// it at its end.
TEST_F(ListenTest, OnlyItsOwnSocketIsRemoved) {
  const auto pid_of_listener = [&] {
    auto probe = connect_when_listening(path_);
    ucred peer{};
    socklen_t size = sizeof peer;
    if (!probe.ok() || ::getsockopt(probe->fd(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return pid_t{0};
    return peer.pid;
  };
  std::optional<test::ChildResult> first;
  std::thread first_serving([&] { first = run_listen({"--socket", path_}); });
  const pid_t first_pid = pid_of_listener();
  ASSERT_NE(first_pid, 0);
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  std::optional<test::ChildResult> second;
  std::thread second_serving([&] { second = run_listen({"--socket", path_}); });
  const pid_t second_pid = pid_of_listener();
  EXPECT_NE(second_pid, first_pid);
  ASSERT_EQ(::kill(first_pid, SIGTERM), 0);
  first_serving.join();
  EXPECT_TRUE(first->killed_by(SIGTERM)) << first->wait_status << " " << first->err;
  const NotifyResult result = notify_exchange(path_, ServiceNameSource::given("svc"));
  ASSERT_EQ(::kill(second_pid, SIGTERM), 0);
  second_serving.join();
  const auto* outcome = test::exchanged(result);
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->kind(), OutcomeClass::Success);
  EXPECT_TRUE(second->killed_by(SIGTERM)) << second->wait_status << " " << second->err;
  // The probe for its pid first, then the notification.
  EXPECT_EQ(second->out, "connection closed without a request\nnotify_active \"svc\"\n");
  EXPECT_FALSE(exists(path_));
}

// The socket is removed through the directory it was made in, even when a
// link on its path has been re-pointed while serving, and nothing of the
// same name where the path now leads is touched.
TEST_F(ListenTest, ARepointedPathLeavesNoSocketBehind) {
  const std::string first = dir_.file("first");
  const std::string second = dir_.file("second");
  const std::string link = dir_.file("link");
  ASSERT_TRUE(test::make_link_to_repoint(dir_.path()));
  std::optional<NotifyResult> result;
  std::thread client([&] {
    {
      auto listening = connect_when_listening(first + "/s.sock");  // closed again without a request
      if (!listening.ok()) return;
    }
    if (::unlink(link.c_str()) != 0 || ::symlink("second", link.c_str()) != 0) return;
    result = notify_exchange(first + "/s.sock", ServiceNameSource::given("svc"));
  });
  const test::ChildResult tool = run_listen({"--socket", link + "/s.sock", "--count", "1"});
  client.join();
  EXPECT_TRUE(tool.exited(0)) << tool.wait_status << " " << tool.err;
  EXPECT_NE(test::exchanged(result), nullptr);
  EXPECT_FALSE(exists(first + "/s.sock"));
  EXPECT_EQ(test::read_file(second + "/s.sock"), "another's\n");
}

// Serving prints a line per connection: a standard output that cannot take
// them ends it, with the socket removed.
TEST_F(ListenTest, AFullStandardOutputEndsServing) {
  std::optional<NotifyResult> result;
  std::thread client([&] { result = notify_when_listening(path_, "svc"); });
  const test::ChildResult tool = test::run_tool("zolva-listen", {"--socket", path_}, {}, {}, "/dev/full");
  client.join();
  EXPECT_TRUE(tool.exited(74)) << tool.wait_status << " " << tool.err;
  EXPECT_EQ(tool.err, "zolva-listen: cannot write standard output: No space left on device\n");
  EXPECT_FALSE(exists(path_));
}

// Each client's time limit counts from its own connection: one that comes
// after another has run out of time has the whole limit still.
TEST_F(ListenTest, EachClientsTimeLimitCountsFromItsOwnConnection) {
  const Bytes body = rpc::encode_notify_request("svc");
  const std::string whole = frame_header(body.size()) + std::string(test::as_chars(body));
  bool first_closed = false;
  std::string reply;
  std::thread clients([&] {
    auto first = connect_when_listening(path_);
    if (!first.ok()) return;
    first_closed = closed_by_peer(first->fd());
    // In two parts, the first taken in before the second is sent.
    auto second = rpc::Connection::connect(path_);
    if (!second.ok() || !send_raw(*second, whole.substr(0, 5)) || !read_by_peer(*second) ||
        !send_raw(*second, whole.substr(5))) {
      return;
    }
    auto answer = second->receive_frame();
    if (answer.ok()) reply = test::to_hex(answer->bytes());
  });
  const test::ChildResult tool = run_listen({"--socket", path_, "--count", "1", "--client-timeout", "3"});
  clients.join();
  EXPECT_TRUE(first_closed);
  EXPECT_TRUE(tool.exited(0)) << tool.wait_status << " " << tool.err;
  EXPECT_EQ(tool.out,
            "no whole request within 3 s (0 bytes came); connection closed\n"
            "notify_active \"svc\"\n");
  EXPECT_EQ(reply, "a266737461747573626f6b677061796c6f6164f6");
}

// A client that runs out of time is shown; it counts only when it sent
// something.
TEST_F(ListenTest, ASilentClientHoldsUpNobody) {
  std::optional<NotifyResult> result;
  bool silent_closed_by_tool = false;
  bool partial_closed_by_tool = false;
  std::thread clients([&] {
    auto silent = connect_when_listening(path_);
    if (!silent.ok()) return;
    // Served while the first client still has not said anything.
    result = notify_exchange(path_, ServiceNameSource::given("svc"));
    auto partial = rpc::Connection::connect(path_);
    if (!partial.ok() || !send_raw(*partial, "\x01")) return;
    silent_closed_by_tool = closed_by_peer(silent->fd());
    partial_closed_by_tool = closed_by_peer(partial->fd());
  });
  const test::ChildResult tool = run_listen({"--socket", path_, "--count", "2", "--client-timeout", "1"});
  clients.join();
  EXPECT_TRUE(tool.exited(0)) << tool.wait_status << " " << tool.err;
  EXPECT_EQ(tool.out,
            "notify_active \"svc\"\n"
            "no whole request within 1 s (0 bytes came); connection closed\n"
            "no whole request within 1 s (1 bytes came); connection closed\n");
  const auto* outcome = test::exchanged(result);
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->kind(), OutcomeClass::Success);
  EXPECT_TRUE(silent_closed_by_tool);
  EXPECT_TRUE(partial_closed_by_tool);
}

// Out of descriptors, the listener stops accepting until clients have gone,
// says so once, and serves the rest afterwards: silent clients cannot bring
// it down.
TEST_F(ListenTest, RunningOutOfDescriptorsOnlyDelaysClients) {
  std::optional<NotifyResult> result;
  std::size_t silent_count = 0;
  bool all_closed = true;
  bool stopped = false;
  std::thread clients([&] {
    auto first = connect_when_listening(path_);
    if (!first.ok()) return;
    // More than its 32 descriptors and its backlog can take at once.
    std::vector<UniqueFd> silent = test::silent_connections(path_, 60);
    silent_count = silent.size() + 1;
    result = notify_exchange(path_, ServiceNameSource::given("svc"));
    all_closed = closed_by_peer(first->fd());
    for (const UniqueFd& connection : silent) all_closed = closed_by_peer(connection.get()) && all_closed;
    ucred listener{};
    socklen_t size = sizeof listener;
    if (::getsockopt(first->fd(), SOL_SOCKET, SO_PEERCRED, &listener, &size) == 0) {
      stopped = ::kill(listener.pid, SIGTERM) == 0;
    }
  });
  const test::ChildResult tool = test::run_tool("zolva-listen", {"--socket", path_, "--client-timeout", "1"}, {}, {},
                                                nullptr, test::descriptor_limit(32));
  clients.join();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(all_closed);
  EXPECT_TRUE(tool.killed_by(SIGTERM)) << tool.wait_status << " " << tool.err;
  EXPECT_EQ(tool.err,
            "zolva-listen: accept: Too many open files; not accepting connections until a descriptor is free\n");
  // The notification is served among the silent clients' ends.
  std::multiset<std::string> lines;
  std::istringstream out(tool.out);
  for (std::string line; std::getline(out, line);) lines.insert(line);
  EXPECT_EQ(lines.size(), silent_count + 1) << tool.out;
  EXPECT_EQ(lines.count("notify_active \"svc\""), 1U);
  EXPECT_EQ(lines.count("no whole request within 1 s (0 bytes came); connection closed"), silent_count);
  const auto* outcome = test::exchanged(result);
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->kind(), OutcomeClass::Success);
  EXPECT_FALSE(exists(path_));
}

TEST_F(ListenTest, ReadsAsMuchAsAClientSendsWhenItSendsIt) {
  // A request in pieces, a request cut off, and one whose header stops short.
  const Bytes body = rpc::encode_notify_request("svc");
  // The 8-byte header and then the body. One client sends bytes 0-2, 3-12 and the rest, so the
  // first cut falls inside the header and the second 5 bytes into the body. Another stops after 12
  // bytes, 4 into the body, and the third after 5, still in the header.
  const std::string whole = frame_header(body.size()) + std::string(test::as_chars(body));
  std::string reply;
  std::thread clients([&] {
    auto pieces = connect_when_listening(path_);
    if (!pieces.ok()) return;
    auto cut = rpc::Connection::connect(path_);
    auto short_header = rpc::Connection::connect(path_);
    if (!cut.ok() || !short_header.ok()) return;
    (void)send_raw(*pieces, whole.substr(0, 3));
    (void)send_raw(*cut, whole.substr(0, 12));
    (void)send_raw(*short_header, whole.substr(0, 5));
    (void)send_raw(*pieces, whole.substr(3, 10));
    cut->release();
    (void)send_raw(*pieces, whole.substr(13));
    auto answer = pieces->receive_frame();
    if (answer.ok()) reply = test::to_hex(answer->bytes());
    // Closed just after the answer has been read, which makes this client's line the last one. The
    // byte counts in the output include the header: 12 and 5.
    short_header->release();
  });
  const test::ChildResult tool = run_listen({"--socket", path_, "--count", "3"});
  clients.join();
  EXPECT_TRUE(tool.exited(0)) << tool.wait_status << " " << tool.err;
  // The order of the first two depends on when the tool looks; the last
  // comes only after the answer.
  const std::string cut_line = "connection closed after 12 bytes of a request\n";
  const std::string notify_line = "notify_active \"svc\"\n";
  EXPECT_TRUE(tool.out == cut_line + notify_line + "connection closed after 5 bytes of a request\n" ||
              tool.out == notify_line + cut_line + "connection closed after 5 bytes of a request\n")
      << tool.out;
  // The tool's default answer, pinned byte for byte, as no --reply-hex was given.
  EXPECT_EQ(reply, "a266737461747573626f6b677061796c6f6164f6");
}

TEST_F(ListenTest, RequestsOverOneMebibyteAreRefusedUnread) {
  // The notify request's body without the name, so that a name fills it to
  // the size wanted.
  const std::size_t overhead = rpc::encode_notify_request("").size() - 1 + 5;  // the 4-byte length head
  struct Case {
    std::uint64_t announced;
    bool answered;
    std::string line_start;
  };
  const Case cases[] = {
      {std::uint64_t{1} << 20, true, "notify_active \"nnn"},
      {(std::uint64_t{1} << 20) + 1, false,
       "request too large: 1048577 bytes announced, over the limit of 1048576; connection closed\n"},
      {std::uint64_t{1} << 34, false,
       "request too large: 17179869184 bytes announced, over the limit of 1048576; connection closed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    std::optional<NotifyResult> result;
    bool closed = false;
    std::thread client([&] {
      if (c.answered) {
        result = notify_when_listening(path_, std::string(c.announced - overhead, 'n'));
        return;
      }
      auto connection = connect_when_listening(path_);
      if (!connection.ok()) return;
      // The header alone: nothing after it is waited for.
      if (send_raw(*connection, frame_header(c.announced))) closed = closed_by_peer(connection->fd());
    });
    const test::ChildResult tool = run_listen({"--socket", path_, "--count", "1"});
    client.join();
    EXPECT_TRUE(tool.exited(0)) << tool.wait_status << " " << tool.err;
    EXPECT_TRUE(tool.out.starts_with(c.line_start)) << tool.out.substr(0, 200);
    if (c.answered) {
      EXPECT_EQ(tool.out.size(), std::string("notify_active \"\"\n").size() + c.announced - overhead);
      const auto* outcome = test::exchanged(result);
      ASSERT_NE(outcome, nullptr);
      EXPECT_EQ(outcome->kind(), OutcomeClass::Success);
    } else {
      EXPECT_EQ(tool.out, c.line_start);
      EXPECT_TRUE(closed);
    }
  }
}

TEST_F(ListenTest, JsonGivesOneObjectPerConnectionWithThePeer) {
  std::thread clients([&] {
    (void)notify_when_listening(path_, "s\"v\v\xc2\x9b\xe2\x80\xae");
    {
      auto cut = rpc::Connection::connect(path_);
      if (cut.ok()) (void)send_raw(*cut, "abc");
    }
    auto odd = rpc::Connection::connect(path_);
    if (odd.ok() && odd->send_frame(test::as_bytes("\x01")).ok()) (void)odd->receive_frame();
  });
  const test::ChildResult tool = run_listen({"--socket", path_, "--count", "3", "--json", "--reply-hex", "f6"});
  clients.join();
  EXPECT_TRUE(tool.exited(0)) << tool.wait_status << " " << tool.err;
  const std::string peer = "\"pid\":" + std::to_string(::getpid()) + ",\"uid\":" + std::to_string(::getuid()) +
                           ",\"gid\":" + std::to_string(::getgid());
  const std::string time = R"(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z",)";
  const std::regex expected(
      time + peer + R"(,"event":"notify_active","service":"s\\"v\\u000b\\u009b\\u202e","reply":"hex f6"\}\n)" +  //
      time + peer + R"(,"error":"connection closed after 3 bytes of a request","reply":null\}\n)" + time + peer +
      R"(,"error":"unexpected request","request":"01","reply":"hex f6"\}\n)");
  EXPECT_TRUE(std::regex_match(tool.out, expected)) << tool.out;
}

TEST_F(ListenTest, ErrorRepliesAreBuiltFromTheCatalogue) {
  struct Case {
    std::vector<std::string> args;
    ApiErrorCode code;
    std::vector<std::pair<FieldSlot, std::string>> texts;
    std::optional<std::pair<FieldSlot, std::int32_t>> integer;
  };
  const Case cases[] = {
      {{"--reply-error", "NOT_FOUND"}, ApiErrorCode::NotFound, {}, {}},
      {{"--reply-error=IO", "--field", "message=disk full"}, ApiErrorCode::Io, {{FieldSlot::Message, "disk full"}}, {}},
      // Fields come in any order on the command line and may hold "=" or nothing.
      {{"--reply-error", "BAD_REQUEST", "--field=message=a=b", "--field", "kind="},
       ApiErrorCode::BadRequest,
       {{FieldSlot::Kind, ""}, {FieldSlot::Message, "a=b"}},
       {}},
      {{"--reply-error", "EXITED", "--field", "exit_code=-2147483648"},
       ApiErrorCode::Exited,
       {},
       std::pair{FieldSlot::ExitCode, std::int32_t{-2147483647 - 1}}},
      {{"--reply-error", "EXITED", "--field", "exit_code=0"},
       ApiErrorCode::Exited,
       {},
       std::pair{FieldSlot::ExitCode, std::int32_t{0}}},
      {{"--reply-error", "SIGNALED", "--field", "signum=2147483647"},
       ApiErrorCode::Signaled,
       {},
       std::pair{FieldSlot::Signum, std::int32_t{2147483647}}},
      {{"--reply-error", "DEP_NOT_SATISFIED", "--field", "name=\xc3\xa9"},
       ApiErrorCode::DepNotSatisfied,
       {{FieldSlot::Name, "\xc3\xa9"}},
       {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--socket", path_, "--count", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args[4]);
    std::optional<NotifyResult> result;
    std::thread client([&] { result = notify_when_listening(path_, "svc"); });
    const test::ChildResult tool = run_listen(args);
    client.join();
    EXPECT_TRUE(tool.exited(0)) << tool.wait_status << " " << tool.err;
    const auto* outcome = test::exchanged(result);
    ASSERT_NE(outcome, nullptr);
    ASSERT_EQ(outcome->kind(), OutcomeClass::SupervisorError);
    const ApiError& error = outcome->error();
    EXPECT_EQ(error.code(), c.code);
    for (const auto& [slot, text] : c.texts) EXPECT_EQ(error.text(slot).view(), text);
    if (c.integer) {
      EXPECT_EQ(error.integer(c.integer->first), c.integer->second);
    }
  }
}

TEST_F(ListenTest, AnErrorReplyIsWhatZolvaNotifyReports) {
  test::ChildResult notified;
  std::thread client([&] {
    // Until the socket is there: a refused attempt is no connection.
    for (int attempt = 0; attempt < 3000; ++attempt) {
      notified = test::run_tool("zolva-notify", {"--socket", path_, "--service", "svc"});
      // Status 2 is taken as no connection yet and tried again. Any other status is final,
      // including the 1 expected below for an error the supervisor sent.
      if (!notified.exited(2)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const test::ChildResult tool =
      run_listen({"--socket", path_, "--count", "1", "--reply-error", "IO", "--field", "message=disk full"});
  client.join();
  EXPECT_TRUE(tool.exited(0)) << tool.wait_status << " " << tool.err;
  EXPECT_TRUE(notified.exited(1)) << notified.wait_status << " " << notified.err;
  EXPECT_TRUE(notified.err.starts_with("zolva-notify: supervisor error: Io message=\"disk full\"\n")) << notified.err;
}

TEST_F(ListenTest, ListErrorsPrintsTheWholeCatalogue) {
  const test::ChildResult tool = run_listen({"--list-errors"});
  EXPECT_TRUE(tool.exited(0)) << tool.wait_status;
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < tool.out.size();) {
    const std::size_t end = tool.out.find('\n', start);
    lines.push_back(tool.out.substr(start, end - start));
    start = end + 1;
  }
  // A wrong number of lines ends the test here, before the fixed indexes below are used.
  ASSERT_EQ(lines.size(), kApiErrorVariantCount);
  // Columns are the number, the name --reply-error takes, the name in the code and then the fields
  // with their types. A variant without fields ends right after its name, with no padding. The
  // number equals the line's index.
  EXPECT_EQ(lines[0], "0   NOT_IMPLEMENTED    NotImplemented");
  EXPECT_EQ(lines[2], "2   BAD_REQUEST        BadRequest      kind: text; message: text");
  EXPECT_EQ(lines[11], "11  WATCHDOG           Watchdog");
  EXPECT_EQ(lines[12], "12  EXITED             Exited          exit_code: 32-bit signed integer");
  EXPECT_EQ(lines[23], "23  IO                 Io              message: text");
  EXPECT_EQ(lines[25], "25  CUSTOM             Custom          message: text");
}

// Serving ends on every signal whose default is to end a process, with the
// socket removed and the signal as the cause of the end.
TEST_F(ListenTest, SignalsEndServingAndRemoveTheSocket) {
  // The limit is set on the test process and inherited by each tool it starts. Soft and hard limit
  // are both 0, and it stays in force for the rest of this process.
  const rlimit no_core{0, 0};  // SIGQUIT would leave one
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
  for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM}) {
    SCOPED_TRACE(signal_number);
    bool sent = false;
    std::thread signaller([&] {
      // run_listen() gives no pid while the tool runs, so the signaller asks the socket:
      // SO_PEERCRED on a connected Unix socket names the process that listens. The connection also
      // shows that serving has begun before the signal is sent.
      auto probe = connect_when_listening(path_);
      if (!probe.ok()) return;
      ucred listener{};
      socklen_t size = sizeof listener;
      if (::getsockopt(probe->fd(), SOL_SOCKET, SO_PEERCRED, &listener, &size) != 0) return;
      probe->release();
      sent = ::kill(listener.pid, signal_number) == 0;
    });
    // Without --count the tool serves on and on; the signal is what ends it and lets this call
    // return.
    const test::ChildResult tool = run_listen({"--socket", path_});
    signaller.join();
    EXPECT_TRUE(sent);
    // The tool must die of the signal itself, unlike a run with a command, which exits with 128 +
    // N.
    EXPECT_TRUE(tool.killed_by(signal_number)) << tool.wait_status << " " << tool.err;
    EXPECT_FALSE(exists(path_));
  }
}

}  // namespace
}  // namespace zolva
