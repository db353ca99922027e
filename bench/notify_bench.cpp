// SPDX-License-Identifier: MIT
// The cost of the notify request: building and encoding it, and one whole
// exchange with a peer on a real Unix socket in this process.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "notify.h"
#include "rpc/request.h"
#include "support/stand_in.h"

namespace {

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

void BM_NotifyExchange(benchmark::State& state) {
  // {"status": "ok", "payload": null} to every request.
  zolva::bench::StandIn peer({zolva::bench::frame("\xa2\x66status\x62ok\x67payload\xf6")});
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
