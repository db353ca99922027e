// SPDX-License-Identifier: MIT
#include "notify.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "support/bytes.h"
#include "support/child.h"
#include "support/notify_result.h"
#include "support/supervisor.h"
#include "zolva.h"

namespace zolva {
namespace {

using test::frame;
using test::Script;
using test::Supervisor;

// The part of every request body before the service name's text item.
constexpr std::string_view kRequestPrefixHex =
    "a2"
    "666d6574686f64"
    "7473797374656d2e747269676765725f6576656e74"
    "66706172616d73"
    "a2"
    "626964"
    "6d6e6f746966795f616374697665"
    "677061796c6f6164";

std::string expected_body(std::string_view text_head_hex, std::string_view name) {
  return test::string_from_hex(kRequestPrefixHex) + test::string_from_hex(text_head_hex) + std::string(name);
}

Script answer(std::string reply = test::ok_response_frame()) {
  return {test::read_frame(), test::write(std::move(reply))};
}

const Outcome* outcome_of(const NotifyResult& result) { return test::exchanged(result); }

// No path through an exchange leaves a descriptor open.
class NotifyTest : public ::testing::Test {
 protected:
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
      {std::string(23, 'n'), "77", 86},
      {std::string(24, 'n'), "7818", 88},
      {std::string(255, 'n'), "78ff", 319},
      {std::string(300, 'n'), "79012c", 365},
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
    EXPECT_TRUE(seen[0].frames[0] == expected_body(c.head_hex, c.name)) << c.head_hex;
    EXPECT_EQ(seen[0].received.substr(0, 8), frame(seen[0].frames[0]).substr(0, 8));
    ASSERT_NE(outcome_of(result), nullptr);
    EXPECT_EQ(outcome_of(result)->kind(), OutcomeClass::Success) << c.head_hex;
  }
}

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

TEST_F(NotifyTest, ConnectFailuresEndTheCallBeforeTheName) {
  const std::string base = dir_.path() + "/";
  test::Listener too_long(base + std::string(108 - base.size(), 'x'));
  struct Case {
    std::string path;
    rpc::ConnectFailure::Kind kind;
    int error;
  };
  const Case cases[] = {
      {dir_.file("missing"), rpc::ConnectFailure::Kind::Connect, ENOENT},
      {too_long.path(), rpc::ConnectFailure::Kind::InvalidInput, 0},
      {too_long.path().substr(0, 20) + std::string(1, '\0'), rpc::ConnectFailure::Kind::InvalidInput, 0},
  };
  for (const Case& c : cases) {
    const NotifyResult result = notify_exchange(c.path, ServiceNameSource::given("svc"));
    const auto* failure = test::connect_failed(result);
    ASSERT_NE(failure, nullptr) << c.path;
    EXPECT_EQ(failure->kind(), c.kind) << c.path;
    if (c.kind != rpc::ConnectFailure::Kind::InvalidInput) {
      EXPECT_EQ(failure->error(), c.error) << c.path;
    }
  }
  EXPECT_FALSE(too_long.connection_pending());
}

TEST_F(NotifyTest, PathOf107BytesCompletesTheExchange) {
  const std::string base = dir_.path() + "/";
  Supervisor supervisor(base + std::string(107 - base.size(), 'y'), {answer()});
  const NotifyResult result = notify_exchange(supervisor.path(), ServiceNameSource::given("svc"));
  const auto seen = supervisor.finish();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].frames.size(), 1u);
  ASSERT_NE(outcome_of(result), nullptr);
  EXPECT_EQ(outcome_of(result)->kind(), OutcomeClass::Success);
}

TEST_F(NotifyTest, HowTheSupervisorAnswersDecidesTheTransportOutcome) {
  const std::string ok = test::ok_response_frame();
  struct Case {
    const char* name;
    Script script;
    OutcomeClass cls;
  };
  const Case cases[] = {
      {"closes after reading the request", {test::read_frame()}, OutcomeClass::TransportFailure},
      {"closes inside the length", {test::read_frame(), test::write(ok.substr(0, 3))}, OutcomeClass::TransportFailure},
      {"closes inside the body", {test::read_frame(), test::write(ok.substr(0, 14))}, OutcomeClass::TransportFailure},
      {"closes after the frame", answer(), OutcomeClass::Success},
      {"answers in 1-byte pieces", {test::read_frame(), test::write(ok, 1)}, OutcomeClass::Success},
      {"answers before reading", {test::write(ok), test::read_frame()}, OutcomeClass::Success},
      {"sends more after the frame", answer(ok + ok + "garbage"), OutcomeClass::Success},
      {"keeps the connection open a while",
       {test::read_frame(), test::write(ok), test::pause(std::chrono::milliseconds(50))},
       OutcomeClass::Success},
  };
  for (const Case& c : cases) {
    Supervisor supervisor(dir_.file("sock"), {c.script});
    const NotifyResult result = notify_exchange(supervisor.path(), ServiceNameSource::given("svc"));
    const auto seen = supervisor.finish();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    const Outcome* outcome = outcome_of(result);
    ASSERT_NE(outcome, nullptr) << c.name;
    EXPECT_EQ(outcome->kind(), c.cls) << c.name;
    if (c.cls == OutcomeClass::TransportFailure) {
      EXPECT_EQ(outcome->frame().kind(), rpc::FrameFailure::Kind::UnexpectedEnd) << c.name;
    }
  }
}

