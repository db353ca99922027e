// SPDX-License-Identifier: MIT
// A supervisor stand-in for the benchmarks: listens on a socket in a fresh
// temporary directory and, per connection, reads one request frame and sends
// the next of its answers in turn (an empty answer: it hangs up). Stops when
// it is destroyed.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "socket_io.h"

namespace zolva::bench {

// The body behind its 8-byte little-endian length.
inline std::string frame(std::string_view body) {
  std::string out(8, '\0');
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<char>(std::uint64_t{body.size()} >> (8 * i));
  out.append(body);
  return out;
}

class StandIn {
 public:
  explicit StandIn(std::vector<std::string> answers) : answers_(std::move(answers)) {
    char directory_template[] = "/tmp/zolva-bench-XXXXXX";
    if (answers_.empty() || mkdtemp(directory_template) == nullptr) return;
    directory_ = directory_template;
    path_ = directory_ + "/zolvad.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    listener_ = UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener_.valid() || bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_.get(), 16) != 0) {
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~StandIn() {
    if (thread_.joinable()) {
      shutdown(listener_.get(), SHUT_RDWR);  // wakes the blocked accept()
      thread_.join();
    }
    if (!path_.empty()) unlink(path_.c_str());
    if (!directory_.empty()) rmdir(directory_.c_str());
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  bool ready() const { return thread_.joinable(); }
  const std::string& path() const { return path_; }

 private:
  void serve() {
    std::string body;
    for (std::size_t served = 0;; ++served) {
      const UniqueFd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.valid()) return;
      std::uint8_t length[8];
      if (!read_exact(connection.get(), length, sizeof length)) continue;
      std::uint64_t size = 0;
      for (int i = 7; i >= 0; --i) size = size << 8 | length[i];
      body.resize(size);
      if (!read_exact(connection.get(), body.data(), body.size())) continue;
      const std::string& answer = answers_[served % answers_.size()];
      (void)write_all(connection.get(), answer.data(), answer.size());
    }
  }

  std::vector<std::string> answers_;
  std::string directory_;
  std::string path_;
  UniqueFd listener_;
  std::thread thread_;
};

}  // namespace zolva::bench
