// Hostile pictures within the 4000-pixel cap of the picture library: each is refused early or
// decoded with bounded work. The small well-formed picture beside them is the yardstick.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/image_decode.h"
#include "gfx/testing/picture_files.h"

namespace {
using namespace vantorel;

const gfx::DecodeLimits kCap{4000, 4000u * 4000u};

// A gradient JPEG; many_scans puts every AC coefficient of every component in a scan of its
// own: 190 scans.
std::string jpeg(int w, int h, bool many_scans) {
  const auto scans = many_scans ? gfx::pictures::JpegScans::OneCoefficientEach
                                : gfx::pictures::JpegScans::Sequential;
  return gfx::pictures::WriteJpeg({.w = w, .h = h, .scans = scans}, [&](int y, uint8_t* row) {
    for (int x = 0; x < w; ++x) {
      row[size_t(x) * 3] = uint8_t(x);
      row[size_t(x) * 3 + 1] = uint8_t(y);
      row[size_t(x) * 3 + 2] = 90;
    }
  });
}

// A JPEG of 16 × 16 that declares 4000 × 4000 and has lost its end marker: about 600 bytes.
std::string truncatedJpeg() {
  std::string j = jpeg(16, 16, false);
  for (size_t i = 2; i + 9 < j.size(); ++i) {
    if (uint8_t(j[i]) == 0xFF && uint8_t(j[i + 1]) == 0xC0) {
      j[i + 5] = char(4000 >> 8), j[i + 6] = char(4000 & 0xFF);
      j[i + 7] = char(4000 >> 8), j[i + 8] = char(4000 & 0xFF);
      break;
    }
  }
  return j.substr(0, j.size() - 2);
}

std::string flatPng(int depth) { return gfx::pictures::FlatPng(4000, 4000, depth); }

// The flat PNG cut after a tenth of its image data.
std::string truncatedPng() {
  const std::string whole = flatPng(8);
  return whole.substr(0, whole.size() / 10);
}

// A GIF without a screen size whose one 4000 × 4000 frame stops after its first pixels.
std::string truncatedGif() {
  const unsigned char b[] = {'G', 'I', 'F',  '8',  '9',  'a',  0,   0,   0,   0,    0x80,
                             0,   0,   0,    0,    0,    255,  255, 255, ',', 0,    0,
                             0,   0,   0xA0, 0x0F, 0xA0, 0x0F, 0,   2,   2,   0x44, 0x01};
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

struct Input {
  const char* name;
  std::string bytes;
};

const std::vector<Input>& inputs() {
  static const auto* in = new std::vector<Input>{
      {"jpeg_cut_short_4000", truncatedJpeg()}, {"png_cut_short_4000", truncatedPng()},
      {"gif_cut_short_4000", truncatedGif()},   {"jpeg_190_scans_4000", jpeg(4000, 4000, true)},
      {"png16_flat_4000", flatPng(16)},         {"jpeg_whole_640x480", jpeg(640, 480, false)},
  };
  return *in;
}

void BM_DecodeHostile(benchmark::State& state) {
  const Input& in = inputs()[size_t(state.range(0))];
  state.SetLabel(in.name);
  bool ok = false;
  for (auto _ : state) {
    auto img = gfx::DecodeImage(in.bytes, kCap);
    ok = bool(img);
    benchmark::DoNotOptimize(img);
  }
  state.counters["file_bytes"] = double(in.bytes.size());
  state.counters["decoded"] = ok ? 1 : 0;
}
BENCHMARK(BM_DecodeHostile)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace
