// Every API request and every settings function of the services takes a fresh copy of the
// settings (Get); saves encode the whole record.
#include <benchmark/benchmark.h>

#include <string>

#include "config/config.h"
#include "config/store.h"

namespace {
using namespace vantorel;

// A well-used installation: web sources, mail accounts, pad-key actions, a long rotation and
// many bindings.
config::Config realistic() {
  // Starting from the defaults, so every field not set here keeps its default value.
  config::Config c = config::DefaultConfig();
  c.token = "0123456789abcdef0123456789abcdef";
  c.display.LabSeen = {{"grid", "AB"}, {"canvas", "ABD"}};
  c.weather = {true, "Lisbon", 38.7223, -9.1393, "metric"};
  for (int i = 0; i < 6; ++i) {
    data::HTTPSource s;
    s.ID = "src" + std::to_string(i);
    s.Name = "Source " + std::to_string(i);
    s.URL = "https://example.test/api/v1/item/" + std::to_string(i);
    s.Interval = 60;
    s.Fields = {{"price", "data.amount"}, {"change", "data.change"}, {"name", "data.name"}};
    s.Headers = {{"Authorization", "Bearer abcdef"}};
    s.Enabled = true;
    c.httpSources.push_back(s);
  }
  // Plugins alternate on and off: plugin-0, plugin-2 and plugin-4 are on.
  for (int i = 0; i < 5; ++i) c.plugins["plugin-" + std::to_string(i)] = i % 2 == 0;
  // Keys "1.1" to "12.1", each mapped to the same action.
  for (int k = 1; k <= 12; ++k) c.keyActions[std::to_string(k) + ".1"] = {"screen", "pet"};
  for (const char* id : {"system-monitor", "netwatch", "now-playing", "deep-system", "weather",
                         "sticky-notes", "timer", "office-status", "pet"}) {
    c.rotation.push_back({"scene", id});
  }
  for (int k = 1; k <= 12; ++k) {
    c.bindings.push_back({"screen:pet", "padkey", 0, 0, k, 2, "Pad key " + std::to_string(k)});
  }
  c.messages.apps = {{"slack", {true, true}}, {"teams", {true, false}}, {"mail", {false, true}}};
  // Two accounts; the second has empty password and folder fields, so encoding covers both cases.
  c.email = {{"w", "Work", "imap.example.test", 993, "me@example.test",
              "dpapi:QUJDREVGRw==", "INBOX", true, 120, true},
             {"h", "Home", "imap.home.test", 993, "me@home.test", "", "", true, 300, false}};
  c.seeded = true;
  c.seedVersion = 22;
  return c;
}

void BM_Get(benchmark::State& state) {
  // The store is built straight from the record, so Get here measures the copy.
  config::Store store("/nonexistent", realistic());
  for (auto _ : state) {
    config::Config c = store.Get();
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_Get);

void BM_GetFromEightThreads(benchmark::State& state) {
  // Static, so all eight threads share one store; the language builds a function-local static
  // exactly once, even when threads reach it together.
  static config::Store store("/nonexistent", realistic());
  for (auto _ : state) {
    config::Config c = store.Get();
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_GetFromEightThreads)->Threads(8);

void BM_Encode(benchmark::State& state) {
  const config::Config c = realistic();
  for (auto _ : state) benchmark::DoNotOptimize(config::EncodeConfig(c));
}
BENCHMARK(BM_Encode);

void BM_Decode(benchmark::State& state) {
  const std::string text = config::EncodeConfig(realistic());
  for (auto _ : state) {
    // Every decode starts from the same default record, so iterations do the same work.
    config::Config c = config::DefaultConfig();
    benchmark::DoNotOptimize(config::DecodeConfig(text, c));
  }
}
BENCHMARK(BM_Decode);

}  // namespace
