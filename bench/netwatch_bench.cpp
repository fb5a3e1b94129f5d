// The network watch folds the whole socket table into applications every 2 s; a busy machine
// has thousands of sockets.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "data/net_view.h"
#include "data/netwatch.h"

namespace {
using namespace vantorel;
using namespace std::chrono_literals;

// n sockets of 200 processes under 60 names: mostly established public connections with
// counters, some listening and UDP sockets, a few to loopback.
std::vector<data::sockRow> table(int n, uint64_t tick) {
  std::vector<data::sockRow> rows;
  rows.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    data::sockRow r;
    // PIDs cycle through 1000 to 1199, the same 200 PIDs the benchmarks give names to.
    r.PID = uint32_t(1000 + i % 200);
    // a and b spread the row index over two octets of the remote address, e.g. i = 600 gives a =
    // 98, b = 2, so 34.98.2.7.
    const uint8_t a = uint8_t(i % 251), b = uint8_t(i / 251);
    r.Local = {data::IPAddr::V4(192, 168, 1, 2), uint16_t(20000 + i)};
    // i % 10 picks the kind: 0 listening, 1 UDP, 2 loopback, and 3 to 9, seven rows in ten, public
    // port-443 connections with byte counters.
    switch (i % 10) {
      case 0:
        r.Listen = true;
        r.State = "LISTEN";
        r.Remote = {data::IPAddr::V4(0, 0, 0, 0), 0};
        break;
      case 1:
        r.UDP = true;
        r.State = "UDP";
        break;
      case 2:
        r.Established = true;
        r.State = "ESTAB";
        r.Remote = {data::IPAddr::V4(127, 0, 0, 1), uint16_t(9000 + i)};
        break;
      default:
        r.Established = true;
        r.State = "ESTAB";
        r.Remote = {data::IPAddr::V4(34, a, b, 7), 443};
        r.Bytes = true;
        // Counters scale with tick, so from table(n, 1) to table(n, 2) each public socket grows by
        // 1000 + i in and 100 + i out.
        r.In = tick * uint64_t(1000 + i);
        r.Out = tick * uint64_t(100 + i);
        break;
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

void BM_Update(benchmark::State& state) {
  const int n = int(state.range(0));
  std::map<uint32_t, std::string> names;
  // 200 PIDs map onto 60 names, app0 to app59, so several processes share each name.
  for (uint32_t p = 1000; p < 1200; ++p) names[p] = "app" + std::to_string(p % 60);
  const auto a = table(n, 1), b = table(n, 2);
  data::netTracker t;
  auto at = base::WallTime(std::chrono::seconds(1'700'000'000));
  // One update before timing fills the tracker, so the timed loop measures updates against an
  // earlier sample.
  t.update(a, names, true, at, 5e6, 1e6);
  bool flip = false;
  for (auto _ : state) {
    // Time moves 2 s per update, and the tables alternate between tick 2 and tick 1.
    at += 2s;
    t.update(flip ? a : b, names, true, at, 5e6, 1e6);
    flip = !flip;
    benchmark::DoNotOptimize(t.shown.data());
  }
  // Items processed count sockets, n per update.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Update)->Arg(500)->Arg(5000);

void BM_Render(benchmark::State& state) {
  std::map<uint32_t, std::string> names;
  for (uint32_t p = 1000; p < 1200; ++p) names[p] = "app" + std::to_string(p % 60);
  data::netTracker t;
  auto at = base::WallTime(std::chrono::seconds(1'700'000'000));
  // Two updates 2 s apart give the tracker an earlier sample and counter growth before the view
  // renders it.
  t.update(table(5000, 1), names, true, at, 5e6, 1e6);
  t.update(table(5000, 2), names, true, at + 2s, 5e6, 1e6);
  // The view's clock is a fake clock built at the first sample's time.
  base::FakeClock clock(at);
  data::NetView view(clock);
  for (auto _ : state) benchmark::DoNotOptimize(view.render(t, at + 2s));
}
BENCHMARK(BM_Render);

}  // namespace
