// SPDX-License-Identifier: MIT
#include "rpc/connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "support/bytes.h"
#include "support/child.h"
#include "support/sanitizers.h"
#include "support/supervisor.h"

namespace zolva::rpc {
namespace {

using test::as_bytes;
using test::as_chars;
using test::frame;

// Every path through a connection leaves the descriptor table as it was.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { descriptors_ = test::open_descriptor_count(); }
  void TearDown() override {
    peer_.reset();
    EXPECT_EQ(test::open_descriptor_count(), descriptors_);
  }

  // A connection over one end of a socket pair; the test plays the peer.
  Connection pair(std::uint64_t size_limit = kNoSizeLimit) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    peer_ = UniqueFd(fds[1]);
    return Connection::adopt(UniqueFd(fds[0]), size_limit);
  }
  void peer_sends(std::string_view bytes) {
    ASSERT_EQ(::send(peer_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  std::string peer_reads_available() { return read_available(peer_.get()); }
  // Blocks until `count` bytes came from the connection or it ended; reads
  // in small pieces, pausing after each, so the sender meets a full buffer.
  std::string peer_reads(std::size_t count, std::chrono::microseconds pause = {}) {
    std::string out;
    char buffer[4096];
    while (out.size() < count) {
      const ssize_t n = ::recv(peer_.get(), buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(pause);
    }
    return out;
  }
  static std::string read_available(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }

  UniqueFd peer_;
  test::TempDir dir_;

 private:
  std::size_t descriptors_ = 0;
};

TEST_F(ConnectionTest, AddressRules) {
  struct Case {
    std::string path;
    bool usable;
    socklen_t length;
  };
  const Case cases[] = {
      {"", true, 2},
      {"a", true, 4},
      {"/run/zolva/zolvad.sock", true, 25},
      {std::string(107, 'p'), true, 110},
      {std::string(108, 'p'), false, 0},
      {std::string(300, 'p'), false, 0},
      {std::string("a\0b", 3), false, 0},
      {std::string("\0abstract", 9), false, 0},
      {std::string(107, '\0'), false, 0},
  };
  for (const Case& c : cases) {
    auto address = make_address(c.path);
    ASSERT_EQ(address.ok(), c.usable) << c.path.size() << " bytes";
    if (c.usable) {
      EXPECT_EQ(address->length, c.length);
      EXPECT_EQ(address->address.sun_family, AF_UNIX);
      EXPECT_EQ(std::string_view(address->address.sun_path, c.path.size()), c.path);
      EXPECT_EQ(address->address.sun_path[c.path.size()], '\0');
    } else {
      EXPECT_EQ(address.error().kind(), ConnectFailure::Kind::InvalidInput);
    }
  }
}

TEST_F(ConnectionTest, PathOf107BytesConnectsAnd108IsNeverTried) {
  const std::string base = dir_.path() + "/";
  test::Listener longest(base + std::string(107 - base.size(), 'l'));
  auto connection = Connection::connect(longest.path());
  ASSERT_TRUE(connection.ok()) << connection.error().error();
  EXPECT_TRUE(longest.connection_pending());
  EXPECT_EQ(connection->size_limit(), kNoSizeLimit);

  test::Listener too_long(base + std::string(108 - base.size(), 'm'));
  auto refused = Connection::connect(too_long.path());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ConnectFailure::Kind::InvalidInput);
  EXPECT_FALSE(too_long.connection_pending());
}

TEST_F(ConnectionTest, ConnectFailuresCarryTheirErrorNumber) {
  {
    test::Listener gone(dir_.file("stale"));
    // Closing the socket leaves its file: a path nobody listens on.
    ::shutdown(gone.fd(), SHUT_RDWR);
  }
  struct Case {
    std::string path;
    ConnectFailure::Kind kind;
    int error;
  };
  const Case cases[] = {
      {dir_.file("missing"), ConnectFailure::Kind::Connect, ENOENT},
      {dir_.path(), ConnectFailure::Kind::Connect, ECONNREFUSED},  // a directory
      {std::string("a\0b", 3), ConnectFailure::Kind::InvalidInput, 0},
  };
  for (const Case& c : cases) {
    auto connection = Connection::connect(c.path);
    ASSERT_FALSE(connection.ok()) << c.path;
    EXPECT_EQ(connection.error().kind(), c.kind) << c.path;
    if (c.kind != ConnectFailure::Kind::InvalidInput) {
      EXPECT_EQ(connection.error().error(), c.error) << c.path;
    }
  }
  auto empty = Connection::connect("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind(), ConnectFailure::Kind::Connect);
  EXPECT_NE(empty.error().error(), 0);
}

// socket() itself failing, and the move above the standard descriptors
// failing for a socket that landed on fd 0: both are socket failures with
// their error number, and leave no descriptor behind. In a child, whose
// descriptor limit may be lowered.
TEST_F(ConnectionTest, SocketFailuresCarryTheirErrorNumber) {
  test::Listener listener(dir_.file("sock"));
  const auto child = test::run_in_child([&] {
    const auto report = [](const char* name, const Result<Connection, ConnectFailure>& connection) {
      if (connection.ok()) {
        std::printf("%s: connected\n", name);
      } else if (connection.error().kind() != ConnectFailure::Kind::Socket) {
        std::printf("%s: kind %d\n", name, static_cast<int>(connection.error().kind()));
      } else {
        std::printf("%s: socket %s, fd 0 %s\n", name, std::strerror(connection.error().error()),
                    fcntl(0, F_GETFD) == -1 ? "closed" : "open");
      }
    };
    // A limit once lowered cannot be raised again: the lower one comes last.
    const rlimit low{3, 3};
    const rlimit none{0, 0};
    close(0);
    (void)setrlimit(RLIMIT_NOFILE, &low);
    report("none above 2", Connection::connect(listener.path()));
    (void)setrlimit(RLIMIT_NOFILE, &none);
    report("no descriptor left", Connection::connect(listener.path()));
  });
  EXPECT_TRUE(child.exited(0)) << child.err;
  EXPECT_EQ(child.out, std::string("none above 2: socket ") + std::strerror(EINVAL) + ", fd 0 closed\n" +
                           "no descriptor left: socket " + std::strerror(EMFILE) + ", fd 0 closed\n");
  EXPECT_FALSE(listener.connection_pending());
}

// A process that closed its standard input gets the socket on fd 0; it is
// moved above fd 2, and the moved one is close-on-exec like the first.
TEST_F(ConnectionTest, SocketMovedAboveTheStandardDescriptorsStaysCloseOnExec) {
  test::Listener listener(dir_.file("sock"));
  const auto child = test::run_in_child([&] {
    close(0);
    auto connection = Connection::connect(listener.path());
    if (!connection.ok()) {
      std::printf("not connected\n");
      return;
    }
    const int flags = fcntl(connection->fd(), F_GETFD);
    std::printf("fd above 2: %s, close-on-exec: %s, fd 0 %s\n", connection->fd() > 2 ? "yes" : "no",
                flags != -1 && (flags & FD_CLOEXEC) != 0 ? "yes" : "no", fcntl(0, F_GETFD) == -1 ? "closed" : "open");
  });
  EXPECT_TRUE(child.exited(0)) << child.err;
  EXPECT_EQ(child.out, "fd above 2: yes, close-on-exec: yes, fd 0 closed\n");
}

TEST_F(ConnectionTest, SendFramePutsTheLittleEndianLengthFirst) {
  Connection connection = pair();
  const std::string body(66, 'b');
  ASSERT_TRUE(connection.send_frame(as_bytes(body)).ok());
  EXPECT_EQ(peer_reads_available(), test::string_from_hex("4200000000000000") + body);

  ASSERT_TRUE(connection.send_frame({}).ok());
  EXPECT_EQ(test::to_hex(peer_reads_available()), "0000000000000000");

  const std::string large(300000, 'x');
  std::string received;
  std::thread reader([&] { received = peer_reads(large.size() + 8); });
  ASSERT_TRUE(connection.send_frame(as_bytes(large)).ok());
  reader.join();
  EXPECT_EQ(received, frame(large));
}

TEST_F(ConnectionTest, SendToAClosedPeerFailsWithEpipeAndNoSignal) {
  Connection connection = pair();
  peer_.reset();
  auto sent = connection.send_frame(as_bytes("body"));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().kind(), FrameFailure::Kind::Os);
  EXPECT_EQ(sent.error().error(), EPIPE);
  EXPECT_TRUE(sent.error().is_transport());
}

TEST_F(ConnectionTest, ReceiveFrameReadsExactlyOneFrame) {
  struct Case {
    const char* name;
    std::string peer_bytes;
    std::string body;
    std::string left_unread;
  };
  const Case cases[] = {
      {"plain", frame("hello"), "hello", ""},
      {"bytes after the frame", frame("hello") + "more", "hello", "more"},
      {"empty body", frame("") + "next", "", "next"},
      {"second frame", frame("a") + frame("b"), "a", frame("b")},
  };
  for (const Case& c : cases) {
    Connection connection = pair();
    peer_sends(c.peer_bytes);
    auto body = connection.receive_frame();
    ASSERT_TRUE(body.ok()) << c.name;
    EXPECT_EQ(as_chars(body->bytes()), c.body) << c.name;
    EXPECT_EQ(body->allocated(), !c.body.empty()) << c.name;
    EXPECT_EQ(read_available(connection.fd()), c.left_unread) << c.name;
  }
}

TEST_F(ConnectionTest, PeerClosingMidFrameIsAnUnexpectedEnd) {
  struct Case {
    const char* name;
    std::string peer_bytes;
  };
  const Case cases[] = {
      {"nothing", ""},
      {"3 bytes of the length", std::string("\x42\0\0", 3)},
      {"4 of 10 body bytes", frame("0123456789").substr(0, 12)},
  };
  for (const Case& c : cases) {
    Connection connection = pair();
    peer_sends(c.peer_bytes);
    peer_.reset();
    auto body = connection.receive_frame();
    ASSERT_FALSE(body.ok()) << c.name;
    EXPECT_EQ(body.error().kind(), FrameFailure::Kind::UnexpectedEnd) << c.name;
    EXPECT_EQ(body.error().message(), "failed to fill whole buffer");
    EXPECT_TRUE(body.error().is_transport());
  }
}

TEST_F(ConnectionTest, BodyOverTheSizeLimitStaysUnread) {
  Connection connection = pair(5);
  peer_sends(frame("123456"));
  auto refused = connection.receive_frame();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), FrameFailure::Kind::SizeLimit);
  EXPECT_EQ(refused.error().length(), 6u);
  EXPECT_FALSE(refused.error().is_transport());
  EXPECT_EQ(read_available(connection.fd()), "123456");

  peer_sends(frame("12345"));
  auto accepted = connection.receive_frame();
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(as_chars(accepted->bytes()), "12345");
}

TEST_F(ConnectionTest, BodyThatCannotBeAllocatedIsASizeLimitFailure) {
  if (test::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator aborts on such requests";
  for (const std::uint64_t length : {std::uint64_t{1} << 62, ~std::uint64_t{0}}) {
    Connection connection = pair();
    std::string header;
    for (int i = 0; i < 8; ++i) header.push_back(static_cast<char>(length >> (8 * i)));
    peer_sends(header + "xyz");
    auto body = connection.receive_frame();
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().kind(), FrameFailure::Kind::SizeLimit);
    EXPECT_EQ(body.error().length(), length);
    EXPECT_EQ(read_available(connection.fd()), "xyz");
  }
}

std::atomic<int> interruptions{0};
void count_interruption(int) { interruptions.fetch_add(1, std::memory_order_relaxed); }

// Whether thread `tid` of this process sleeps, which it does only inside a
// system call that waits.
bool sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t end = line.rfind(')');
  return end != std::string::npos && line.compare(end, 3, ") S") == 0;
}

