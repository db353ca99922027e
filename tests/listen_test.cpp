// SPDX-License-Identifier: MIT
// zolva-listen run as a real process (through the emulator when the build
// is for another machine).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

bool refused_for_now(const rpc::ConnectFailure& failure) {
  return failure.kind() == rpc::ConnectFailure::Kind::Connect &&
         (failure.error() == ENOENT || failure.error() == ECONNREFUSED);
}

// Connects once the tool has started listening; a refused attempt makes no
// connection, so the tool's count is not touched.
Result<rpc::Connection, rpc::ConnectFailure> connect_when_listening(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    auto connection = rpc::Connection::connect(path);
    if (connection.ok() || !refused_for_now(connection.error()) || attempt == 3000) return connection;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

NotifyResult notify_when_listening(const std::string& path, std::string_view service) {
  for (int attempt = 0;; ++attempt) {
    NotifyResult result = notify_exchange(path, ServiceNameSource::given(service));
    const auto* failure = test::connect_failed(result);
    if (failure == nullptr || !refused_for_now(*failure) || attempt == 3000) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

class ListenTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  std::string path_ = dir_.file("sock");
};

TEST_F(ListenTest, PrintsTheNotifyRequestAndAnswersOk) {
  std::optional<NotifyResult> result;
  std::thread client([&] { result = notify_when_listening(path_, "svc"); });
  const test::ChildResult tool = run_listen({"--socket", path_, "--count", "1"});
  client.join();
  EXPECT_TRUE(tool.exited(0)) << tool.wait_status << " " << tool.err;
  EXPECT_EQ(tool.out, "notify_active \"svc\"\n");
  EXPECT_EQ(tool.err, "");
  EXPECT_FALSE(exists(path_));
  const auto* outcome = test::exchanged(result);
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->kind(), OutcomeClass::Success);
}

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
      auto second = rpc::Connection::connect(path_);  // closed at once, without a request
    }
    quoted = notify_exchange(path_, ServiceNameSource::given("a\"b\n\xc3\xa9"));
    // Not a notify request: the name's head is not in its shortest form.
    Bytes long_head = rpc::encode_notify_request("");
    long_head.back() = 0x78;
    long_head.push_back(0x00);
    auto fourth = rpc::Connection::connect(path_);
    if (fourth.ok()) (void)fourth->send_frame(long_head);
  });
  const test::ChildResult tool = run_listen({"--socket", path_, "--count", "4", "--reply-hex", "0A0b"});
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
  EXPECT_FALSE(exists(path_));
}

TEST_F(ListenTest, RefusesALiveSocketOrAnotherFileAndReplacesAStaleOne) {
  {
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
    ASSERT_EQ(::link(path_.c_str(), dir_.file("kept").c_str()), 0);
  }
  ASSERT_EQ(::rename(dir_.file("kept").c_str(), path_.c_str()), 0);  // a socket file nobody listens on
  std::thread client([&] { (void)notify_when_listening(path_, "svc"); });
  const test::ChildResult tool = run_listen({"--socket", path_, "--count", "1"});
  client.join();
  EXPECT_TRUE(tool.exited(0)) << tool.wait_status << " " << tool.err;
  EXPECT_EQ(tool.out, "notify_active \"svc\"\n");
}

}  // namespace
}  // namespace zolva
