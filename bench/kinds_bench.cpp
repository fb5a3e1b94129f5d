// Graphic kinds are drawn for every changed live value, and segment pictures are drawn all at
// once before a scene first shows, so both the single picture and the eager set matter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "gfx/kinds.h"
#include "gfx/segment.h"

namespace {
using namespace vantorel::gfx;

Spec specFor(const std::string& kind) {
  Spec s;
  s.Kind = kind;
  s.Label = kind == "label" ? "HELLO" : "CPU";
  s.Unit = "%";
  s.Max = 100;
  s.Warn = 80;
  return s;
}

Value valueFor(const std::string& kind) {
  Value v;
  v.Num = 63;
  v.HasNum = true;
  if (kind == "segment") v.Str = "2,7";
  for (int i = 0; i < 60; ++i) {
    v.History.push_back(50 + 30 * std::sin(i / 5.0));
    v.History2.push_back(30 + 20 * std::cos(i / 7.0));
  }
  return v;
}

const std::vector<std::string> kKinds = {"gauge", "ring",  "bar",    "number",
                                         "label", "spark", "segment"};

// Arguments: kind index, width, height.
void BM_Kind(benchmark::State& state) {
  const std::string& kind = kKinds[size_t(state.range(0))];
  state.SetLabel(kind);
  const Spec s = specFor(kind);
  const Value v = valueFor(kind);
  const int w = int(state.range(1)), h = int(state.range(2));
  Render(w, h, s, v);  // glyph masks cached
  for (auto _ : state) benchmark::DoNotOptimize(Render(w, h, s, v));
}
BENCHMARK(BM_Kind)
    ->ArgsProduct({benchmark::CreateDenseRange(0, int64_t(kKinds.size()) - 1, 1), {88}, {88}})
    ->ArgsProduct({benchmark::CreateDenseRange(0, int64_t(kKinds.size()) - 1, 1), {480}, {320}})
    ->Unit(benchmark::kMicrosecond);

void BM_SparkBare(benchmark::State& state) {
  Spec s = specFor("spark");
  s.Bare = true;
  const Value v = valueFor("spark");
  for (auto _ : state) benchmark::DoNotOptimize(Render(120, 40, s, v));
}
BENCHMARK(BM_SparkBare)->Unit(benchmark::kMicrosecond);

// One tile of a graph across four keys draws the whole strip.
void BM_SparkTile(benchmark::State& state) {
  Spec s = specFor("spark");
  s.Tiles = 4;
  s.Tile = 2;
  const Value v = valueFor("spark");
  for (auto _ : state) benchmark::DoNotOptimize(Render(88, 88, s, v));
}
BENCHMARK(BM_SparkTile)->Unit(benchmark::kMicrosecond);

// The 100 level pairs the engine draws ahead of time for a segment graphic.
void BM_SegmentEagerSet(benchmark::State& state) {
  Spec s = specFor("segment");
  s.Color = "#34D399";
  const int side = int(state.range(0));
  for (auto _ : state) {
    for (int a = 0; a <= 9; ++a) {
      for (int b = 0; b <= 9; ++b) {
        Value v;
        v.Str = SegmentValue(a, b);
        benchmark::DoNotOptimize(Render(side, side, s, v));
      }
    }
  }
}
BENCHMARK(BM_SegmentEagerSet)->Arg(88)->Arg(120)->Unit(benchmark::kMillisecond);

}  // namespace
