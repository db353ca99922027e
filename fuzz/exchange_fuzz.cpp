// SPDX-License-Identifier: MIT
// Arbitrary bytes as everything the supervisor sends back, its length field
// included, through a whole notify exchange on a real Unix socket. A peer
// thread accepts, reads the request, sends the input and closes its side.
// The exchange must end in the outcome that framing the input by hand and
// judging the body in memory by the general decoder gives (the same class,
// variant and fields, or the same failure text: the call's shortcuts for the
// plainest answers take nothing the decoder judges otherwise), the request
// must be the one request, and the socket must be closed.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "base/fd.h"
#include "cbor/failure.h"
#include "notify.h"
#include "outcome.h"
#include "rpc/request.h"
#include "rpc/response.h"

namespace {

using zolva::OutcomeClass;
using zolva::UniqueFd;

// Names the broken expectation before aborting, so a finding says which.
#define require(condition) \
  ((condition) ? void(0) : (std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition), std::abort()))

constexpr std::string_view kService = "svc";
// An announced body from 1 MiB up to what no allocator serves is allocated
// in full before the peer's close ends the read: slow per input, and counted
// by the fuzzer as exhausting memory once large enough. It takes the same
// road as a short body of a small announced length, so it is left out.
constexpr std::uint64_t kLargestReadBody = std::uint64_t{1} << 20;
constexpr std::uint64_t kBeyondAnyAllocator = std::uint64_t{1} << 40;

bool send_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return true;
}

bool receive_all(int fd, void* buffer, std::size_t size) {
  auto* cursor = static_cast<std::uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t received = ::recv(fd, cursor, size, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return false;
    cursor += received;
    size -= static_cast<std::size_t>(received);
  }
  return true;
}

// One listening socket for the whole run; the peer serves one connection per
// input and hands back what it read.
class Peer {
 public:
  Peer() {
    char pattern[] = "/tmp/zolva-fuzz-XXXXXX";
    require(::mkdtemp(pattern) != nullptr);
    directory_ = pattern;
    path_ = directory_ + "/sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    require(path_.size() < sizeof address.sun_path);
    std::memcpy(address.sun_path, path_.data(), path_.size());
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    require(listener_.valid());
    require(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    require(::listen(listener_.get(), 4) == 0);
    thread_ = std::thread([this] { serve(); });
    thread_.detach();
  }

  const std::string& path() const { return path_; }

  // The socket file and its directory; the process is about to end.
  void remove_files() const {
    (void)::unlink(path_.c_str());
    (void)::rmdir(directory_.c_str());
  }

  // Runs before the client connects; the peer sends `answer` once it has
  // read the request.
  void expect(std::span<const std::uint8_t> answer) {
    const std::lock_guard lock(mutex_);
    answer_ = answer;
    done_ = false;
  }

  // Waits until the connection is over; returns the request frame it read.
  std::string finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
    return std::move(request_);
  }

 private:
  void serve() {
    for (;;) {
      const int accepted = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted < 0) {
        require(errno == EINTR || errno == ECONNABORTED);
        continue;
      }
      UniqueFd connection(accepted);
      std::span<const std::uint8_t> answer;
      {
        const std::lock_guard lock(mutex_);
        answer = answer_;
      }
      std::string request = read_request(connection.get());
      // The client reads one frame and closes: a send into a closed socket
      // is expected, and so is a reset while draining.
      (void)send_all(connection.get(), answer);
      (void)::shutdown(connection.get(), SHUT_WR);
      char drain[4096];
      while (::recv(connection.get(), drain, sizeof drain, 0) > 0) {
      }
      // Closed before the client side looks at its descriptors.
      connection.reset();
      const std::lock_guard lock(mutex_);
      request_ = std::move(request);
      done_ = true;
      changed_.notify_one();
    }
  }

  static std::string read_request(int fd) {
    std::uint8_t header[8];
    if (!receive_all(fd, header, sizeof header)) return {};
    std::uint64_t length = 0;
    for (int i = 0; i < 8; ++i) length |= std::uint64_t{header[i]} << (8 * i);
    require(length < 4096);
    std::string frame(reinterpret_cast<const char*>(header), sizeof header);
    frame.resize(sizeof header + length);
    if (!receive_all(fd, frame.data() + sizeof header, length)) frame.resize(sizeof header);
    return frame;
  }

  std::string directory_;
  std::string path_;
  UniqueFd listener_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::span<const std::uint8_t> answer_;
  std::string request_;
  bool done_ = true;
};

