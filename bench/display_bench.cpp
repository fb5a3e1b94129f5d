// The display engine resolves and compiles the showing scene on every step, and sends only the
// changes after that: both paths run for every change of a live value.
#include <benchmark/benchmark.h>

#include <string>

#include "base/clock.h"
#include "data/store.h"
#include "display/grid_frames.h"
#include "display/resolve.h"
#include "display/scene.h"

namespace {
using namespace vantorel;

display::Scene systemScene() {
  // The JSON gives only the frame; the twelve widgets are added below.
  auto s = display::ParseScene(R"({
    "id": "bench", "name": "System", "fullscreen": true,
    "grid": {"cols": ["*", "*", "*"], "rows": ["40", "*", "*", "*"], "gap": 6, "pad": 8},
    "leds": {"on": true, "keys": ["#22d3ee", "#a78bfa", "", "#fff"]}
  })");
  const char* keys[] = {"cpu.load", "cpu.temp",     "mem.used",    "gpu.load",
                        "gpu.temp", "disk.c",       "net.down",    "net.up",
                        "ping.ms",  "weather.temp", "media.title", "time.hh"};
  for (int i = 0; i < 12; ++i) {
    display::Widget w;
    w.Type = "text";
    w.Row = i / 3;
    w.Col = i % 3;
    // A label line, then the value rounded to one decimal, or "--" when it has no value.
    w.Text = std::string("{sym} ") + keys[i] + "\n{{" + keys[i] + "|round:1|default:--}} \xC2\xB0";
    w.Fg = "#e2e8f0";
    // The background is bound to the key's _color value.
    w.Bg = "{{" + std::string(keys[i]) + "_color}}";
    w.Align = "center";
    if (i < 3) {
      w.Border = 1;
      w.BorderC = "#1b2437";
      w.Radius = 8;
    }
    // A colour rule for when the value is above 80.
    w.Rules = {{std::string(keys[i]) + " > 80", "#F87171", "", ""}};
    s->Widgets.push_back(w);
  }
  // Runs after all widgets are added, so it covers each of them.
  s->Normalize();
  return *s;
}

// Sets eleven numbers to base + 1.5 (41.5 for base 40, below every rule's 80) and a _color for
// each; media.title gets text and no _color.
void fill(data::Store& store, double base) {
  data::Batch b;
  const char* keys[] = {"cpu.load", "cpu.temp", "mem.used", "gpu.load",     "gpu.temp", "disk.c",
                        "net.down", "net.up",   "ping.ms",  "weather.temp", "time.hh"};
  for (const char* k : keys) {
    b[k] = base + 1.5;
    b[std::string(k) + "_color"] = "#0d1322";
  }
  b["media.title"] = "Caf\xC3\xA9 del Mar \xE2\x80\x94 Live";
  store.SetMany("bench", b);
}

void BM_ResolveAndSetup(benchmark::State& state) {
  // A fake clock keeps the store's timing off the wall clock.
  base::FakeClock clock;
  data::Store store(clock);
  fill(store, 40);
  const auto scene = systemScene();
  for (auto _ : state) {
    // Each iteration resolves and builds the setup frames from scratch.
    auto res = display::Resolve(scene, store);
    auto frames = display::SetupFrames(scene, res, "start");
    if (!frames) state.SkipWithError(frames.error().What().c_str());
    benchmark::DoNotOptimize(frames);
  }
}
BENCHMARK(BM_ResolveAndSetup);

void BM_UpdateOneValue(benchmark::State& state) {
  base::FakeClock clock;
  data::Store store(clock);
  fill(store, 40);
  const auto scene = systemScene();
  // The first resolve, before the loop, is the baseline the first update compares against.
  auto last = display::Resolve(scene, store);
  double v = 0;
  for (auto _ : state) {
    store.SetMany("bench", {{"cpu.load", v}});
    // v climbs from 0 to 71 and wraps, so cpu.load never passes the rule's 80 and only its text
    // changes.
    v = v > 70 ? 0 : v + 1;
    auto next = display::Resolve(scene, store);
    auto upd = display::UpdateFrames(scene, last, next, true);
    // A failed or full update means the one-value change was not sent as a delta.
    if (!upd || upd->Full) state.SkipWithError("the update needed a new setup");
    benchmark::DoNotOptimize(upd);
    // The next update compares against this state.
    last = std::move(next);
  }
}
BENCHMARK(BM_UpdateOneValue);

void BM_FrameSizes(benchmark::State& state) {
  base::FakeClock clock;
  data::Store store(clock);
  fill(store, 40);
  const auto scene = systemScene();
  // Built once, outside the loop; the benchmark runs a single iteration just to report the
  // counters.
  auto frames = display::SetupFrames(scene, display::Resolve(scene, store), "start");
  for (auto _ : state) benchmark::DoNotOptimize(frames);
  // Both counters read 0 when the setup failed.
  state.counters["frames"] = double(frames ? frames->size() : 0);
  state.counters["first_bytes"] = double(frames ? frames->front().size() : 0);
}
BENCHMARK(BM_FrameSizes)->Iterations(1);

}  // namespace
