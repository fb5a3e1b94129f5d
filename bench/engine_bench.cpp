// The display engine's own cost per step on a 12-widget scene (idle, one changed value, a whole
// send) with a pad that takes frames at once, and the time from a changed live value to its
// frame arriving at a fake pad over the real pad link, with the link's pacing gap apart.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <thread>

#include "base/clock.h"
#include "data/store.h"
#include "device/frame_gap.h"
#include "device/manager.h"
#include "display/engine/engine.h"
#include "display/scene_store.h"
#include "display/testing/engine_peer.h"
#include "display/testing/fake_device.h"
#include "proto/frames.h"
#include "testutil/fake_pad.h"
#include "testutil/temp_dir.h"

namespace {
using namespace vantorel;
using namespace std::chrono_literals;
using display::EnginePeer;

const char* kKeys[] = {"cpu.load", "cpu.temp",     "mem.used",    "gpu.load",
                       "gpu.temp", "disk.c",       "net.down",    "net.up",
                       "ping.ms",  "weather.temp", "media.title", "time.hh"};

display::Scene twelve() {
  display::Scene s;
  s.ID = "bench";
  s.Name = "System";
  s.Layout = "grid";
  s.Fullscreen = true;
  s.Grid.Cols = {"*", "*", "*"};
  s.Grid.Rows = {"40", "*", "*", "*"};
  s.Grid.Gap = 6;
  s.Grid.Pad = 8;
  for (int i = 0; i < 12; ++i) {
    display::Widget w;
    w.Type = "text";
    w.Row = i / 3;
    w.Col = i % 3;
    w.Text = std::string(kKeys[i]) + "\n{{" + kKeys[i] + "|round:1|default:--}}";
    w.Fg = "#e2e8f0";
    w.Align = "center";
    w.Rules = {{std::string(kKeys[i]) + " > 80", "#F87171", "", ""}};
    s.Widgets.push_back(w);
  }
  return s;
}

void fill(data::Store& values, double v) {
  data::Batch b;
  for (const char* k : kKeys) b[k] = v;
  values.SetMany("bench", b);
}

struct StepRig {
  base::FakeClock clock;
  testutil::TempDir dir;
  display::testing::FakeDevice dev{clock};
  data::Store values{clock};
  display::SceneStore scenes{dir.path(), clock};
  std::unique_ptr<display::Engine> engine;

