// SPDX-License-Identifier: MIT
#include "notify.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "support/answers.h"
#include "support/bytes.h"
#include "support/child.h"
#include "support/notify_result.h"
#include "support/supervisor.h"
#include "zolva.h"

namespace zolva {
namespace {

using test::frame;
using test::notify_request;
using test::Script;
using test::Supervisor;

// Reads the request and answers "ok".
Script answer() { return {test::read_frame(), test::write(test::ok_response_frame())}; }

const Outcome* outcome_of(const NotifyResult& result) { return test::exchanged(result); }

// The one request, whole; or its start, for a supervisor that stops reading
// inside it.
void expect_request_seen(const test::Seen& seen, const test::Answer& answer) {
  // The name is fixed here, so this helper fits only exchanges made for "svc".
  const std::string request = notify_request("svc");
  if (!answer.reads_whole_request) {
    // seen.received holds raw bytes with the length prefix, so it is compared with the framed
    // request and not with the body. An empty string is also a prefix, so a supervisor that read
    // nothing passes too.
    EXPECT_TRUE(frame(request).starts_with(seen.received)) << test::to_hex(seen.received);
    return;
  }
  // ASSERT_EQ returns from this helper alone: it guards the index below, while the calling test
  // runs on with the failure recorded.
  ASSERT_EQ(seen.frames.size(), 1u);
  EXPECT_EQ(seen.frames[0], request);
}

// No path through an exchange leaves a descriptor open.
class NotifyTest : public ::testing::Test {
 protected:
  // dir_ is built before SetUp and destroyed after TearDown, and the locals of a test body are
  // gone before TearDown. What differs between the two counts was therefore left open by the body.
  void SetUp() override { descriptors_ = test::open_descriptor_count(); }
  void TearDown() override { EXPECT_EQ(test::open_descriptor_count(), descriptors_); }

  test::TempDir dir_;

