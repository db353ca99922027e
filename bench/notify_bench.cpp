// SPDX-License-Identifier: MIT
// The cost of the notify request: building and encoding it, and one whole
// exchange with a peer on a real Unix socket in this process.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "base/fd.h"
#include "notify.h"
#include "rpc/request.h"
#include "support/socket_io.h"

namespace {

using zolva::UniqueFd;
using zolva::bench::read_exact;
using zolva::bench::write_all;

std::string service_name(benchmark::State& state) { return std::string(static_cast<std::size_t>(state.range(0)), 's'); }

void BM_EncodeRequest(benchmark::State& state) {
  const std::string name = service_name(state);
  const zolva::rpc::RequestEnvelope request = zolva::rpc::make_request(zolva::rpc::make_notify_event(name));
  for (auto _ : state) {
    zolva::Bytes body = zolva::rpc::encode_request(request);
    benchmark::DoNotOptimize(body.data());
  }
}
// Up to 64 bytes the body fits the initial buffer; 300 makes it grow.
BENCHMARK(BM_EncodeRequest)->Arg(3)->Arg(64)->Arg(300);

void BM_BuildAndEncodeRequest(benchmark::State& state) {
  const std::string name = service_name(state);
  for (auto _ : state) {
    zolva::Bytes body = zolva::rpc::encode_notify_request(name);
    benchmark::DoNotOptimize(body.data());
  }
}
BENCHMARK(BM_BuildAndEncodeRequest)->Arg(3)->Arg(64)->Arg(300);

// A supervisor stand-in: per connection, reads one request frame and answers
// {"status": "ok", "payload": null}. Stops when its socket is shut down.
class Peer {
 public:
  Peer() {
    char directory_template[] = "/tmp/zolva-bench-XXXXXX";
    if (mkdtemp(directory_template) == nullptr) return;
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
  ~Peer() {
    if (thread_.joinable()) {
      shutdown(listener_.get(), SHUT_RDWR);  // wakes the blocked accept()
      thread_.join();
    }
    if (!path_.empty()) unlink(path_.c_str());
    if (!directory_.empty()) rmdir(directory_.c_str());
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool ready() const { return thread_.joinable(); }
  const std::string& path() const { return path_; }

 private:
  void serve() {
    static constexpr std::string_view kOkBody = "\xa2\x66status\x62ok\x67payload\xf6";
    std::string answer(8, '\0');
    answer[0] = static_cast<char>(kOkBody.size());
    answer += kOkBody;
    std::string body;
    for (;;) {
      UniqueFd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.valid()) return;
      std::uint8_t length[8];
      if (!read_exact(connection.get(), length, sizeof length)) continue;
      std::uint64_t size = 0;
      for (int i = 7; i >= 0; --i) size = size << 8 | length[i];
      body.resize(size);
      if (!read_exact(connection.get(), body.data(), body.size())) continue;
      (void)write_all(connection.get(), answer.data(), answer.size());
    }
  }

  std::string directory_;
  std::string path_;
  UniqueFd listener_;
  std::thread thread_;
};

void BM_NotifyExchange(benchmark::State& state) {
  Peer peer;
  if (!peer.ready()) {
    state.SkipWithError("cannot listen on a Unix socket");
    return;
  }
  const std::string name = service_name(state);
  const auto source = zolva::ServiceNameSource::given(name);
  for (auto _ : state) {
    const zolva::NotifyResult result = zolva::notify_exchange(peer.path(), source);
    if (result.kind() != zolva::NotifyResult::Kind::Exchanged ||
        result.outcome().kind() != zolva::OutcomeClass::Success) {
      state.SkipWithError("the exchange did not succeed");
      break;
    }
  }
}
BENCHMARK(BM_NotifyExchange)->Arg(3)->UseRealTime();

}  // namespace
