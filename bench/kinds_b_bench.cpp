// The icon, status, state and instrument kinds: each picture at a key size and at the full
// screen, every icon, and the pulse's eager frame set that is drawn before a scene first shows.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/dial_pulse.h"
#include "gfx/kinds.h"
#include "gfx/palette.h"

namespace {
using namespace vantorel::gfx;

const std::vector<std::string> kKinds = {"icon",  "title",      "state",      "badge",   "dial",
                                         "pulse", "statusicon", "statusword", "aistate", "art"};

const std::vector<std::string> kIcons = {
    "alert", "bell",      "bolt",  "chat",   "check", "clock", "cloud",  "code",
    "cpu",   "cup",       "disk",  "dot",    "fire",  "game",  "gpu",    "headset",
    "heart", "hourglass", "mail",  "memory", "moon",  "music", "net",    "noentry",
    "pause", "people",    "phone", "play",   "send",  "spark", "target", "wifi"};

Spec specFor(const std::string& kind) {
  Spec s;
  s.Kind = kind;
  s.Label = "CPU";
  s.Unit = "SCREEN 2";
  s.Icon = "cpu";
  s.Min = 1;
  s.Max = 5;
  s.Warn = 4;
  s.Steps = 24;
  s.Card = kind == "dial";
  s.States = {{"busy", "BUSY", "#F59E0B", "hourglass"}, {"*", "IDLE", "#22C55E", "check"}};
  return s;
}

Value valueFor(const std::string& kind) {
  Value v;
  v.Num = 3;
  v.HasNum = true;
  if (kind == "state") v.Str = "busy";
  if (kind == "statusicon" || kind == "statusword") v.Str = "meeting";
  if (kind == "aistate") v.Str = "Working";
  if (kind == "pulse") v.Num = 40;
  return v;
}

// Arguments: kind index, width, height.
void BM_Kind(benchmark::State& st) {
  const std::string& kind = kKinds[size_t(st.range(0))];
  const Spec s = specFor(kind);
  const Value v = valueFor(kind);
  for (auto _ : st) benchmark::DoNotOptimize(Render(int(st.range(1)), int(st.range(2)), s, v));
  st.SetLabel(kind);
}

void kindArgs(benchmark::internal::Benchmark* b) {
  for (int k = 0; k < int(kKinds.size()); ++k) {
    b->Args({k, 96, 96});
    b->Args({k, 480, 320});
  }
}
BENCHMARK(BM_Kind)->Apply(kindArgs)->Unit(benchmark::kMicrosecond);

// All 32 icons at one size on one canvas.
void BM_AllIcons(benchmark::State& st) {
  const double size = double(st.range(0));
  const int cell = int(size) + 8;
  for (auto _ : st) {
    Canvas c = NewCanvas(8 * cell, 4 * cell, black);
    for (size_t i = 0; i < kIcons.size(); ++i) {
      c.Icon(kIcons[i], double(i % 8) * cell + cell / 2.0, double(i / 8) * cell + cell / 2.0, size,
             white, 1);
    }
    benchmark::DoNotOptimize(c.Pix.data());
  }
}
BENCHMARK(BM_AllIcons)->Arg(24)->Arg(48)->Arg(96)->Unit(benchmark::kMicrosecond);

// The eager set of a pulse with 24 steps: 72 frames.
void BM_PulseFrames(benchmark::State& st) {
  const Spec s = specFor("pulse");
  const int w = int(st.range(0)), h = int(st.range(1));
  for (auto _ : st) {
    for (int64_t f = 0; f < PulseFrames(s); ++f) {
      Value v;
      v.Num = double(f);
      v.HasNum = true;
      benchmark::DoNotOptimize(Render(w, h, s, v));
    }
  }
}
BENCHMARK(BM_PulseFrames)->Args({96, 96})->Args({480, 320})->Unit(benchmark::kMillisecond);

}  // namespace