 private:
  std::size_t descriptors_ = 0;
};

TEST_F(NotifyTest, TheFrameForSvcIsExactly74Bytes) {
  // After its answer the supervisor reads on: the client sends nothing more and closes.
  Supervisor supervisor(dir_.file("sock"),
                        {{test::read_frame(), test::write(test::ok_response_frame()), test::read_bytes(1)}});
  const NotifyResult result = notify_exchange(supervisor.path(), ServiceNameSource::given("svc"));
  const auto seen = supervisor.finish();
  ASSERT_EQ(seen.size(), 1u);
  // The first eight bytes are the length, least significant byte first. Hex 42 is 66, which counts
  // the body without the prefix itself: 8 + 66 = 74.
  EXPECT_EQ(test::to_hex(seen[0].received),
            "4200000000000000"
            "a2"
            "666d6574686f64"
            "7473797374656d2e747269676765725f6576656e74"
            "66706172616d73"
            "a2"
            "626964"
            "6d6e6f746966795f616374697665"
            "677061796c6f6164"
            "63737663");
  // The script's last step waits for one more byte and meets the end of the stream instead.
  EXPECT_TRUE(seen[0].peer_closed);
  const Outcome* outcome = outcome_of(result);
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->kind(), OutcomeClass::Success);
}

TEST_F(NotifyTest, TheNameEndsTheRequestAsAShortestTextItem) {
  struct Case {
    std::string name;
    const char* head_hex;
    std::size_t body_length;
  };
  const Case cases[] = {
      {"", "60", 63},
      {"\xc3\xa9", "62", 65},
      {"svc", "63", 66},
      {"service-\xc3\xa9-x", "6c", 75},  // short, valid, not ASCII
      {std::string(16, 'n'), "70", 79},
      {std::string(17, 'n'), "71", 80},
      {std::string(23, 'n'), "77", 86},
      {std::string(24, 'n'), "7818", 88},
      {std::string(255, 'n'), "78ff", 319},
      {std::string(300, 'n'), "79012c", 365},
      // 951 bytes of name make a frame of exactly the call's own room.
      {std::string(950, 'n'), "7903b6", 1015},
      {std::string(951, 'n'), "7903b7", 1016},
      {std::string(952, 'n'), "7903b8", 1017},
      {std::string(70000, 'n'), "7a00011170", 70067},
      {"a b/c\n\x01", "67", 70},
  };
  for (const Case& c : cases) {
    Supervisor supervisor(dir_.file("sock"), {answer()});
    const NotifyResult result = notify_exchange(supervisor.path(), ServiceNameSource::given(c.name));
    const auto seen = supervisor.finish();
    ASSERT_EQ(seen.size(), 1u) << c.head_hex;
    ASSERT_EQ(seen[0].frames.size(), 1u) << c.head_hex;
    EXPECT_EQ(seen[0].frames[0].size(), c.body_length) << c.head_hex;
    EXPECT_TRUE(seen[0].frames[0] == notify_request(c.name)) << c.head_hex;
    EXPECT_EQ(test::to_hex(seen[0].frames[0].substr(62, std::string_view(c.head_hex).size() / 2)), c.head_hex);
    EXPECT_EQ(seen[0].received.substr(0, 8), frame(seen[0].frames[0]).substr(0, 8));
    ASSERT_NE(outcome_of(result), nullptr);
    EXPECT_EQ(outcome_of(result)->kind(), OutcomeClass::Success) << c.head_hex;
  }
}

// The first name is a lead byte without its continuation byte, the second the three-byte form of a
// surrogate, which UTF-8 does not allow. Each call still connects before it turns the name down,
// so the supervisor needs a script for both.
TEST_F(NotifyTest, AnUnusableNameClosesTheConnectionWithoutARequest) {
  Supervisor supervisor(dir_.file("sock"), {{test::read_frame()}, {test::read_frame()}});
  const NotifyResult truncated = notify_exchange(supervisor.path(), ServiceNameSource::given("\xc3"));
  const NotifyResult surrogate = notify_exchange(supervisor.path(), ServiceNameSource::given("\xed\xa0\x80"));
  const auto seen = supervisor.finish();
  EXPECT_TRUE(truncated.kind() == NotifyResult::Kind::NoServiceName);
  EXPECT_TRUE(surrogate.kind() == NotifyResult::Kind::NoServiceName);
  ASSERT_EQ(seen.size(), 2u);
  for (const test::Seen& connection : seen) {
    EXPECT_EQ(connection.received, "");
    EXPECT_TRUE(connection.peer_closed);
  }
}

// A name of up to 16 bytes is checked by the loads that copy it: a byte
// that is not UTF-8 at any place of it, of any length around the widths of
// those loads, still sends nothing.
TEST_F(NotifyTest, ABadByteAnywhereInAShortNameSendsNothing) {
  std::vector<std::string> names;
  for (const std::size_t size : {1U, 2U, 3U, 4U, 5U, 7U, 8U, 9U, 15U, 16U, 17U}) {
    for (std::size_t at = 0; at < size; ++at) {
      names.emplace_back(size, 'n');
      names.back()[at] = '\xff';
    }
  }
  Supervisor supervisor(dir_.file("sock"), std::vector<test::Script>(names.size(), {test::read_frame()}));
  for (const std::string& name : names) {
    EXPECT_TRUE(notify_exchange(supervisor.path(), ServiceNameSource::given(name)).kind() ==
                NotifyResult::Kind::NoServiceName)
        << name.size() << " bytes, " << name.find('\xff');
  }
  const auto seen = supervisor.finish();
  ASSERT_EQ(seen.size(), names.size());
  for (const test::Seen& connection : seen) EXPECT_EQ(connection.received, "");
}

// The connection comes first: a path nobody listens on fails the call even
// when the name would not do.
TEST_F(NotifyTest, ConnectFailureComesBeforeTheName) {
  // The name is one that gives NoServiceName once a connection exists, so a check of the name
  // ahead of the connect would show up here as a different kind of result.
  const NotifyResult result = notify_exchange(dir_.file("missing"), ServiceNameSource::given("\xc3"));
  const auto* failure = test::connect_failed(result);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind(), rpc::ConnectFailure::Kind::Connect);
  EXPECT_EQ(failure->error(), ENOENT);
}

