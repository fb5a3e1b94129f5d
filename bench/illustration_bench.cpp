// The illustrations the display engine prepares before a screen first shows (the pet's 14 poses
// at its cell, the 13 weather pictures), and the LVGL encoder that turns a photo into a pad
// background.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gfx/kinds.h"
#include "gfx/lvgl_image.h"
#include "gfx/weather.h"

namespace {
using namespace vantorel::gfx;

const std::vector<std::string> kPoses = {"idle",    "swingl", "swingr", "blink", "wave",
                                         "scratch", "eat",    "happy",  "love",  "dance",
                                         "sleep",   "sad",    "hungry", "yawn"};

Value text(const std::string& s) {
  Value v;
  v.Str = s;
  return v;
}

// The pet screen's cell: 104 × 188.
void BM_MonkeyPoses(benchmark::State& st) {
  Spec s;
  s.Kind = "monkey";
  s.Bg = "#0B1020";
  for (auto _ : st) {
    for (const std::string& p : kPoses) benchmark::DoNotOptimize(Render(104, 188, s, text(p)));
  }
}
BENCHMARK(BM_MonkeyPoses)->Unit(benchmark::kMillisecond);

// One pose at the full screen, swinging (a second canvas and a bilinear pass).
void BM_MonkeyScreen(benchmark::State& st) {
  Spec s;
  s.Kind = "monkey";
  for (auto _ : st)
    benchmark::DoNotOptimize(Render(480, 320, s, text(st.range(0) ? "swingr" : "idle")));
}
BENCHMARK(BM_MonkeyScreen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// All 13 weather pictures at a key's size.
void BM_WeatherSet(benchmark::State& st) {
  Spec s;
  s.Kind = "weather";
  const int side = int(st.range(0));
  for (auto _ : st) {
    for (auto k : weatherKeys)
      benchmark::DoNotOptimize(Render(side, side, s, text(std::string(k))));
  }
}
BENCHMARK(BM_WeatherSet)->Arg(88)->Arg(140)->Unit(benchmark::kMillisecond);

void BM_PlanetPhases(benchmark::State& st) {
  Spec s;
  s.Kind = "planet";
  for (auto _ : st) {
    for (int p = 0; p < 8; ++p) {
      Value v;
      v.Num = p;
      v.HasNum = true;
      benchmark::DoNotOptimize(Render(140, 140, s, v));
    }
  }
}
BENCHMARK(BM_PlanetPhases)->Unit(benchmark::kMillisecond);

void BM_JungleBand(benchmark::State& st) {
  Spec s;
  s.Kind = "jungle";
  s.Min = 62.0 / 480;
  for (auto _ : st) benchmark::DoNotOptimize(Render(480, 40, s, Value{}));
}
BENCHMARK(BM_JungleBand)->Unit(benchmark::kMillisecond);

// A photo-like 480 × 320 picture: smooth gradients with fine grain, tens of thousands of colours.
Image photo() {
  Image img(480, 320);
  uint32_t seed = 12345;
  for (int y = 0; y < img.h; ++y) {
    for (int x = 0; x < img.w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = int(seed >> 28) - 8;
      uint8_t* p = img.At(x, y);
      const double t = x / 480.0, u = y / 320.0;
      p[0] = uint8_t(std::clamp(int(200 * t + 40 * std::sin(u * 7)) + grain, 0, 255));
      p[1] = uint8_t(std::clamp(int(180 * u + 30 * std::cos(t * 9)) + grain, 0, 255));
      p[2] = uint8_t(std::clamp(int(120 + 100 * std::sin((t + u) * 5)) + grain, 0, 255));
      p[3] = 255;
    }
  }
  return img;
}

void BM_EncodeLVGL(benchmark::State& st) {
  const Image img = photo();
  const int bpp = int(st.range(0));
  for (auto _ : st) {
    auto bin = EncodeLVGL(img, bpp);
    benchmark::DoNotOptimize(bin);
  }
}
BENCHMARK(BM_EncodeLVGL)->Arg(8)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_DecodeLVGL(benchmark::State& st) {
  const std::string bin = *EncodeLVGL(photo(), 8);
  for (auto _ : st) benchmark::DoNotOptimize(DecodeLVGL(bin));
}
BENCHMARK(BM_DecodeLVGL)->Unit(benchmark::kMillisecond);

}  // namespace