TEST_F(NotifyTest, SupervisorClosingBeforeReadingALargeRequestRaisesNoSigpipe) {
  Supervisor supervisor(dir_.file("sock"), {{}});
  const std::string name(8 << 20, 'n');
  const NotifyResult result = notify_exchange(supervisor.path(), ServiceNameSource::given(name));
  (void)supervisor.finish();
  const Outcome* outcome = outcome_of(result);
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->kind(), OutcomeClass::TransportFailure);
  EXPECT_EQ(outcome->frame().kind(), rpc::FrameFailure::Kind::Os);
  EXPECT_EQ(outcome->frame().error(), EPIPE);
}

// Zolva_Notify itself, in child processes: ZOLVA_SOCK is read once per
// process, and the call must print nothing whatever happens.
class NotifyCallTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(NotifyCallTest, ReportsNothingWhateverTheSupervisorDoes) {
  const std::string ok = test::ok_response_frame();
  struct Case {
    const char* name;
    std::vector<Script> scripts;
    const char* service;  // null: unset
    std::size_t requests;
  };
  const Case cases[] = {
      {"answers", {answer()}, "svc", 1},
      {"answers garbage", {answer(frame("\xff\x00garbage"))}, "svc", 1},
      {"answers an empty frame", {answer(frame(""))}, "svc", 1},
      {"closes without answering", {{test::read_frame()}}, "svc", 1},
      {"closes mid-answer", {{test::read_frame(), test::write(ok.substr(0, 9))}}, "svc", 1},
      {"service unset", {{test::read_frame()}}, nullptr, 0},
      {"service not UTF-8", {{test::read_frame()}}, "\xc3\x28", 0},
      {"service empty", {answer()}, "", 1},
      {"nobody listens", {}, "svc", 0},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.file("sock");
    Supervisor supervisor(c.scripts.empty() ? dir_.file("other") : path, c.scripts);
    const test::ChildResult child = test::run_in_child([&] {
      setenv("ZOLVA_SOCK", path.c_str(), 1);
      if (c.service == nullptr) {
        unsetenv("ZOLVA_SERVICE");
      } else {
        setenv("ZOLVA_SERVICE", c.service, 1);
      }
      Zolva_Notify();
    });
    const auto seen = supervisor.finish();
    EXPECT_TRUE(child.exited(0)) << c.name << ": status " << child.wait_status;
    EXPECT_EQ(child.out, "") << c.name;
    EXPECT_EQ(child.err, "") << c.name;
    ASSERT_EQ(seen.size(), c.scripts.size()) << c.name;
    if (seen.empty()) continue;
    EXPECT_EQ(seen[0].frames.size(), c.requests) << c.name;
    if (c.requests == 0) {
      EXPECT_EQ(seen[0].received, "") << c.name;
      EXPECT_TRUE(seen[0].peer_closed) << c.name;
    } else {
      EXPECT_TRUE(seen[0].frames[0] == expected_body(c.service[0] == '\0' ? "60" : "63", c.service)) << c.name;
    }
  }
}

TEST_F(NotifyCallTest, TheSocketPathIsTakenOncePerProcess) {
  Supervisor first(dir_.file("first"), {answer(), answer()});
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
  EXPECT_EQ(seen[0].frames[0], expected_body("63", "one"));
  EXPECT_EQ(seen[1].frames[0], expected_body("63", "two"));
}

TEST_F(NotifyCallTest, ACallAfterAFailedCallWorksLikeAFirstOne) {
  const std::string path = dir_.file("sock");
  const test::ChildResult child = test::run_in_child([&] {
    setenv("ZOLVA_SOCK", path.c_str(), 1);
    setenv("ZOLVA_SERVICE", "svc", 1);
    Zolva_Notify();  // nobody listens yet
    Supervisor supervisor(path, {answer()});
    Zolva_Notify();
    const auto seen = supervisor.finish();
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
    setenv("ZOLVA_SOCK", path.c_str(), 1);
    setenv("ZOLVA_SERVICE", "svc", 1);
    std::thread other([] { Zolva_Notify(); });
    Zolva_Notify();
    other.join();
    for (const test::Seen& connection : supervisor.finish()) {
      std::printf("%zu %s\n", connection.frames.size(),
                  connection.frames.empty() ? "" : test::to_hex(connection.frames[0]).c_str());
    }
  });
  EXPECT_TRUE(child.exited(0));
  const std::string one_request = "1 " + test::to_hex(expected_body("63", "svc")) + "\n";
  EXPECT_EQ(child.out, one_request + one_request);
}

}  // namespace
}  // namespace zolva
