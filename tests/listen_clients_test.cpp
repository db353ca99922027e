// SPDX-License-Identifier: MIT
// Tests the tools' own parts: zolva-listen's accepting side, on a real
// listening socket and a client on a thread of its own.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "rpc/connection.h"
#include "rpc/request.h"
#include "support/clients.h"
#include "support/supervisor.h"

namespace zolva {
namespace {

// The answer to a request is sent whole, however little room the socket has
// for it: the connection is blocking again once the request has come.
TEST(ListenClientsTest, AnAnswerLargerThanTheFreeSendBufferIsSentWhole) {
  test::TempDir dir;
  const std::string path = dir.file("sock");
  const auto address = rpc::make_address(path);
  ASSERT_TRUE(address.ok());
  const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener.valid());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);

  constexpr std::size_t kAnswerSize = std::size_t{1} << 20;
  std::atomic<bool> sending{false};
  std::optional<std::size_t> received;
  std::thread client([&] {
    auto connection = rpc::Connection::connect(path);
    if (!connection.ok() || !connection->send_frame(rpc::encode_notify_request("svc")).ok()) return;
    // Not read until the answer is on its way and has filled the socket.
    while (!sending) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto answer = connection->receive_frame();
    if (answer.ok()) received = answer->bytes().size();
  });

  // Serves the one client; true once the answer has gone whole.
  const auto serve = [&] {
    tools::Clients clients(std::chrono::seconds(60));
    std::vector<tools::FinishedClient> finished;
    pollfd waiting{listener.get(), POLLIN, 0};
    if (::poll(&waiting, 1, -1) != 1 || clients.accept(listener.get()) != 0) return false;
    while (finished.empty()) {
      std::vector<pollfd> fds = clients.poll_fds();
      if (fds.size() != 1 || ::poll(fds.data(), fds.size(), -1) < 0) return false;
      finished = clients.collect(tools::Clients::Clock::now());
    }
    if (finished.size() != 1 || finished[0].request.kind != tools::ClientRequest::Kind::Notify) return false;
    // The smallest send buffer the kernel gives.
    const int small = 1;
    if (::setsockopt(finished[0].connection.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small) != 0) return false;
    const Bytes answer(kAnswerSize, 0xab);
    sending = true;
    // The connection closes as this returns: a client still waiting for
    // the rest of the answer sees its end.
    return finished[0].connection.send_frame(answer).ok();
  };
  const bool sent = serve();
  sending = true;
  client.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(received, kAnswerSize);
}

}  // namespace
}  // namespace zolva
