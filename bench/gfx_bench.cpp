// Picture drawing and encoding run for every changed live value on the pad's 480 × 320 screen.
#include <benchmark/benchmark.h>

#include <string>

#include "gfx/canvas.h"
#include "gfx/font.h"
#include "gfx/palette.h"
#include "gfx/quantize.h"
#include "sample_card.h"

namespace {
using namespace vantorel::gfx;

constexpr int kW = 480, kH = 320;

void BM_CanvasFill(benchmark::State& state) {
  for (auto _ : state) {
    // A new canvas is made in each iteration, so the timed work includes allocating and clearing
    // the whole screen as well as shading the rounded card over it.
    Canvas c = NewCanvas(kW, kH, black);
    c.Shade(SDRoundRect(0.5, 0.5, kW - 1, kH - 1, 16), VGrad(0, kH, cardTop, cardBottom, 1, 1), 0,
            0, kW, kH);
    // Passing the pixel buffer to DoNotOptimize keeps the compiler from dropping the drawing as
    // unused.
    benchmark::DoNotOptimize(c.Pix.data());
  }
}
BENCHMARK(BM_CanvasFill)->Unit(benchmark::kMillisecond);

void BM_CanvasGlow(benchmark::State& state) {
  // The canvas is made once, before the loop, so only the glow call is timed.
  Canvas c = NewCanvas(kW, kH, black);
  for (auto _ : state) {
    c.Glow(SDCircle(240, 160, 60), Solid(sunGold, 0.5), 180, 100, 300, 220, 40);
    benchmark::DoNotOptimize(c.Pix.data());
  }
}
BENCHMARK(BM_CanvasGlow)->Unit(benchmark::kMillisecond);

void BM_TextLine(benchmark::State& state) {
  Canvas c = NewCanvas(kW, 60, black);
  c.Text("CPU 42% · 3.2 GHz", -1, "bold", 8, 40, 28, defaultText, 1, 0);  // masks cached
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.Text("CPU 42% · 3.2 GHz", -1, "bold", 8, 40, 28, defaultText, 1, 0));
  }
}
BENCHMARK(BM_TextLine)->Unit(benchmark::kMicrosecond);

void BM_GlyphMaskUncached(benchmark::State& state) {
  // The font is loaded before the loop, so its loading is not part of the measured time.
  loadFont();
  int i = 0;
  for (auto _ : state) {
    // A new weight name each time misses the cache (it falls back to "bold").
    benchmark::DoNotOptimize(scaledMask("bench" + std::to_string(i++), U'W', 28));
  }
}
BENCHMARK(BM_GlyphMaskUncached)->Unit(benchmark::kMicrosecond);

// Each benchmark below calls this once before its loop, so building the sample card is never
// timed; only the encoding or quantizing is.
Image screen() { return vantorel::bench::SampleCard().Image(); }

void BM_EncodePNG(benchmark::State& state) {
  Image img = screen();
  for (auto _ : state) benchmark::DoNotOptimize(EncodePNG(img));
}
BENCHMARK(BM_EncodePNG)->Unit(benchmark::kMillisecond);

void BM_QuantizeDither256(benchmark::State& state) {
  Image img = screen();
  for (auto _ : state) benchmark::DoNotOptimize(Quantize(img, 256, true));
}
BENCHMARK(BM_QuantizeDither256)->Unit(benchmark::kMillisecond);

}  // namespace
