// Every picture the pad shows is quantised and encoded, often every few seconds, on a PC that is
// busy with other things. These runs put the project's quantiser and encoder beside
// libimagequant (one thread) on the same five 480 × 320 pictures. The deflate back-ends are
// compared in png_bench.cpp.
#include <benchmark/benchmark.h>
#include <libimagequant.h>
#include <omp.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_pictures.h"
#include "gfx/kinds.h"
#include "gfx/quantize.h"

namespace {
using namespace vantorel::gfx;
using Clock = std::chrono::steady_clock;

constexpr int kW = 480, kH = 320;

Image kindPicture(const std::string& kind) {
  Spec s;
  s.Kind = kind;
  s.Label = "CPU";
  s.Unit = "%";
  s.Max = 100;
  s.Warn = 80;
  return Render(kW, kH, s, vantorel::bench::SampleHistory());
}

const std::vector<std::string> kNames = {"gauge", "spark", "text", "photo", "dashboard"};

const Image& picture(int64_t i) {
  static const std::vector<Image> pics = {kindPicture("gauge"), kindPicture("spark"),
                                          vantorel::bench::TextCard(), vantorel::bench::Photo(),
                                          vantorel::bench::CanvasFrame()};
  return pics[size_t(i)];
}

void BM_EncodePNG(benchmark::State& state) {
  const Image& img = picture(state.range(0));
  state.SetLabel(kNames[size_t(state.range(0))]);
  size_t bytes = 0;
  for (auto _ : state) {
    auto png = EncodePNG(img);
    bytes = png ? png->size() : 0;
    benchmark::DoNotOptimize(png);
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_EncodePNG)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// libimagequant's palette and remapped indices, dithered at full strength or not at all.
void liqQuantize(const Image& img, int n, int speed, bool dither, std::vector<uint8_t>& out) {
  liq_attr* attr = liq_attr_create();
  liq_set_max_colors(attr, n);
  liq_set_speed(attr, speed);
  liq_image* li = liq_image_create_rgba(attr, img.pix.data(), img.w, img.h, 0);
  liq_result* res = nullptr;
  if (liq_image_quantize(li, attr, &res) == LIQ_OK) {
    liq_set_dithering_level(res, dither ? 1.0f : 0.0f);
    liq_write_remapped_image(res, li, out.data(), out.size());
    benchmark::DoNotOptimize(liq_get_palette(res));
    liq_result_destroy(res);
  }
  liq_image_destroy(li);
  liq_attr_destroy(attr);
}

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Arguments: picture, colours, dither. The reported time is the project's Quantize followed by
// EncodePNGColors; the counters hold each step and libimagequant at speed 4 and 10, with the
// ratio project / libimagequant.
void BM_VersusLibimagequant(benchmark::State& state) {
  const Image& img = picture(state.range(0));
  const int n = int(state.range(1));
  const bool dither = state.range(2) != 0;
  state.SetLabel(kNames[size_t(state.range(0))] + (dither ? " dither" : ""));
  std::vector<uint8_t> idx(size_t(img.w) * size_t(img.h));
  double quantize = 0, encode = 0, liq4 = 0, liq10 = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    Image q = Quantize(img, n, dither);
    const double tq = msSince(t);
    t = Clock::now();
    benchmark::DoNotOptimize(EncodePNGColors(q, n));
    const double te = msSince(t);
    t = Clock::now();
    liqQuantize(img, n, 4, dither, idx);
    liq4 += msSince(t);
    t = Clock::now();
    liqQuantize(img, n, 10, dither, idx);
    liq10 += msSince(t);
    quantize += tq;
    encode += te;
    state.SetIterationTime((tq + te) / 1000);
  }
  const double k = double(state.iterations());
  state.counters["quantize_ms"] = quantize / k;
  state.counters["encode_ms"] = encode / k;
  state.counters["liq4_ms"] = liq4 / k;
  state.counters["liq10_ms"] = liq10 / k;
  state.counters["ours/liq4"] = (quantize + encode) / liq4;
  state.counters["ours/liq10"] = (quantize + encode) / liq10;
  state.counters["quantize/liq10"] = quantize / liq10;
}
BENCHMARK(BM_VersusLibimagequant)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 4, 1), {48, 256}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  omp_set_num_threads(1);  // libimagequant runs on one thread, as the project's code does
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
