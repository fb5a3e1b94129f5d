// The JSON encoder and frame building sit on the path of every pad command.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"
#include "proto/frames.h"

namespace {
using namespace vantorel;

// Twelve label widgets whose text holds '<', '>' and '&' and whose y is fractional, so marshalling
// covers both string output with special characters and non-integer numbers.
base::json::Value gridCommand() {
  base::json::Array widgets;
  for (int i = 0; i < 12; ++i) {
    widgets.push_back(base::json::Record({{"id", i},
                                          {"type", "label"},
                                          {"text", "CPU 42% <hot> & busy"},
                                          {"x", 40 * i},
                                          {"y", 20.5},
                                          {"color", "#22D3EE"}}));
  }
  // The widget array is moved into the record rather than copied, so building the fixture costs
  // one array.
  return base::json::Record({{"cmd", "screen"}, {"widgets", std::move(widgets)}});
}

void BM_MarshalGrid(benchmark::State& state) {
  auto v = gridCommand();
  for (auto _ : state) benchmark::DoNotOptimize(proto::Marshal(v));
}
BENCHMARK(BM_MarshalGrid);

void BM_ParseGrid(benchmark::State& state) {
  // The parse input is the encoder's own output, so Parse reads exactly the text Marshal produces
  // for this command.
  std::string text = proto::Marshal(gridCommand());
  for (auto _ : state) benchmark::DoNotOptimize(base::json::Parse(text));
  // Bytes processed are iterations times the text length, so the report gives a parse rate per
  // byte.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseGrid);

// An object of 200,000 distinct keys (about 2 MB): parsing stays linear in the number of keys.
void BM_ParseManyKeys(benchmark::State& state) {
  // Keys run k0 to k199999 with one-digit values, and the comma is written only before keys after
  // the first, so the text stays valid JSON.
  std::string text = "{";
  for (int i = 0; i < 200'000; ++i) {
    if (i > 0) text += ',';
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i % 10);
  }
  text += '}';
  for (auto _ : state) benchmark::DoNotOptimize(base::json::Parse(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["text_bytes"] = double(text.size());
}
BENCHMARK(BM_ParseManyKeys)->Unit(benchmark::kMillisecond);

void BM_CusFrame(benchmark::State& state) {
  // The payload is the first 2000 bytes of the marshalled command; substr returns the whole string
  // if it is shorter.
  std::string payload = proto::Marshal(gridCommand()).substr(0, 2000);
  for (auto _ : state) benchmark::DoNotOptimize(proto::Cus(payload));
}
BENCHMARK(BM_CusFrame);

void BM_FloatJSON(benchmark::State& state) {
  // d grows by 1.37 each iteration (about 0.1, 1.47, 2.84, …), so the formatter sees a new value
  // every time instead of one repeated number.
  double d = 0.1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(base::json::NumberText(base::json::Value(d)));
    d += 1.37;
  }
}
BENCHMARK(BM_FloatJSON);

}  // namespace