  StepRig() {
    fill(values, 10);
    (void)scenes.Save(twelve());
    engine = display::NewEngine(&dev, &values, nullptr, nullptr, &scenes, nullptr,
                                display::DefaultSettings(), clock);
    EnginePeer::call(*engine, [&] { return engine->ActivateScene("bench"); });
    for (int i = 0; i < 3; ++i) tick();
  }
  void tick() {
    clock.Advance(200ms);
    EnginePeer::step(*engine);
  }
};

void BM_StepIdle(benchmark::State& state) {
  StepRig rig;
  for (auto _ : state) rig.tick();
}
BENCHMARK(BM_StepIdle);

void BM_StepOneChangedValue(benchmark::State& state) {
  StepRig rig;
  double v = 0;
  for (auto _ : state) {
    rig.values.SetMany("bench", {{"cpu.load", v += 1}});
    EnginePeer::dirty(*rig.engine) = true;
    rig.clock.Advance(1s);
    EnginePeer::step(*rig.engine);
    rig.dev.Clear();
  }
}
BENCHMARK(BM_StepOneChangedValue);

void BM_StepWholeSend(benchmark::State& state) {
  StepRig rig;
  for (auto _ : state) {
    EnginePeer::applied(*rig.engine) = false;
    rig.tick();
    rig.dev.Clear();
  }
}
BENCHMARK(BM_StepWholeSend);

// A canvas-drawn scene of 30 widgets (texts and bars in a 6 x 5 grid) drawn panel by panel.
void BM_DrawCanvas30(benchmark::State& state) {
  StepRig rig;
  display::Scene s;
  s.ID = "canvas30";
  s.Layout = "grid";
  s.Fullscreen = true;
  s.Grid.Cols.assign(6, "*");
  s.Grid.Rows.assign(5, "*");
  std::vector<display::Resolved> resolved;
  for (int i = 0; i < 30; ++i) {
    display::Widget w;
    w.Type = i % 3 == 0 ? "bar" : "text";
    w.Col = i % 6;
    w.Row = i / 6;
    w.Text = "value " + std::to_string(i);
    s.Widgets.push_back(w);
    display::Resolved r;
    r.Text = w.Type == "bar" ? " " : w.Text;
    r.Bg = "#22D3EE";
    if (w.Type == "bar") r.Sub = display::Rect{0, 0, 40, 10};
    resolved.push_back(r);
  }
  s.Normalize();
  for (auto _ : state) {
    auto st = EnginePeer::drawCanvas(*rig.engine, s, resolved);
    benchmark::DoNotOptimize(st);
    rig.dev.Clear();
  }
}
BENCHMARK(BM_DrawCanvas30);

// One light tick of a scene effect whose colours did not change: twelve colours and the compare.
void BM_LedTick(benchmark::State& state) {
  StepRig rig;
  display::Settings set = rig.engine->Settings();
  set.LedFx = true;
  set.ScreenLights = true;
  EnginePeer::setSettingsLocked(*rig.engine, set);
  display::LEDs l;
  l.On = true;
  l.Effect = "meter";
  l.Bind = "cpu.load";
  EnginePeer::scene(*rig.engine)->LEDs = l;
  EnginePeer::ledSceneChanged(*rig.engine);
  for (auto _ : state) {
    rig.clock.Advance(120ms);
    EnginePeer::ledTick(*rig.engine);
  }
  rig.dev.Clear();
}
BENCHMARK(BM_LedTick);

// From SetMany to the frame's arrival at the pad. Each change waits for the scene's one-second
// pace outside the measured time; what remains is the step's wait, the engine's work, the
// link's pacing gap (reported as gap_ms) and the write.
void BM_ValueToWire(benchmark::State& state) {
  testutil::TempDir tmp;
  std::filesystem::create_directories(tmp.File("dev"));
  std::filesystem::create_directories(tmp.File("scenes"));
  testutil::FakePad pad(tmp.File("dev"));
  device::Options opt;
  opt.Port = pad.Path();
  opt.Drive = tmp.path();
  opt.Logf = [](std::string_view) {};
  auto link = device::New(opt);
  data::Store values;
  fill(values, 10);
  display::SceneStore scenes(tmp.File("scenes"));
  (void)scenes.Save(twelve());
  display::ManagerDevice dev(*link);
  auto engine = display::NewEngine(&dev, &values, nullptr, nullptr, &scenes, nullptr,
                                   display::DefaultSettings());
  base::CancelSource root;
  std::jthread linkTask([&] { link->Run(root.Ctx()); });
  std::jthread engineTask([&] { engine->Run(root.Ctx()); });
  (void)engine->ActivateScene("bench");
  if (!pad.WaitFor([](const auto& f) { return !f.empty() && f.back().kind == "cus"; })) {
    state.SkipWithError("the scene never reached the pad");
    return;
  }
  double v = 20;  // below the rules' 80, so no colour changes and no whole setups
  double gapMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(1100ms);
    const size_t before = pad.FramesOf("cus").size();
    state.ResumeTiming();
    values.SetMany("bench", {{"cpu.load", v += 1}});
    pad.WaitFor([&](const std::vector<testutil::PadFrame>& f) {
      size_t n = 0;
      for (const auto& x : f) n += x.kind == "cus";
      return n > before;
    });
    state.PauseTiming();
    const auto frames = pad.FramesOf("cus");
    if (frames.size() > before) {
      auto framed = proto::Cus(frames.back().payload);
      if (framed) gapMs += double(device::FrameGap(*framed).count());
    }
    state.ResumeTiming();
  }
  state.counters["gap_ms"] = benchmark::Counter(gapMs, benchmark::Counter::kAvgIterations);
  root.Cancel();
}
BENCHMARK(BM_ValueToWire)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