TEST_F(NotifyTest, EachAnswerGivesItsOutcome) {
  for (const test::Answer& answer : test::answers()) {
    if (!answer.runs_here()) continue;
    SCOPED_TRACE(answer.name);
    Supervisor supervisor(dir_.file("sock"), {answer.script});
    const NotifyResult result = notify_exchange(supervisor.path(), ServiceNameSource::given("svc"));
    const auto seen = supervisor.finish();
    ASSERT_EQ(seen.size(), 1u);
    expect_request_seen(seen[0], answer);
    const Outcome* outcome = outcome_of(result);
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->kind(), answer.outcome);
    // frame() is read only for a transport failure. In the table a transport_error of 0 means that
    // no system error is expected: the stream just ended too early. Any other value is the errno
    // the outcome must carry.
    if (answer.outcome == OutcomeClass::TransportFailure) {
      EXPECT_EQ(outcome->frame().kind(),
                answer.transport_error == 0 ? rpc::FrameFailure::Kind::UnexpectedEnd : rpc::FrameFailure::Kind::Os);
      if (answer.transport_error != 0) {
        EXPECT_EQ(outcome->frame().error(), answer.transport_error);
      }
    }
  }
}

TEST_F(NotifyTest, SupervisorClosingBeforeReadingALargeRequestRaisesNoSigpipe) {
  // One connection whose script has no steps, so nothing of the request is read.
  Supervisor supervisor(dir_.file("sock"), {{}});
  // 8 << 20 is 8388608 bytes, far more than a socket buffers by default, so the client is still
  // sending when the other end closes. A short request could fit the buffer whole and the send
  // would succeed.
  const std::string name(8 << 20, 'n');
  const NotifyResult result = notify_exchange(supervisor.path(), ServiceNameSource::given(name));
  (void)supervisor.finish();
  const Outcome* outcome = outcome_of(result);
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->kind(), OutcomeClass::TransportFailure);
  EXPECT_EQ(outcome->frame().kind(), rpc::FrameFailure::Kind::Os);
  // EPIPE must arrive as an error value. The signal that goes with it by default would end the
  // whole test process.
  EXPECT_EQ(outcome->frame().error(), EPIPE);
}

