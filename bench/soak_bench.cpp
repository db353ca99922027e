// SPDX-License-Identifier: MIT
// A long run of Zolva_Notify in one process against a supervisor stand-in
// whose answers cycle through success, errors in both key orders, a payload
// the call refuses, garbage, a frame cut short and a hang-up without answer.
// Over 100,000 calls nothing may pile up: the open descriptors end where they
// started, and resident memory stays where it was after the warm-up.
// Reports the figures as counters; fails on a descriptor left open or on
// resident memory growing by more than kAllowedGrowth after the warm-up.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "base/fd.h"
#include "zolva.h"

namespace {

using zolva::UniqueFd;

constexpr std::int64_t kCalls = 100000;
constexpr std::int64_t kWarmUp = 10000;
constexpr long kAllowedGrowth = 1 << 20;  // bytes

std::string frame(std::string_view body) {
  std::string out(8, '\0');
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<char>(std::uint64_t{body.size()} >> (8 * i));
  out.append(body);
  return out;
}

// What the stand-in sends after reading the request; empty: it hangs up.
const std::array<std::string, 8> kAnswers = {
    frame("\xa2\x66status\x62ok\x67payload\xf6"),
    frame(std::string("\xa2\x66status\x63") + "err\x67payload\xa2\x64" + "code\x62IO\x67message\x64" + "full"),
    frame(std::string("\xa2\x67payload\x83\x6b") + "BAD_REQUEST\x61k\x61m\x66status\x63" + "err"),
    frame("\xa2\x66status\x62ok\x67payload\x82\x01\x02"),
    frame("\xa2\x66status\x62ok\x67payload\xf6\x00\x00"),
    frame("\x9f\x9f\x9f\xff"),
    frame("\xa2\x66status\x62ok\x67payload\xf6").substr(0, 15),
    "",
};

bool read_exact(int fd, void* buffer, std::size_t size) {
  auto* cursor = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t n = recv(fd, cursor, size, 0);
    if (n <= 0) return false;
    cursor += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

class StandIn {
 public:
  StandIn() {
    char directory_template[] = "/tmp/zolva-soak-XXXXXX";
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
      const std::string& answer = kAnswers[served % kAnswers.size()];
      (void)send(connection.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  }

  std::string directory_;
  std::string path_;
  UniqueFd listener_;
  std::thread thread_;
};

long open_descriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  long count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory's own
}

long resident_bytes() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  long pages = 0;
  long resident = 0;
  const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
  std::fclose(statm);
  return read == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

void BM_Soak(benchmark::State& state) {
  // One for the process: the socket path is taken once per process, so a
  // repeated run must find the same stand-in.
  static StandIn stand_in;
  if (!stand_in.ready()) {
    state.SkipWithError("cannot listen on a Unix socket");
    return;
  }
  setenv("ZOLVA_SOCK", stand_in.path().c_str(), 1);
  setenv("ZOLVA_SERVICE", "soak", 1);
  const long descriptors_before = open_descriptors();
  long resident_after_warm_up = 0;
  std::int64_t calls = 0;
  for (auto _ : state) {
    Zolva_Notify();
    if (++calls == kWarmUp) resident_after_warm_up = resident_bytes();
  }
  const long descriptors_after = open_descriptors();
  const long resident_at_end = resident_bytes();
  state.counters["descriptors_before"] = static_cast<double>(descriptors_before);
  state.counters["descriptors_after"] = static_cast<double>(descriptors_after);
  state.counters["rss_warm_KiB"] = static_cast<double>(resident_after_warm_up / 1024);
  state.counters["rss_end_KiB"] = static_cast<double>(resident_at_end / 1024);
  if (descriptors_after != descriptors_before) state.SkipWithError("descriptors left open");
  if (resident_at_end - resident_after_warm_up > kAllowedGrowth) {
    state.SkipWithError("resident memory grew after the warm-up");
  }
}
// The run is the measurement: a fixed number of calls, whatever time it takes.
BENCHMARK(BM_Soak)->Iterations(kCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
