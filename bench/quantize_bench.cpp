// Every picture the pad shows is quantised and encoded, often every few seconds, on a PC that is
// busy with other things. These runs put the project's quantiser and encoder beside
// libimagequant (one thread) on the same five 480 × 320 pictures, and compare deflate
// back-ends on the encoder's index rows.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <libimagequant.h>
#include <omp.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/kinds.h"
#include "gfx/palette.h"
#include "gfx/quantize.h"
#include "sample_card.h"

namespace {
using namespace vantorel::gfx;
using Clock = std::chrono::steady_clock;

constexpr int kW = 480, kH = 320;

Value history() {
  Value v;
  v.Num = 63;
  v.HasNum = true;
  for (int i = 0; i < 60; ++i) {
    v.History.push_back(50 + 30 * std::sin(i / 5.0));
    v.History2.push_back(30 + 20 * std::cos(i / 7.0));
  }
  return v;
}

Image kindPicture(const std::string& kind) {
  Spec s;
  s.Kind = kind;
  s.Label = "CPU";
  s.Unit = "%";
  s.Max = 100;
  s.Warn = 80;
  return Render(kW, kH, s, history());
}

Image textCard() {
  Canvas c = NewCanvas(kW, kH, black);
  c.Shade(SDRoundRect(0.5, 0.5, kW - 1, kH - 1, 16), VGrad(0, kH, cardTop, cardBottom, 1, 1), 0, 0,
          kW, kH);
  const char* lines[] = {"Build finished", "vantorel-studio · main", "0 errors, 3 warnings",
                         "12:41 · 2 min 18 s"};
  for (int i = 0; i < 4; ++i) {
    c.Text(lines[i], -1, i == 0 ? "black" : "bold", 24, 70 + 64 * i, i == 0 ? 44 : 28,
           i == 0 ? defaultText : defaultMuted, 1, 0);
  }
  return c.Image();
}

// A photograph stand-in: smooth colour fields with grain, so nearly every pixel differs.
Image photo() {
  Image img(kW, kH);
  uint32_t s = 12345;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      s = s * 1664525u + 1013904223u;
      const int grain = int(s >> 28) - 8;
      const double u = x / double(kW), v = y / double(kH);
      uint8_t* p = img.At(x, y);
      p[0] = uint8_t(std::clamp(int(120 + 100 * std::sin(3 * u + 1.3 * v)) + grain, 0, 255));
      p[1] = uint8_t(std::clamp(int(110 + 90 * std::cos(2.2 * v - u) * u) + grain, 0, 255));
      p[2] = uint8_t(std::clamp(int(90 + 80 * std::sin(5 * u * v + 0.5)) + grain, 0, 255));
      p[3] = 255;
    }
  }
  return img;
}

Image dashboard() {
  Canvas c = vantorel::bench::SampleCard();
  Spec s;
  s.Kind = "spark";
  s.Bare = true;
  c.DrawImage(Render(200, 80, s, history()), 20, 230);
  return c.Image();
}

const std::vector<std::string> kNames = {"gauge", "spark", "text", "photo", "dashboard"};

const Image& picture(int64_t i) {
  static const std::vector<Image> pics = {kindPicture("gauge"), kindPicture("spark"), textCard(),
                                          photo(), dashboard()};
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

// The raw rows (filter byte and indices) EncodePNG compresses.
std::string indexRows(const Image& img) {
  auto png = EncodePNG(img);
  std::string idat;
  for (size_t i = 8; png && i + 12 <= png->size();) {
    const auto* b = reinterpret_cast<const uint8_t*>(png->data());
    const uint32_t len = uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 |
                         uint32_t(b[i + 3]);
    if (png->compare(i + 4, 4, "IDAT") == 0) idat += png->substr(i + 8, len);
    i += 12 + len;
  }
  std::string raw(size_t(img.w + 1) * size_t(img.h), '\0');
  uLongf n = uLongf(raw.size());
  uncompress(reinterpret_cast<Bytef*>(raw.data()), &n, reinterpret_cast<const Bytef*>(idat.data()),
             uLong(idat.size()));
  raw.resize(n);
  return raw;
}

// zlib at its best level with the given memory level (8 is compress2's), the stream kept between
// calls.
size_t zlibBest(const std::string& raw, std::string& out, int memLevel) {
  thread_local z_stream zs{};
  thread_local int open = 0;
  if (open != memLevel) {
    if (open) deflateEnd(&zs);
    zs = z_stream{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15, memLevel, Z_DEFAULT_STRATEGY);
    open = memLevel;
  } else {
    deflateReset(&zs);
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  zs.avail_in = uInt(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_FINISH);
  return out.size() - zs.avail_out;
}

// Arguments: picture, back-end (0 zlib 9 by compress2; 1 and 2 zlib 9 at memory level 8 and 9;
// 9..12 libdeflate at that level).
void BM_Deflate(benchmark::State& state) {
  const std::string raw = indexRows(picture(state.range(0)));
  const int level = int(state.range(1));
  const char* zlibNames[] = {" zlib 9", " zlib 9 mem 8", " zlib 9 mem 9"};
  state.SetLabel(kNames[size_t(state.range(0))] +
                 (level < 3 ? zlibNames[level] : " libdeflate " + std::to_string(level)));
  std::string out(compressBound(uLong(raw.size())) + 64, '\0');
  size_t size = 0;
  libdeflate_compressor* ld = level >= 9 ? libdeflate_alloc_compressor(level) : nullptr;
  for (auto _ : state) {
    if (ld) {
      size = libdeflate_zlib_compress(ld, raw.data(), raw.size(), out.data(), out.size());
    } else if (level > 0) {
      size = zlibBest(raw, out, 7 + level);
    } else {
      uLongf n = uLongf(out.size());
      compress2(reinterpret_cast<Bytef*>(out.data()), &n,
                reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), Z_BEST_COMPRESSION);
      size = n;
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (ld) libdeflate_free_compressor(ld);
  state.counters["bytes"] = double(size);
}
BENCHMARK(BM_Deflate)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 4, 1), {0, 1, 2, 9, 10, 11, 12}})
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
