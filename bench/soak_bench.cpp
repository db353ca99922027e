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
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "support/stand_in.h"
#include "zolva.h"

namespace {

using zolva::bench::frame;
using zolva::bench::StandIn;

constexpr std::int64_t kCalls = 100000;
constexpr std::int64_t kWarmUp = 10000;
constexpr long kAllowedGrowth = 1 << 20;  // bytes

// What the stand-in sends after reading the request; empty: it hangs up.
const std::vector<std::string> kAnswers = {
    frame("\xa2\x66status\x62ok\x67payload\xf6"),
    frame(std::string("\xa2\x66status\x63") + "err\x67payload\xa2\x64" + "code\x62IO\x67message\x64" + "full"),
    frame(std::string("\xa2\x67payload\x83\x6b") + "BAD_REQUEST\x61k\x61m\x66status\x63" + "err"),
    frame("\xa2\x66status\x62ok\x67payload\x82\x01\x02"),
    frame("\xa2\x66status\x62ok\x67payload\xf6\x00\x00"),
    frame("\x9f\x9f\x9f\xff"),
    frame("\xa2\x66status\x62ok\x67payload\xf6").substr(0, 15),
    "",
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
  static StandIn stand_in(kAnswers);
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
