// One publish of the agent desk: every "ai." value computed and written to the store, with the
// store's change detection deciding whether anything woke up.
#include <benchmark/benchmark.h>

#include "data/store.h"
#include "integ/ai.h"

namespace {

using namespace vantorel;

struct Desk {
  base::FakeClock clock;
  data::Store store{clock};
  integ::AI ai{store, nullptr, {}, clock, [] { return true; }};
  Desk() {
    ai.HookEvent(
        "",
        R"({"session_id":"a","cwd":"/w/pad-app","hook_event_name":"UserPromptSubmit","prompt":"make it fast"})");
    ai.HookEvent(
        "",
        R"({"session_id":"a","hook_event_name":"PreToolUse","tool_name":"Read","tool_input":{"file_path":"/w/a.cpp"}})");
    ai.HookEvent("",
                 R"({"session_id":"b","hook_event_name":"Stop","last_assistant_message":"done"})");
    ai.StatusLine(
        R"({"session_id":"a","model":{"display_name":"Opus"},"context_window":{"context_window_size":200000,"used_percentage":41.6},"rate_limits":{"five_hour":{"used_percentage":20,"resets_at":1700010000}}})");
    for (int i = 0; i < 60; ++i) ai.SetStatus("Bot", i % 2 ? "working" : "done", "step", "p");
  }
};

// Nothing changed since the last publish: the store only refreshes times.
void BM_PublishSteady(benchmark::State& state) {
  Desk d;
  d.ai.SetStatus("Bot", "idle", "", "");
  for (auto _ : state) d.ai.publish();
  benchmark::DoNotOptimize(d.store.Version());
}
BENCHMARK(BM_PublishSteady);

// The tick: the spinner and the elapsed time move every time.
void BM_PublishTick(benchmark::State& state) {
  Desk d;
  for (auto _ : state) {
    d.clock.Advance(std::chrono::seconds(1));
    d.ai.Tick();
  }
  benchmark::DoNotOptimize(d.store.Version());
}
BENCHMARK(BM_PublishTick);

// The values alone, without the store write.
void BM_Values(benchmark::State& state) {
  Desk d;
  for (auto _ : state) benchmark::DoNotOptimize(d.ai.values());
}
BENCHMARK(BM_Values);

}  // namespace
