// Every picture bound for the pad's drive is encoded as PNG, most of the first showing of a
// screen. BM_Encode times the project's encoders end to end on the shared set of pictures;
// BM_Deflate puts the compressors side by side on the very rows those encoders compress: zlib at
// the level the encoders once asked of it (9, or 6 for the default), and libdeflate at several
// levels, each with its size and its size against zlib's. The levels in gfx/png.cpp come from
// these runs.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "bench_pictures.h"
#include "gfx/png.h"
#include "gfx/quantize.h"
#include "gfx/testing/picture_files.h"

namespace {
using namespace vantorel;

struct Picture {
  const char* name;
  gfx::Image img;
};

const std::vector<Picture>& pictures() {
  static const auto* p = new std::vector<Picture>{
      {"photo", bench::Photo()},
      {"gradient", bench::Gradient()},
      {"flat_ui_alpha", bench::FlatUI()},
      {"text", bench::TextCard()},
      {"canvas_frame", bench::CanvasFrame()},
      {"noise", bench::Noise()},
  };
  return *p;
}

// What the program encodes with: graphic frames and canvas screens in 48 colours, user pictures
// and covers in full colour at the best level, library uploads at the default level, and the
// previews that always carry alpha.
enum Encoder { kPalette48, kFullBest, kFullDefault, kRGBA };
const char* const kEncoderNames[] = {"palette48", "full_best", "full_default", "rgba"};

base::Result<std::string> encode(int enc, const gfx::Image& img) {
  switch (enc) {
    case kPalette48:
      return gfx::EncodePNGColors(img, 48);
    case kFullBest:
      return gfx::EncodePNGFull(img, gfx::PNGLevel::Best);
    case kFullDefault:
      return gfx::EncodePNGFull(img, gfx::PNGLevel::Default);
    default:
      return gfx::EncodePNGRGBA(img);
  }
}

std::string label(int64_t pic, int64_t enc) {
  return std::string(pictures()[size_t(pic)].name) + " " + kEncoderNames[enc];
}

// Arguments: picture, encoder.
void BM_Encode(benchmark::State& state) {
  const gfx::Image& img = pictures()[size_t(state.range(0))].img;
  state.SetLabel(label(state.range(0), state.range(1)));
  size_t bytes = 0;
  for (auto _ : state) {
    auto png = encode(int(state.range(1)), img);
    bytes = png ? png->size() : 0;
    benchmark::DoNotOptimize(png);
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Encode)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1), benchmark::CreateDenseRange(0, 3, 1)})
    ->Unit(benchmark::kMillisecond);

size_t zlibCompress(const std::string& in, std::string& out, int level) {
  uLongf n = uLongf(out.size());
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
            uLong(in.size()), level);
  return n;
}

// Arguments: picture, encoder, back-end (0 zlib at the encoder's level, else libdeflate at that
// level).
void BM_Deflate(benchmark::State& state) {
  const int enc = int(state.range(1)), level = int(state.range(2));
  auto png = encode(enc, pictures()[size_t(state.range(0))].img);
  const std::string in = png ? gfx::pictures::ImageData(*png) : std::string();
  const int zlibLevel = enc == kFullDefault ? 6 : 9;
  state.SetLabel(label(state.range(0), enc) + (level == 0
                                                   ? " zlib " + std::to_string(zlibLevel)
                                                   : " libdeflate " + std::to_string(level)));
  std::string out(compressBound(uLong(in.size())) + 64, '\0');
  const size_t zlibSize = zlibCompress(in, out, zlibLevel);
  libdeflate_compressor* ld = level > 0 ? libdeflate_alloc_compressor(level) : nullptr;
  size_t size = 0;
  for (auto _ : state) {
    size = ld ? libdeflate_zlib_compress(ld, in.data(), in.size(), out.data(), out.size())
              : zlibCompress(in, out, zlibLevel);
    benchmark::DoNotOptimize(out.data());
  }
  if (ld) libdeflate_free_compressor(ld);
  state.counters["bytes"] = double(size);
  state.counters["vs_zlib_%"] = 100.0 * (double(size) - double(zlibSize)) / double(zlibSize);
}
BENCHMARK(BM_Deflate)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1),
                   {kPalette48, kFullBest},
                   {0, 9, 10, 11, 12}})
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1), {kFullDefault}, {0, 6, 9}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