Peer* peer = nullptr;
std::string expected_request;

// The lowest descriptor number now free: where the client's socket will be.
int lowest_free_descriptor() {
  const int probe = ::dup(STDIN_FILENO);
  require(probe >= 0);
  ::close(probe);
  return probe;
}

// What the input comes to when framed by hand and judged in memory by the
// reader, without the call's shortcuts (the plain "ok" and the plain error).
struct Expected {
  OutcomeClass cls;
  bool size_limit_allowed = false;  // the body may not be allocatable
  zolva::ApiError error{};          // SupervisorError: variant and fields
  std::string failure{};            // DecodingFailure: its class and text
};

// A decoding failure as one line: the reader's rendering, or the payload
// rule's class and text.
std::string failure_text(const zolva::ApiDecodeError& failure) {
  if (const zolva::cbor::Failure* reader = failure.if_reader()) return std::string(render(*reader));
  std::string text(zolva::class_name(failure.payload().cls()));
  text.append(": ").append(std::string_view(failure.payload().text()));
  return text;
}

Expected expected_outcome(std::span<const std::uint8_t> input) {
  if (input.size() < 8) return {OutcomeClass::TransportFailure};
  std::uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length |= std::uint64_t{input[static_cast<std::size_t>(i)]} << (8 * i);
  const std::span<const std::uint8_t> rest = input.subspan(8);
  if (length > rest.size()) return {OutcomeClass::TransportFailure, length >= kBeyondAnyAllocator};
  auto decoded = zolva::rpc::decode_response(rest.first(static_cast<std::size_t>(length)));
  if (!decoded.ok()) return {OutcomeClass::DecodingFailure, false, {}, failure_text(decoded.error())};
  const zolva::Outcome judged = zolva::evaluate(std::move(decoded).value());
  if (judged.kind() != OutcomeClass::SupervisorError) return {judged.kind()};
  return {judged.kind(), false, judged.error()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  peer = new Peer();
  std::atexit([] { peer->remove_files(); });
  const zolva::Bytes body = zolva::rpc::encode_notify_request(kService);
  expected_request.assign(8, '\0');
  for (std::size_t i = 0; i < 8; ++i) expected_request[i] = static_cast<char>(std::uint64_t{body.size()} >> (8 * i));
  expected_request.append(reinterpret_cast<const char*>(body.data()), body.size());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  if (size >= 8) {
    std::uint64_t length = 0;
    for (int i = 0; i < 8; ++i) length |= std::uint64_t{data[i]} << (8 * i);
    if (length > kLargestReadBody && length < kBeyondAnyAllocator) return -1;
  }
  const Expected expected = expected_outcome(input);

  const int client_socket = lowest_free_descriptor();
  peer->expect(input);
  const zolva::NotifyResult result = zolva::notify_exchange(peer->path(), zolva::ServiceNameSource::given(kService));
  const std::string request = peer->finish();

  require(request == expected_request);
  errno = 0;
  if (::fcntl(client_socket, F_GETFD) != -1 || errno != EBADF) {
    char link[256] = {};
    const std::string name = "/proc/self/fd/" + std::to_string(client_socket);
    (void)::readlink(name.c_str(), link, sizeof link - 1);
    std::fprintf(stderr, "descriptor %d open after the exchange: %s\n", client_socket, link);
    std::abort();
  }

  require(result.kind() == zolva::NotifyResult::Kind::Exchanged);
  const zolva::Outcome& outcome = result.outcome();
  if (outcome.kind() == OutcomeClass::SizeLimitFailure && expected.size_limit_allowed) return 0;
  require(outcome.kind() == expected.cls);
  if (outcome.kind() == OutcomeClass::SupervisorError) require(outcome.error() == expected.error);
  if (outcome.kind() == OutcomeClass::DecodingFailure) require(failure_text(outcome.decoding()) == expected.failure);
  return 0;
}