// A daemon that closed its standard descriptors: the exchange works, and its
// socket never takes 0, 1 or 2. The test plays the supervisor in the same
// process, so the socket it accepts takes the lowest free descriptor: 0
// only when the client's socket sits elsewhere. (accept() takes its
// descriptor before it waits, so it is called once the client connected.)
TEST_F(NotifyTest, WithTheStandardDescriptorsClosedTheSocketSitsAboveThem) {
  const std::string path = dir_.file("sock");
  const test::ChildResult child = test::run_in_child([&] {
    // The listener is opened while 0, 1 and 2 are still taken; opened after the loop below it
    // would get descriptor 0 itself and spoil the check.
    const test::Listener listener(path);
    // A copy of standard output, since the report at the end is written after descriptor 1 is
    // closed.
    const int out = dup(STDOUT_FILENO);
    for (int fd = 0; fd <= 2; ++fd) close(fd);
    std::optional<NotifyResult> result;
    std::thread client([&] { result.emplace(notify_exchange(path, ServiceNameSource::given("svc"))); });
    std::string request;
    int accepted = -1;
    {
      pollfd pending{listener.fd(), POLLIN, 0};
      // Without a timeout, poll returns something other than 1 only on an error such as an
      // interrupting signal, and then it is simply called again.
      while (poll(&pending, 1, -1) != 1) {
      }
      const UniqueFd peer = listener.accept();
      accepted = peer.get();
      char buffer[256];
      ssize_t n = 0;
      // A stream may hand over the request in pieces, so reading goes on until the full frame
      // length is there, or until the client closes or recv fails.
      while (request.size() < frame(notify_request("svc")).size() &&
             (n = ::recv(peer.get(), buffer, sizeof buffer, 0)) > 0) {
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const std::string answer = test::ok_response_frame();
      (void)::send(peer.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
      // The join comes before the block ends, so peer stays open until the client has read its
      // answer. Leaving the block then closes peer and frees descriptor 0 for the check that
      // follows.
      client.join();
    }
    std::string still_closed;
    for (int fd = 0; fd <= 2; ++fd) {
      // EBADF tells a closed descriptor from other failures. With nothing left behind the string
      // becomes "012".
      if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) still_closed += std::to_string(fd);
    }
    const Outcome* outcome = test::exchanged(result);
    // Findings leave the child as text that the parent compares. An outcome of -1 stands for a
    // call that ended without an exchange.
    dprintf(out, "accepted on %d, request %s, outcome %d, closed %s\n", accepted,
            request == frame(notify_request("svc")) ? "whole" : test::to_hex(request).c_str(),
            outcome != nullptr ? static_cast<int>(outcome->kind()) : -1, still_closed.c_str());
  });
  EXPECT_TRUE(child.exited(0)) << child.err;
  EXPECT_EQ(child.out, "accepted on 0, request whole, outcome " +
                           std::to_string(static_cast<int>(OutcomeClass::Success)) + ", closed 012\n");
}

// Zolva_Notify itself, in child processes: ZOLVA_SOCK is read once per
// process, and the call must print nothing whatever happens.
class NotifyCallTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

// Runs Zolva_Notify in a child with ZOLVA_SOCK at `path` and ZOLVA_SERVICE
// as given (null: unset).
test::ChildResult notify_in_child(const std::string& path, const char* service) {
  // The environment is changed in the child only, so one case cannot leak its variables into the
  // next.
  return test::run_in_child([&] {
    setenv("ZOLVA_SOCK", path.c_str(), 1);
    if (service == nullptr) {
      unsetenv("ZOLVA_SERVICE");
    } else {
      setenv("ZOLVA_SERVICE", service, 1);
    }
    Zolva_Notify();
  });
}

TEST_F(NotifyCallTest, ReportsNothingWhateverTheAnswer) {
  for (const test::Answer& answer : test::answers()) {
    if (!answer.runs_here()) continue;
    SCOPED_TRACE(answer.name);
    Supervisor supervisor(dir_.file("sock"), {answer.script});
    const test::ChildResult child = notify_in_child(supervisor.path(), "svc");
    const auto seen = supervisor.finish();
    EXPECT_TRUE(child.exited(0)) << "status " << child.wait_status;
    EXPECT_EQ(child.out, "");
    EXPECT_EQ(child.err, "");
    ASSERT_EQ(seen.size(), 1u);
    expect_request_seen(seen[0], answer);
  }
}

TEST_F(NotifyCallTest, ReportsNothingWhateverTheEnvironment) {
  struct Case {
    const char* name;
    const char* service;  // null: unset
    // When false, the supervisor sits on another path and ZOLVA_SOCK points where nobody answers.
    bool listening;
    // Complete request frames expected on the connection. An empty service name is still a name
    // and gives one request, while an unset one gives none.
    std::size_t requests;
  };
  const Case cases[] = {
      {"service unset", nullptr, true, 0},
      {"service not UTF-8", "\xc3\x28", true, 0},
      {"service empty", "", true, 1},
      {"nobody listens", "svc", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file("sock");
    std::vector<Script> scripts;
    if (c.listening) scripts.push_back(answer());
    Supervisor supervisor(c.listening ? path : dir_.file("other"), scripts);
    const test::ChildResult child = notify_in_child(path, c.service);
    const auto seen = supervisor.finish();
    EXPECT_TRUE(child.exited(0)) << "status " << child.wait_status;
    EXPECT_EQ(child.out, "");
    EXPECT_EQ(child.err, "");
    // One connection for each script: even a call without a usable name connects first and then
    // closes without sending.
    ASSERT_EQ(seen.size(), scripts.size());
    if (seen.empty()) continue;
    ASSERT_EQ(seen[0].frames.size(), c.requests);
    if (c.requests == 0) {
      EXPECT_EQ(seen[0].received, "");
      EXPECT_TRUE(seen[0].peer_closed);
    } else {
      EXPECT_EQ(seen[0].frames[0], notify_request(c.service));
    }
  }
}

TEST_F(NotifyCallTest, TheSocketPathIsTakenOncePerProcess) {
  Supervisor first(dir_.file("first"), {answer(), answer()});
  // This script stays unused: the zero connections counted below show that the second setenv of
  // ZOLVA_SOCK had no effect.
  Supervisor second(dir_.file("second"), {answer()});
  const test::ChildResult child = test::run_in_child([&] {
    setenv("ZOLVA_SERVICE", "svc", 1);
    setenv("ZOLVA_SOCK", first.path().c_str(), 1);
    Zolva_Notify();
    setenv("ZOLVA_SOCK", second.path().c_str(), 1);
    Zolva_Notify();
  });
  EXPECT_TRUE(child.exited(0));
  EXPECT_EQ(first.finish().size(), 2u);
  EXPECT_EQ(second.finish().size(), 0u);
}

// Unlike the socket path, the name must not be kept from the first call: both calls share one
// process and the two requests have to differ.
TEST_F(NotifyCallTest, TheServiceNameIsReadOnEveryCall) {
  Supervisor supervisor(dir_.file("sock"), {answer(), answer()});
  const test::ChildResult child = test::run_in_child([&] {
    setenv("ZOLVA_SOCK", supervisor.path().c_str(), 1);
    setenv("ZOLVA_SERVICE", "one", 1);
    Zolva_Notify();
    setenv("ZOLVA_SERVICE", "two", 1);
    Zolva_Notify();
  });
  EXPECT_TRUE(child.exited(0));
  const auto seen = supervisor.finish();
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_EQ(seen[0].frames.size(), 1u);
  ASSERT_EQ(seen[1].frames.size(), 1u);
  EXPECT_EQ(seen[0].frames[0], notify_request("one"));
  EXPECT_EQ(seen[1].frames[0], notify_request("two"));
}

TEST_F(NotifyCallTest, ACallAfterAFailedCallWorksLikeAFirstOne) {
  const std::string path = dir_.file("sock");
  const test::ChildResult child = test::run_in_child([&] {
    setenv("ZOLVA_SOCK", path.c_str(), 1);
    setenv("ZOLVA_SERVICE", "svc", 1);
    Zolva_Notify();  // nobody listens yet
    // The supervisor starts in the child, between the two calls, so the first one finds no
    // listener and the second one does, on the same path.
    Supervisor supervisor(path, {answer()});
    Zolva_Notify();
    const auto seen = supervisor.finish();
    // Connections, then frames on the first of them. "1 1" also shows that the failed call left no
    // connection behind for the supervisor to count.
    std::printf("%zu %zu", seen.size(), seen.empty() ? 0 : seen[0].frames.size());
  });
  EXPECT_TRUE(child.exited(0));
  EXPECT_EQ(child.out, "1 1");
}

TEST_F(NotifyCallTest, ConcurrentFirstCallsEachMakeTheirOwnExchange) {
  // The supervisor runs in the child as well: qemu-user crashes when a child
  // forked from a process with threads starts a thread of its own.
  const std::string path = dir_.file("sock");
  const test::ChildResult child = test::run_in_child([&] {
    Supervisor supervisor(path, {answer(), answer()});
    // Both variables are set before the second thread starts, because setenv must not run while
    // another thread may be reading the environment.
    setenv("ZOLVA_SOCK", path.c_str(), 1);
    setenv("ZOLVA_SERVICE", "svc", 1);
    std::thread other([] { Zolva_Notify(); });
    // Both threads may be the first to ask for the socket path, so its one-time reading is raced
    // as well as the exchanges.
    Zolva_Notify();
    other.join();
    for (const test::Seen& connection : supervisor.finish()) {
      std::printf("%zu %s\n", connection.frames.size(),
                  connection.frames.empty() ? "" : test::to_hex(connection.frames[0]).c_str());
    }
  });
  EXPECT_TRUE(child.exited(0));
  const std::string one_request = "1 " + test::to_hex(notify_request("svc")) + "\n";
  // The two requests are identical, so the expected text does not depend on which thread connected
  // first.
  EXPECT_EQ(child.out, one_request + one_request);
}

}  // namespace
}  // namespace zolva