// Signals without SA_RESTART that the peer sends once the connection's
// thread is blocked: twice in the send of a request too large for the
// socket's buffers (the first ends the send short, inside the body, the
// second meets a send that took nothing yet: EINTR), then in the receive of
// the answer (EINTR). The peer goes on only after the handler ran, so each
// call really was interrupted; the frame still goes out whole, resumed where
// it stopped (the body's bytes all differ from their neighbours'), and the
// answer comes in whole.
TEST_F(ConnectionTest, InterruptedSendAndReceiveCarryOn) {
  struct sigaction action {};
  action.sa_handler = count_interruption;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  interruptions = 0;

  Connection connection = pair();
  std::string request(4 << 20, '\0');
  for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<char>(i % 251);
  const std::string response(100000, 'a');
  std::string received;
  const pid_t client = gettid();
  const pthread_t client_thread = pthread_self();
  std::atomic<bool> client_done{false};
  // Interrupts the client's blocked call, and waits for the handler; gives
  // up once the client gave up.
  const auto interrupt = [&] {
    while (!sleeping(client)) {
      if (client_done.load()) return;
      std::this_thread::yield();
    }
    const int before = interruptions.load();
    pthread_kill(client_thread, SIGUSR1);
    while (interruptions.load() == before) std::this_thread::yield();
  };
  std::thread peer([&] {
    interrupt();  // in the send: the peer has read nothing yet
    interrupt();
    received = peer_reads(request.size() + 8);
    // A send that went on past the frame fails instead of waiting for a reader.
    ::shutdown(peer_.get(), SHUT_RD);
    interrupt();  // in the receive: the answer is not sent yet
    const std::string answer = frame(response);
    (void)::send(peer_.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
  });

  auto sent = connection.send_frame(as_bytes(request));
  // A failed send must not leave the peer waiting for the rest.
  if (!sent.ok()) ::shutdown(connection.fd(), SHUT_RDWR);
  auto body = connection.receive_frame();
  client_done = true;
  peer.join();
  ASSERT_EQ(sigaction(SIGUSR1, &previous, nullptr), 0);

  EXPECT_TRUE(received == frame(request)) << "the peer's bytes differ from the frame";
  ASSERT_TRUE(sent.ok()) << sent.error().error();
  ASSERT_TRUE(body.ok()) << body.error().error();
  EXPECT_TRUE(as_chars(body->bytes()) == response);
  EXPECT_EQ(interruptions.load(), 3);
}

}  // namespace
}  // namespace zolva::rpc
